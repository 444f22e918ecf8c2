// SPDX-License-Identifier: Apache-2.0
// Writes the project's generated test picture: test_picture OUTPUT [WIDTH HEIGHT [alpha]].
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageio/image_write.h"
#include "imageio/test_picture.h"

int main(int argc, char** argv) {
  // A width without a height (argc 3) is refused, so argv[3] exists whenever argv[2] is read as a
  // size.
  if (argc != 2 && argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s OUTPUT [WIDTH HEIGHT [alpha]]\n", argv[0]);
    return 1;
  }
  const int width = argc >= 4 ? std::atoi(argv[2]) : 768;
  const int height = argc >= 4 ? std::atoi(argv[3]) : 512;
  const bool alpha = argc == 5 && std::string(argv[4]) == "alpha";
  // atoi gives 0 for text that does not start with a number, so the lower bound refuses that too,
  // before a picture is made.
  if (width < 1 || height < 1 || width > 16384 || height > 16384) {
    std::fprintf(stderr, "%s: width and height must be 1..16384\n", argv[0]);
    return 1;
  }
  const tav::Image image = tav::makeTestPicture(width, height, alpha);
  // True from the writer becomes exit status 0, false becomes 1.
  return tav::writeImage(argv[1], image.pixels.data(), width, height, image.channels, alpha) ? 0
                                                                                            : 1;
}
