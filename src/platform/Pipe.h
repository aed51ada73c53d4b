#pragma once

#include "platform/OwnedDescriptor.h"

namespace velmora {

// Both ends close on exec, so concurrent runs never leak a pipe into each other's children.
struct Pipe {
  OwnedDescriptor read;
  OwnedDescriptor write;
};

// Throws std::system_error when the system has no descriptors left.
void openPipe(Pipe& pipe);

}  // namespace velmora
