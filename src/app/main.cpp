// SPDX-License-Identifier: Apache-2.0
// The program's entry point: runs one command and turns memory exhaustion into status 1.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <new>

#include "app/command_line.h"
#include "imageio/file_io.h"

namespace {

// An interrupted run must not leave a half-written temporary file beside its output.
extern "C" void removeTemporaryAndExit(int signal) {
  tav::removePendingTemporaryFile();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  // A run allocates a few picture-sized buffers one after another (file, decoded picture,
  // planes). Kept in the heap rather than mapped and unmapped each time, a freed one is reused
  // by the next instead of new pages being faulted in and cleared by the kernel.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removeTemporaryAndExit);
  // Past a file-size limit a write then fails with EFBIG, which is reported and cleaned up
  // like a full disk, instead of the signal ending the run with its temporary file left.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return tav::runProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("No memory \n", stdout);
    std::fflush(stdout);
    return 1;
  }
}
