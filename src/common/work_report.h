// SPDX-License-Identifier: Apache-2.0
// How far a call's work is, told to its caller: each stage as it starts, how many of its
// superblocks are done, and its wall time at its end. One thread of a call reports at a time;
// a call without a callback pays a null test per superblock.
#pragma once

#include <chrono>
#include <cstdint>

namespace tav {

class WorkReport {
 public:
  using Callback = void (*)(void* user, const char* stage, uint64_t done, uint64_t total,
                            double seconds);

  WorkReport() = default;
  WorkReport(Callback callback, void* user) : callback_(callback), user_(user) {}

  // A stage of `total` superblocks (0 when it is not counted) starts.
  void begin(const char* stage, uint64_t total = 0) {
    if (callback_ == nullptr) return;
    stage_ = stage;
    total_ = total;
    next_ = step();
    start_ = std::chrono::steady_clock::now();
    callback_(user_, stage_, 0, total_, -1.0);
  }

  // `done` of the stage's superblocks are finished; told about every half percent.
  void advance(uint64_t done) {
    if (callback_ == nullptr || done < next_ || done >= total_) return;
    next_ = done + step();
    callback_(user_, stage_, done, total_, -1.0);
  }

  bool active() const { return callback_ != nullptr; }

  // The stage under way turns out to have `total` superblocks (known once it has set up).
  void setTotal(uint64_t total) {
    total_ = total;
    next_ = step();
  }

  // A time measured inside the stage under way rather than a stage of its own (the serial
  // thread's own work in it): told once, as a stage's end is.
  void measured(const char* what, double seconds) {
    if (callback_ != nullptr) callback_(user_, what, 0, 0, seconds);
  }

  // The stage is over: its last call, with its wall time.
  void end() {
    if (callback_ == nullptr || stage_ == nullptr) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    callback_(user_, stage_, total_, total_, elapsed.count());
    stage_ = nullptr;
  }

 private:
  uint64_t step() const { return total_ / 200 + 1; }

  Callback callback_ = nullptr;
  void* user_ = nullptr;
  const char* stage_ = nullptr;
  uint64_t total_ = 0;
  uint64_t next_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// A stage for the length of a scope; a null report tells nothing.
class ReportedStage {
 public:
  ReportedStage(WorkReport* report, const char* stage, uint64_t total = 0) : report_(report) {
    if (report_ != nullptr) report_->begin(stage, total);
  }
  ~ReportedStage() {
    if (report_ != nullptr) report_->end();
  }
  ReportedStage(const ReportedStage&) = delete;
  ReportedStage& operator=(const ReportedStage&) = delete;

 private:
  WorkReport* report_;
};

// Superblocks of 64 x 64 samples that cover a plane.
inline uint64_t superblocksOf(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return uint64_t((width + 63) / 64) * uint64_t((height + 63) / 64);
}

}  // namespace tav
