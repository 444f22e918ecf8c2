// SPDX-License-Identifier: Apache-2.0
// The pre-filter's WebAssembly SIMD128 code: the lane kernel on four vectors of four lanes, and
// the copy of a band into the lanes' buffers. Built only where the compiler has SIMD128 (the
// SIMD128 build of the WebAssembly module).
#include <cstddef>
#include <cstdint>

#include "filter/pre_filter_lanes.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#define TAV_LANE_TARGET "simd128"
#include "filter/pre_filter_lane_kernel.h"

namespace tav::prefilter {

namespace {

// Four lanes of 32 bits in one vector; a band fills four. One vector type holds integers and
// floats alike, so each has a wrapper of its own for the kernel's overloads.
struct Simd128Lanes {
#define TAV_SIMD128_LANES [[gnu::always_inline, gnu::target("simd128")]] static
  static constexpr int kWidth = 4;
  struct Ints {
    v128_t v;
  };
  struct Floats {
    v128_t v;
  };
  using Mask = Ints;  // every bit of a lane set or clear

  TAV_SIMD128_LANES Ints splat(int v) { return {wasm_i32x4_splat(v)}; }
  TAV_SIMD128_LANES Floats splat(float v) { return {wasm_f32x4_splat(v)}; }
  TAV_SIMD128_LANES Ints lanes() { return {wasm_i32x4_make(0, 1, 2, 3)}; }

  TAV_SIMD128_LANES Ints add(Ints a, Ints b) { return {wasm_i32x4_add(a.v, b.v)}; }
  TAV_SIMD128_LANES Ints sub(Ints a, Ints b) { return {wasm_i32x4_sub(a.v, b.v)}; }
  TAV_SIMD128_LANES Ints mullo(Ints a, Ints b) { return {wasm_i32x4_mul(a.v, b.v)}; }
  TAV_SIMD128_LANES Ints min(Ints a, Ints b) { return {wasm_i32x4_min(a.v, b.v)}; }
  TAV_SIMD128_LANES Ints max(Ints a, Ints b) { return {wasm_i32x4_max(a.v, b.v)}; }
  TAV_SIMD128_LANES Ints abs(Ints a) { return {wasm_i32x4_abs(a.v)}; }
  TAV_SIMD128_LANES Ints bitAnd(Ints a, Ints b) { return {wasm_v128_and(a.v, b.v)}; }
  TAV_SIMD128_LANES int shiftCount(int n) { return n; }
  TAV_SIMD128_LANES Ints shiftRight(Ints a, int count) { return {wasm_i32x4_shr(a.v, count)}; }
  template <int kBits>
  TAV_SIMD128_LANES Ints shiftRightBy(Ints a) {
    return {wasm_u32x4_shr(a.v, kBits)};
  }

  TAV_SIMD128_LANES Floats add(Floats a, Floats b) { return {wasm_f32x4_add(a.v, b.v)}; }
  TAV_SIMD128_LANES Floats sub(Floats a, Floats b) { return {wasm_f32x4_sub(a.v, b.v)}; }
  TAV_SIMD128_LANES Floats mul(Floats a, Floats b) { return {wasm_f32x4_mul(a.v, b.v)}; }
  TAV_SIMD128_LANES Floats div(Floats a, Floats b) { return {wasm_f32x4_div(a.v, b.v)}; }
  // a < b ? a : b, as the x86 minimum takes it (pmin(x, y) is y < x ? y : x).
  TAV_SIMD128_LANES Floats min(Floats a, Floats b) { return {wasm_f32x4_pmin(b.v, a.v)}; }
  TAV_SIMD128_LANES Floats toFloats(Ints a) { return {wasm_f32x4_convert_i32x4(a.v)}; }
  TAV_SIMD128_LANES Ints truncate(Floats a) { return {wasm_i32x4_trunc_sat_f32x4(a.v)}; }

  TAV_SIMD128_LANES Mask greater(Ints a, Ints b) { return {wasm_i32x4_gt(a.v, b.v)}; }
  TAV_SIMD128_LANES Mask greater(Floats a, Floats b) { return {wasm_f32x4_gt(a.v, b.v)}; }
  TAV_SIMD128_LANES Mask equal(Ints a, Ints b) { return {wasm_i32x4_eq(a.v, b.v)}; }
  TAV_SIMD128_LANES Mask both(Mask m, Mask n) { return {wasm_v128_and(m.v, n.v)}; }
  TAV_SIMD128_LANES Ints blend(Ints a, Ints b, Mask m) { return {wasm_v128_bitselect(b.v, a.v, m.v)}; }
  TAV_SIMD128_LANES Ints addWhere(Ints a, Mask m, Ints b) {
    return {wasm_i32x4_add(a.v, wasm_v128_and(b.v, m.v))};
  }
  // A set lane is -1.
  TAV_SIMD128_LANES Ints incrementWhere(Ints a, Mask m) { return {wasm_i32x4_sub(a.v, m.v)}; }
  // (d < 0) is -1 and (d > 0) is -1 where they hold: 1, 0 or -1 is (d < 0) - (d > 0).
  TAV_SIMD128_LANES Ints signOf(Ints d) {
    const v128_t zero = wasm_i32x4_splat(0);
    return {wasm_i32x4_sub(wasm_i32x4_lt(d.v, zero), wasm_i32x4_gt(d.v, zero))};
  }
  TAV_SIMD128_LANES Ints withSignOf(Ints a, Ints d) {
    const v128_t zero = wasm_i32x4_splat(0);
    const v128_t negated = wasm_v128_bitselect(wasm_i32x4_neg(a.v), a.v, wasm_i32x4_lt(d.v, zero));
    return {wasm_v128_andnot(negated, wasm_i32x4_eq(d.v, zero))};
  }
  TAV_SIMD128_LANES Ints clampByte(Ints a) {
    return {wasm_i32x4_min(wasm_i32x4_max(a.v, wasm_i32x4_splat(0)), wasm_i32x4_splat(255))};
  }

  TAV_SIMD128_LANES Floats gather(const float* table, Ints index) {
    return {wasm_f32x4_make(table[wasm_i32x4_extract_lane(index.v, 0)],
                            table[wasm_i32x4_extract_lane(index.v, 1)],
                            table[wasm_i32x4_extract_lane(index.v, 2)],
                            table[wasm_i32x4_extract_lane(index.v, 3)])};
  }
  TAV_SIMD128_LANES Ints loadBytes(const uint8_t* at) {
    return {wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(wasm_v128_load32_zero(at)))};
  }
  TAV_SIMD128_LANES void storeBytes(uint8_t* at, Ints bytesIn32) {
    const v128_t words = wasm_u16x8_narrow_i32x4(bytesIn32.v, bytesIn32.v);
    wasm_v128_store32_lane(at, wasm_u8x16_narrow_i16x8(words, words), 0);
  }
  TAV_SIMD128_LANES Ints loadWords(const uint16_t* at) { return {wasm_u32x4_load16x4(at)}; }
  TAV_SIMD128_LANES Ints load(const int32_t* at) { return {wasm_v128_load(at)}; }
  TAV_SIMD128_LANES void store(int32_t* at, Ints v) { wasm_v128_store(at, v.v); }
#undef TAV_SIMD128_LANES
};

}  // namespace

LaneSteps laneStepsSimd128() { return laneStepsOf<Simd128Lanes>(); }

// laneCopyIn of rows 0 .. 15 of a band for buffer columns [kBegin, kEnd), in each of which all
// sixteen samples lie in the picture: the sample of row r + 1 lies a fixed step after row r's.
void laneCopyInColumns(const Picture& pic, LaneChannels ch, LaneBuffers& buf, int first,
                       int kBegin, int kEnd) {
  const ptrdiff_t rowStep = ptrdiff_t(pic.width - kRowLag) * pic.channels;
  for (int k = kBegin; k < kEnd; ++k) {
    const uint8_t* px = pic.bytes + pic.offset(k - kLanePad, first);
    const size_t at = size_t(k) * kLaneSlots + 2;
    for (int r = 0; r < kLaneRows; ++r, px += rowStep) {
      buf.luma[at + size_t(r)] = px[ch.luma];
      buf.chromaA[at + size_t(r)] = px[ch.chromaA];
      buf.chromaB[at + size_t(r)] = px[ch.chromaB];
    }
  }
}

}  // namespace tav::prefilter

#endif
