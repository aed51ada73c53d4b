/*
 * Passes the process entry point on to VelmoraInstallerMain::main and returns its status.
 */
#include "launch/VelmoraInstallerMain.h"

int main(int argc, char** argv) { return velmora::VelmoraInstallerMain::main(argc, argv); }
