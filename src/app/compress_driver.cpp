// The `c` command: picture file in, codec file out.
#include <cstdio>

#include "app/drivers.h"

namespace tav {

bool compressFile(const std::string&, const std::string&, int, const EncoderOptions&) {
  std::fputs("Compression is not built yet\n", stderr);
  return false;
}

}  // namespace tav
