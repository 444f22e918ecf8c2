// SPDX-License-Identifier: Apache-2.0
#include "app/work_display.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tav {
namespace {

// Turns stage reports into profile lines and a percentage redrawn in place on a terminal. The
// library's reports come through the static callback and the run's own through stageDone, and both
// end in update, where zero or more seconds means the stage is over and a negative value means it
// is still going. The percentage is wiped before a profile line is printed, so the two never mix.
// attach stores a pointer to this object, which must therefore outlive the work done with those
// options.
bool profileAsked() {
  const char* value = std::getenv("TAV_PROFILE");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

WorkDisplay::WorkDisplay() : WorkDisplay(profileAsked(), isatty(STDERR_FILENO) == 1, stderr) {}

WorkDisplay::WorkDisplay(bool profile, bool terminal, std::FILE* out, double quietSeconds)
    : profile_(profile), terminal_(terminal), out_(out), quietSeconds_(quietSeconds) {}

WorkDisplay::~WorkDisplay() {
  erase();
  if (profile_) {
    std::fprintf(out_, "profile: run %.1f ms\n", since(runStart_) * 1e3);
    std::fflush(out_);
  }
}

double WorkDisplay::since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WorkDisplay::stageDone(const char* stage, double seconds) {
  update(stage, 0, 0, seconds);
}

void WorkDisplay::report(void* user, const char* stage, uint64_t done, uint64_t total,
                         double seconds) {
  static_cast<WorkDisplay*>(user)->update(stage, done, total, seconds);
}

void WorkDisplay::update(const char* stage, uint64_t done, uint64_t total, double seconds) {
  if (seconds >= 0) {
    erase();
    if (profile_) {
      std::fprintf(out_, "profile: %s %.1f ms\n", stage, seconds * 1e3);
      std::fflush(out_);
    }
    return;
  }
  // Comes before the terminal check and the quiet time below, which is counted from a stage's
  // report of zero done.
  if (done == 0) stageStart_ = std::chrono::steady_clock::now();
  if (!terminal_ || total == 0) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == shownPercent_) return;
  // Holds back only the first drawing: 40% after 0.6 s appears, 60% after 0.6 s does not. Once
  // drawn, the line follows the stage to its end.
  if (shownPercent_ < 0 && (percent > 50 || since(stageStart_) < quietSeconds_)) return;
  std::fprintf(out_, "\r%s %3d%%", stage, percent);
  std::fflush(out_);
  shownPercent_ = percent;
}

void WorkDisplay::erase() {
  if (shownPercent_ < 0) return;
  // Spaces over the longest line drawn ("post-filter 100%"), then back to its start.
  std::fputs("\r                    \r", out_);
  std::fflush(out_);
  shownPercent_ = -1;
}

}  // namespace tav
