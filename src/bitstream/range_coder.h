// SPDX-License-Identifier: Apache-2.0
// Binary range coder with 12-bit adaptive bit models (carry-and-cache over bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tav {

// An adaptive bit model: the probability of a 1 in units of 1/4096, starting at 2048 and
// staying within 31..4064. It is held as its bitwise difference from the start, so that zero
// bytes are models at the start: a table in fresh pages needs no fill, and the pages a
// picture's symbols never reach are never touched.
class BitModel {
 public:
  constexpr BitModel() = default;
  static constexpr BitModel withProbability(uint32_t probability) {
    BitModel model;
    model.held_ = static_cast<uint16_t>(probability ^ kStart);
    return model;
  }
  constexpr uint32_t probability() const { return held_ ^ kStart; }
  friend constexpr bool operator==(BitModel, BitModel) = default;

 private:
  static constexpr uint32_t kStart = 2048;
  uint16_t held_ = 0;
};
inline constexpr BitModel kBitModelStart{};

// Where an encoder notes the pages of a table of models that its bits move, for a holder of
// copies of that table who then copies only those: every page of the `bytes` from `origin`
// that a bit's model lies in is set to all ones in `pages`. Models elsewhere are not noted.
struct ModelMarks {
  static constexpr int kPageShift = 12;
  uintptr_t origin = 0;
  size_t bytes = 0;
  uint8_t* pages = nullptr;

  void note(const BitModel& model) const {
    const uintptr_t at = reinterpret_cast<uintptr_t>(&model) - origin;
    if (at < bytes) pages[at >> kPageShift] = 0xFF;
  }
};

class RangeEncoder {
 public:
  // Resets every field; the output buffer is emptied (it grows as bytes are written).
  void start();
  inline void encodeBit(int bit, BitModel& model);
  void shiftLow();
  // Writes out what is still held; call once after the last bit.
  void flush();

  uint32_t byteCount() const { return static_cast<uint32_t>(out_.size()); }
  std::span<const uint8_t> bytes() const { return out_; }
  // Moves the coded bytes out (after flush).
  std::vector<uint8_t> takeBytes() { return std::move(out_); }
  // From now on the pages of `marks`' table that bits move are noted there; a default
  // ModelMarks notes nothing. start() leaves this be.
  void noteMoves(const ModelMarks& marks) { marks_ = marks; }


 private:
  uint64_t low_ = 0;
  uint64_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  // Held bytes: the cache plus the 0xFF bytes after it. 64 bits wide, since a run of
  // held 0xFF bytes has no bound in a legal stream.
  uint64_t cacheSize_ = 1;
  std::vector<uint8_t> out_;
  ModelMarks marks_;

  friend class HeldRangeEncoder;
};

// An encoder's interval held in locals for a stretch of coding, such as one block, so that it
// stays in registers from bit to bit instead of going through the encoder's fields on each.
// The bits are the encoder's own; its fields are brought up to date when the scope ends, and
// nothing else may use the encoder meanwhile.
class HeldRangeEncoder {
 public:
  explicit HeldRangeEncoder(RangeEncoder& coder)
      : coder_(coder), marks_(coder.marks_), low_(coder.low_), range_(coder.range_) {}
  ~HeldRangeEncoder() {
    coder_.low_ = low_;
    coder_.range_ = range_;
  }
  HeldRangeEncoder(const HeldRangeEncoder&) = delete;
  HeldRangeEncoder& operator=(const HeldRangeEncoder&) = delete;

  inline void encodeBit(int bit, BitModel& model);

 private:
  RangeEncoder& coder_;
  const ModelMarks marks_;
  uint64_t low_;
  uint64_t range_;
};

class RangeDecoder {
 public:
  // Primes the decoder from the first five bytes. Bytes past the end of the stream read
  // as zero and are counted (see overrun()).
  void start(std::span<const uint8_t> stream);
  inline int decodeBit(BitModel& model);

  // True once the decoder has needed a byte past the end of its stream.
  bool overrun() const { return position_ > stream_.size(); }
  size_t bytesConsumed() const { return position_; }

  // For symbol loops that keep the coder in locals and hand it back afterwards.
  struct State {
    uint64_t range;
    uint64_t code;
    size_t position;
  };
  State state() const { return {range_, code_, position_}; }
  void setState(const State& state) {
    range_ = state.range;
    code_ = state.code;
    position_ = state.position;
  }
  std::span<const uint8_t> stream() const { return stream_; }

 private:
  inline uint8_t nextByte();

  uint64_t range_ = 0xFFFFFFFF;
  uint64_t code_ = 0;
  std::span<const uint8_t> stream_;
  size_t position_ = 0;
};

// ---- inline definitions: the innermost operation of the codec ----

// One bit's step of the interval and its model, for the encoder and its held scope alike.
template <typename ShiftLow>
inline void encodeBitStep(uint64_t& low, uint64_t& range, int bit, BitModel& model,
                          const ShiftLow& shiftLow) {
  const uint32_t m = model.probability();
  const uint64_t bound = (range * m) >> 12;
  // Both outcomes are formed and one is kept through a mask (all ones for a 0), so a bit
  // near even costs no mispredicted branch.
  const uint32_t one = bit != 0 ? 1 : 0;
  const uint64_t zero = uint64_t{0} - static_cast<uint64_t>(one ^ 1);
  range = (bound & ~zero) | ((range - bound) & zero);
  low += bound & zero;
  const uint32_t zero32 = static_cast<uint32_t>(zero);
  model =
      BitModel::withProbability(((m + ((4095 - m) >> 5)) & ~zero32) | ((m - (m >> 5)) & zero32));
  while (range <= 0xFFFFFF) {
    range <<= 8;
    shiftLow();
  }
}

inline void RangeEncoder::encodeBit(int bit, BitModel& model) {
  marks_.note(model);
  encodeBitStep(low_, range_, bit, model, [this] { shiftLow(); });
}

inline void HeldRangeEncoder::encodeBit(int bit, BitModel& model) {
  marks_.note(model);
  encodeBitStep(low_, range_, bit, model, [this] {
    coder_.low_ = low_;
    coder_.shiftLow();
    low_ = coder_.low_;
  });
}

inline uint8_t RangeDecoder::nextByte() {
  const size_t at = position_++;
  return at < stream_.size() ? stream_[at] : 0;
}

// One bit's step of the decoder's interval and its model, the outcome selected through a mask
// as in the encoder; nextByte() supplies the bytes the renormalisation shifts in. Shared by the
// decoder and the fast plane decoder's copy of its state.
template <typename NextByte>
inline int decodeBitStep(uint64_t& range, uint64_t& code, BitModel& model,
                         const NextByte& nextByte) {
  const uint32_t m = model.probability();
  const uint64_t bound = (range * m) >> 12;
  const int bit = code < bound ? 1 : 0;
  const uint64_t zero = uint64_t{0} - static_cast<uint64_t>(bit ^ 1);
  range = (bound & ~zero) | ((range - bound) & zero);
  code -= bound & zero;
  const uint32_t zero32 = static_cast<uint32_t>(zero);
  model =
      BitModel::withProbability(((m + ((4095 - m) >> 5)) & ~zero32) | ((m - (m >> 5)) & zero32));
  while (range <= 0xFFFFFF) {
    range <<= 8;
    code = (code << 8) | nextByte();
  }
  return bit;
}

inline int RangeDecoder::decodeBit(BitModel& model) {
  return decodeBitStep(range_, code_, model, [this] { return nextByte(); });
}

}  // namespace tav
