// For tests of code that meets special files: a Unix socket bound at a path, owned by its descriptor.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "common/file_descriptor.h"

namespace common {

// A stream socket bound (and listening) at `path`; its descriptor is negative when that failed.
inline FileDescriptor listenOnUnixSocket(const std::string& path) {
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 1) != 0) {
    return FileDescriptor(-1);
  }
  return socket;
}

}  // namespace common
