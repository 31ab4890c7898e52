// Linux side of the platform layer.
// Internal to the Linux side of the layer: the owner of a Linux file
// descriptor (a socket, an eventfd, a /proc entry of the layer), closed once.
#pragma once

#include <unistd.h>

#include "win32/unique_handle.h"

namespace win32::detail {

struct FileDescriptorTraits {
  using Handle = int;
  static Handle Invalid() { return -1; }
  static void Close(Handle fd) { ::close(fd); }
};
using FileDescriptor = UniqueHandle<FileDescriptorTraits>;

}  // namespace win32::detail
