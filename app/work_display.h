// SPDX-License-Identifier: Apache-2.0
// What a run shows of its work beside its console lines: with TAV_PROFILE set (to anything but
// "" or "0") each stage's wall time on standard error, and on a terminal a one-line progress
// indicator for work that goes on for more than a moment, erased when the stage ends.
#pragma once

#include <tav/tav.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tav {

class WorkDisplay {
 public:
  // From the environment and standard error.
  WorkDisplay();
  // As given: `profile` prints stage times, `terminal` draws the progress line, both to `out`;
  // the line appears once a stage has run `quietSeconds` and is at most half done, so that it
  // shows for work of more than about a second and never flickers by on short runs.
  WorkDisplay(bool profile, bool terminal, std::FILE* out, double quietSeconds = 0.5);
  ~WorkDisplay();
  WorkDisplay(const WorkDisplay&) = delete;
  WorkDisplay& operator=(const WorkDisplay&) = delete;

  // The library's reports go here.
  template <typename Options>
  void attach(Options& options) {
    if (!profile_ && !terminal_) return;
    options.progress = &WorkDisplay::report;
    options.progressUser = this;
  }

  // The run's own stages (reading, writing), timed by the caller.
  void stageDone(const char* stage, double seconds);
  // Time since `start`, in seconds.
  static double since(std::chrono::steady_clock::time_point start);

  static void report(void* user, const char* stage, uint64_t done, uint64_t total,
                     double seconds);

 private:
  void update(const char* stage, uint64_t done, uint64_t total, double seconds);
  void erase();

  bool profile_;
  bool terminal_;
  std::FILE* out_;
  double quietSeconds_;
  std::chrono::steady_clock::time_point runStart_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point stageStart_ = runStart_;
  int shownPercent_ = -1;  // on the line now, or -1 when the line is empty
};

}  // namespace tav
