// SPDX-License-Identifier: Apache-2.0
// The one switch that forces the plain code, which defines every result, in every module.
#pragma once

#include <cstdlib>
#include <cstring>

namespace tav {

// True when TAV_FORCE_SCALAR is set to anything but "" or "0".
inline bool plainPathForced() {
  const char* force = std::getenv("TAV_FORCE_SCALAR");
  return force != nullptr && force[0] != '\0' && std::strcmp(force, "0") != 0;
}

}  // namespace tav
