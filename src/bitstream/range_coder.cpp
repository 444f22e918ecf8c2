// SPDX-License-Identifier: Apache-2.0
// The range coder's byte output (shiftLow, flush) and the priming of both directions.
#include "bitstream/range_coder.h"

namespace tav {

void RangeEncoder::start() {
  low_ = 0;
  range_ = 0xFFFFFFFF;
  cache_ = 0;
  cacheSize_ = 1;
  out_.clear();
}

void RangeEncoder::shiftLow() {
  // A top byte of 0xFF without a carry may still become 0x00 with a carry: hold it.
  if ((low_ ^ 0xFF000000) <= 0xFFFFFF) {
    ++cacheSize_;
  } else {
    const auto carry = static_cast<uint8_t>(low_ >> 32);
    out_.push_back(static_cast<uint8_t>(cache_ + carry));
    out_.insert(out_.end(), static_cast<size_t>(cacheSize_ - 1), static_cast<uint8_t>(0xFF + carry));
    cache_ = static_cast<uint8_t>(low_ >> 24);
    cacheSize_ = 1;
  }
  low_ = (low_ << 8) & 0xFFFFFFFF;
}

void RangeEncoder::flush() {
  // Five shifts move the 32-bit window and its carry out; the last cache byte (0) stays.
  for (int i = 0; i < 5; ++i) shiftLow();
}

void RangeDecoder::start(std::span<const uint8_t> stream) {
  stream_ = stream;
  position_ = 0;
  range_ = 0xFFFFFFFF;
  code_ = 0;
  for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | nextByte();
}

}  // namespace tav
