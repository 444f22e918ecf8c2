// SPDX-License-Identifier: Apache-2.0
// Kept for the files that still include it: the switch now lives with the processor's
// features.
#pragma once

#include "common/cpu.h"
