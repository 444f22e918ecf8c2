// SPDX-License-Identifier: Apache-2.0
// Out of memory through the C interface: every allocation of the library (operator new and,
// through the linker's --wrap, malloc) fails from the Nth on, for every N up to the first
// that lets the call succeed. Each call must then fail with TAV_OUT_OF_MEMORY and "No memory",
// or succeed with the bytes of a call with memory to spare; nothing may crash or leak out.
#include <tav/tav.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
long allocationsLeft = -1;  // -1: no failures injected

bool allocationFails() {
  if (allocationsLeft < 0) return false;
  if (allocationsLeft == 0) return true;
  --allocationsLeft;
  return false;
}
}  // namespace

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) { return allocationFails() ? nullptr : __real_malloc(size); }

void* operator new(size_t size) {
  void* memory = allocationFails() ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace {

int failures = 0;

void check(bool ok, const char* what, long n) {
  if (!ok) {
    std::fprintf(stderr, "%s with %ld allocations allowed\n", what, n);
    ++failures;
  }
}

// Runs `call` with 0, 1, 2, ... allocations allowed until it succeeds; `same` checks a success.
template <typename Call, typename Same>
void sweep(const char* name, Call call, Same same) {
  for (long n = 0;; ++n) {
    tav_message message{};
    allocationsLeft = n;
    const tav_status status = call(&message);
    allocationsLeft = -1;
    if (status == TAV_OK) {
      check(same(), name, n);
      std::printf("%s: succeeds with %ld allocations, fails cleanly with fewer\n", name, n);
      return;
    }
    check(status == TAV_OUT_OF_MEMORY && std::strcmp(message.text, "No memory") == 0, name, n);
    if (n > 100000) return check(false, "no end to the sweep", n);
  }
}

}  // namespace

int main() {
  const int width = 70, height = 45;
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 280 * 3);
  for (int subsampling = 0; subsampling < 2; ++subsampling) {
    tav_encode_options options;
    tav_encode_options_init(&options);
    options.subsampling = subsampling;
    options.effort = subsampling;  // the standard encoder and the search
    options.threads = 1;
    uint8_t* expected = nullptr;
    size_t expectedSize = 0;
    if (tav_encode(pixels.data(), width, height, 4, size_t(width) * 4, &options, &expected,
                   &expectedSize, nullptr) != TAV_OK)
      return 1;
    uint8_t* file = nullptr;
    size_t size = 0;
    sweep("tav_encode",
          [&](tav_message* m) {
            return tav_encode(pixels.data(), width, height, 4, size_t(width) * 4, &options,
                              &file, &size, m);
          },
          [&] { return size == expectedSize && std::memcmp(file, expected, size) == 0; });
    tav_free(file);

    tav_decode_options decodeOptions;
    tav_decode_options_init(&decodeOptions);
    decodeOptions.post_filter = 1;
    decodeOptions.threads = 1;
    uint8_t* picture = nullptr;
    tav_info info{};
    info.struct_size = sizeof info;
    if (tav_decode(expected, expectedSize, &decodeOptions, &picture, &info, nullptr) != TAV_OK)
      return 1;
    uint8_t* again = nullptr;
    sweep("tav_decode",
          [&](tav_message* m) {
            return tav_decode(expected, expectedSize, &decodeOptions, &again, &info, m);
          },
          [&] { return std::memcmp(again, picture, pixels.size()) == 0; });
    tav_free(again);
    std::vector<uint8_t> into(pixels.size());
    sweep("tav_decode_into",
          [&](tav_message* m) {
            return tav_decode_into(expected, expectedSize, &decodeOptions, into.data(),
                                   size_t(width) * 4, into.size(), nullptr, m);
          },
          [&] { return std::memcmp(into.data(), picture, pixels.size()) == 0; });
    tav_free(picture);
    tav_free(expected);
  }
  return failures == 0 ? 0 : 1;
}
