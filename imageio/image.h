// SPDX-License-Identifier: Apache-2.0
// The interleaved 8-bit picture that every stage works on (tav::Image of the public header).
#pragma once

#include <tav/tav.hpp>
