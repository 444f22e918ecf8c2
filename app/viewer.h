// SPDX-License-Identifier: Apache-2.0
// Hands a written picture to the desktop's opener for the `v` command.
#pragma once

#include <string>

namespace tav {

// Starts xdg-open (looked up on PATH) with the path as its one argument, without a shell and
// without waiting for it. False, after one line on standard error, when it cannot be started.
bool openInViewer(const std::string& path);

}  // namespace tav
