#pragma once

namespace velmora::VelmoraInstallerMain {

// Reads the command line once and hands over to the chosen mode. Headless modes end the
// process with their status; the windowed mode returns when its event loop has ended.
int main(int argc, char** argv);

}  // namespace velmora::VelmoraInstallerMain
