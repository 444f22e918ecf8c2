// SPDX-License-Identifier: Apache-2.0
// The raw-bit stream's writer and reader: LSB-first fields through a 64-bit little-endian window.
#include "bitstream/raw_bits.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace tav {
namespace {

// Room past the byte that holds the last bit: the 64-bit window starting at that byte.
constexpr size_t kSlack = 8;

uint64_t loadLittleEndian(const uint8_t* p) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
  }
  return word;
}

void storeLittleEndian(uint8_t* p, uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &word, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

}  // namespace

RawBitWriter::RawBitWriter() : buffer_(64, 0) {}

void RawBitWriter::writeBits(uint32_t value, int n) {
  assert(n >= 1 && n <= 32);
  assert(n == 32 || value < (uint32_t{1} << n));
  const size_t byte = static_cast<size_t>(bitPosition_ / 8);
  const size_t needed = static_cast<size_t>((bitPosition_ + static_cast<uint64_t>(n) + 7) / 8) + kSlack;
  if (buffer_.size() < needed) buffer_.resize(std::max(needed, 2 * buffer_.size()), 0);
  uint8_t* at = buffer_.data() + byte;
  storeLittleEndian(at, loadLittleEndian(at) | (uint64_t{value} << (bitPosition_ % 8)));
  bitPosition_ += static_cast<uint64_t>(n);
}

void RawBitWriter::alignToByte() { bitPosition_ = (bitPosition_ + 7) & ~uint64_t{7}; }

std::span<const uint8_t> RawBitWriter::bytes() const {
  return std::span<const uint8_t>(buffer_).first(static_cast<size_t>((bitPosition_ + 7) / 8));
}

RawBitReader::RawBitReader(std::span<const uint8_t> stream) : stream_(stream) {}

uint32_t RawBitReader::readBits(int n) {
  assert(n >= 1 && n <= 32);
  const uint64_t byte = bitPosition_ / 8;
  uint64_t word = 0;
  if (byte + 8 <= stream_.size()) {
    word = loadLittleEndian(stream_.data() + byte);
  } else {
    // The tail of the stream: bytes past its end read as zero.
    for (int i = 7; i >= 0; --i) {
      const uint64_t at = byte + static_cast<uint64_t>(i);
      word = (word << 8) | (at < stream_.size() ? stream_[static_cast<size_t>(at)] : 0);
    }
  }
  word >>= bitPosition_ % 8;
  bitPosition_ += static_cast<uint64_t>(n);
  return static_cast<uint32_t>(word & ((uint64_t{1} << n) - 1));
}

}  // namespace tav
