// The `d` command: codec file in, picture file out.
#include <cstdio>

#include "app/drivers.h"

namespace tav {

bool decompressFile(const std::string&, const std::string&, const EncoderOptions&) {
  std::fputs("Decompression is not built yet\n", stderr);
  return false;
}

}  // namespace tav
