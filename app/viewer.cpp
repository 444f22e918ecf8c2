// SPDX-License-Identifier: Apache-2.0
// Hands a written picture to the desktop's opener for the `v` command.
#include "app/viewer.h"

#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace tav {

bool openInViewer(const std::string& path) {
  // The opener parses options, so a relative name such as "-x.bmp" must not look like one.
  std::string argument = path.starts_with('-') ? "./" + path : path;
  char opener[] = "xdg-open";
  char* const arguments[] = {opener, argument.data(), nullptr};

  // posix_spawnp runs the opener directly: no shell ever sees the path. We do not wait:
  // the program ends right after, and the opener is then reaped by the system.
  pid_t child = 0;
  const int error = posix_spawnp(&child, opener, nullptr, nullptr, arguments, environ);
  if (error == 0) return true;
  if (error == ENOENT) {
    std::fputs("Error: cannot open the picture: no desktop opener (xdg-open) found\n", stderr);
  } else {
    std::fprintf(stderr, "Error: cannot open the picture: xdg-open could not be started (%s)\n",
                 std::strerror(error));
  }
  std::fflush(stderr);
  return false;
}

}  // namespace tav
