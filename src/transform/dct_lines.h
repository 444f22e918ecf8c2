// One-dimensional DCT passes of every size, with an explicit choice of plain or vector code.
#pragma once

#include <cstdint>

namespace tav {

// The plain scalar code defines every result; the vector code runs four lines at once with the
// same operations in the same order, so both give identical integers.
enum class DctPath { kScalar, kVector };

// kVector unless the environment sets TAV_FORCE_SCALAR=1 (read once per process).
DctPath defaultDctPath();

// N lines of N points: line j reads point n at in[j * lineStride + n * elementStride] and writes
// result k at out[j * lineStride + k * elementStride]. in and out must not overlap. Every
// output is rounded with roundPass.
void dctLines8(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void idctLines8(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void idctLines16(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 DctPath path);
void dctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void idctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 DctPath path);
void dctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void idctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 DctPath path);

}  // namespace tav
