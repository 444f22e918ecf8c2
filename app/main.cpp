// SPDX-License-Identifier: Apache-2.0
// The program's entry point: runs one command and turns memory exhaustion into status 1.
#include <malloc.h>

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <new>

#include "app/command_line.h"
#include "imageio/file_io.h"

namespace {

// An interrupted run must not leave a half-written temporary file beside its output. The
// signal is blocked while this runs, so raising it again takes effect on return, by default.
extern "C" void removeTemporaryAndExit(int signal) {
  tav::removePendingTemporaryFile();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Every signal that would end the run gets the handler, except those the run was started
// with ignored (nohup, a background shell): ignoring them stays the caller's choice.
void catchTerminatingSignals() {
  for (const int signal : tav::signalsThatEndTheProcess()) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = removeTemporaryAndExit;
    sigemptyset(&handler.sa_mask);
    sigaction(signal, &handler, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A run allocates a few picture-sized buffers one after another (file, decoded picture,
  // planes). Kept in the heap rather than mapped and unmapped each time, a freed one is reused
  // by the next instead of new pages being faulted in and cleared by the kernel.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  catchTerminatingSignals();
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
