// SPDX-License-Identifier: Apache-2.0
// The raw-bit stream: an LSB-first bit string beside the range-coded stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tav {

// Stream bit k is bit (k mod 8) of byte (k div 8). The buffer grows as needed and always
// keeps 8 zero bytes of slack past the byte that holds the last bit, for the 64-bit access.
class RawBitWriter {
 public:
  RawBitWriter();

  // value must be below 2^n (it is not masked); n is 1..32.
  void writeBits(uint32_t value, int n);
  // Pads with zero bits to the next byte boundary.
  void alignToByte();

  uint64_t bitPosition() const { return bitPosition_; }
  // The whole bytes written so far (after alignToByte: the stream).
  std::span<const uint8_t> bytes() const;

 private:
  std::vector<uint8_t> buffer_;
  uint64_t bitPosition_ = 0;
};

// Reads what RawBitWriter wrote. Bits past the end of the stream read as zero and are
// counted, so the decoder can tell a damaged file from a good one.
class RawBitReader {
 public:
  RawBitReader() = default;
  explicit RawBitReader(std::span<const uint8_t> stream);

  // n is 1..32.
  uint32_t readBits(int n);

  uint64_t bitPosition() const { return bitPosition_; }
  // True once any bit past the end of the stream has been read.
  bool overrun() const { return bitPosition_ > uint64_t{stream_.size()} * 8; }

 private:
  std::span<const uint8_t> stream_;
  uint64_t bitPosition_ = 0;
};

}  // namespace tav
