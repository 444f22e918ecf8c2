/* SPDX-License-Identifier: Apache-2.0 */
/* tav_ppm.c: binary PPM pictures to .tav files and back, through libtav's C interface.
 *   tav_ppm e [-q<n>] [-s] input.ppm output.tav    encode
 *   tav_ppm d [-f] input.tav output.ppm            decode (-f smooths block edges) */
#include <tav/tav.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole of a file in memory: NULL when it cannot be read. */
static uint8_t* read_file(const char* path, size_t* size) {
  /* Binary mode, since text mode on some platforms would translate line ends and change the bytes
     and their count. */
  FILE* file = fopen(path, "rb");
  uint8_t* bytes = NULL;
  long length;
  if (file == NULL) return NULL;
  /* Each step runs only if the one before succeeded, so the body is entered only after a short
     read. An earlier failure leaves bytes NULL, and length is used below only when bytes is set.
     The extra byte keeps an empty file from asking malloc for zero bytes, which may return NULL
     and look like a failure. */
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 &&
      fseek(file, 0, SEEK_SET) == 0 && (bytes = malloc((size_t)length + 1)) != NULL &&
      fread(bytes, 1, (size_t)length, file) != (size_t)length) {
    free(bytes);
    bytes = NULL;
  }
  fclose(file);
  *size = bytes != NULL ? (size_t)length : 0;
  return bytes;
}

static int write_file(const char* path, const char* header, const uint8_t* bytes, size_t size) {
  FILE* file = fopen(path, "wb");
  int ok;
  if (file == NULL) return 0;
  /* An empty header writes nothing, which is how encode uses this function for a file that is all
     bytes. */
  ok = fputs(header, file) >= 0 && fwrite(bytes, 1, size, file) == size;
  /* fclose comes first so that the file is closed even after a failed write. Its result counts
     because buffered bytes may reach the disk only here. */
  return fclose(file) == 0 && ok;
}

/* A P6 header: "P6", width, height and 255, separated by white space (comments left out). */
static const uint8_t* parse_ppm(const uint8_t* bytes, size_t size, int* width, int* height) {
  int values[3];
  size_t at = 2;
  int i;
  if (size < 2 || bytes[0] != 'P' || bytes[1] != '6') return NULL;
  for (i = 0; i < 3; ++i) {
    long value = 0;
    while (at < size && strchr(" \t\r\n", bytes[at]) != NULL) ++at;
    if (at == size || bytes[at] < '0' || bytes[at] > '9') return NULL;
    while (at < size && bytes[at] >= '0' && bytes[at] <= '9' && value < 1000000000L)
      value = value * 10 + (bytes[at++] - '0');
    values[i] = (int)value;
  }
  /* Only a maximum of 255 is taken, so each sample is one byte. At least one byte must follow it,
     which also keeps size - at - 1 below from wrapping. */
  if (values[2] != 255 || at == size) return NULL;
  *width = values[0];
  *height = values[1];
  /* Dividing the bytes left avoids a product that could overflow. For 2 by 2 pixels, 12 bytes give
     12 / 3 / 2 = 2 rows and pass, while 11 give 1 and are refused. A width of 0 divides by 1
     instead. */
  if ((size - at - 1) / 3 / (size_t)(*width > 0 ? *width : 1) < (size_t)*height) return NULL;
  /* Exactly one separator byte follows the maximum, as a further one could already be a sample.
     The result points into bytes, so the caller must keep that buffer while it uses the pixels. */
  return bytes + at + 1;
}

static int encode(const char* input, const char* output, const tav_encode_options* options) {
  size_t size = 0, file_size = 0;
  uint8_t* ppm = read_file(input, &size);
  uint8_t* file = NULL;
  const uint8_t* pixels;
  int width = 0, height = 0, ok = 0;
  tav_message message;
  tav_status status;
  if (ppm == NULL || (pixels = parse_ppm(ppm, size, &width, &height)) == NULL) {
    fprintf(stderr, "%s: not a binary PPM of 8-bit samples\n", input);
    free(ppm);
    return 0;
  }
  /* Rows lie end to end without padding, so the stride is three bytes per pixel of width. */
  status = tav_encode(pixels, width, height, 3, (size_t)width * 3, options, &file, &file_size,
                      &message);
  if (status != TAV_OK)
    fprintf(stderr, "%s (%s)\n", message.text, tav_status_string(status));
  else
    ok = write_file(output, "", file, file_size);
  tav_free(file);
  /* Freed only now because pixels points into this buffer. */
  free(ppm);
  return ok;
}

static int decode(const char* input, const char* output, const tav_decode_options* options) {
  size_t size = 0;
  uint8_t* file = read_file(input, &size);
  uint8_t* pixels = NULL;
  tav_info info;
  tav_message message;
  tav_status status;
  char header[64];
  int ok = 0;
  if (file == NULL) {
    fprintf(stderr, "%s: cannot be read\n", input);
    return 0;
  }
  /* Set before the call, while the other fields are read only after it succeeds. */
  info.struct_size = sizeof info;
  status = tav_decode(file, size, options, &pixels, &info, &message);
  if (status != TAV_OK) {
    fprintf(stderr, "%s (%s)\n", message.text, tav_status_string(status));
  } else if (info.channels != 3) {
    fprintf(stderr, "%s: a picture with alpha, which PPM cannot hold\n", input);
  } else {
    /* Two ints of at most 11 characters each and the fixed text stay well below the 64 bytes of
       header. */
    sprintf(header, "P6\n%d %d\n255\n", info.width, info.height);
    ok = write_file(output, header, pixels, (size_t)info.width * (size_t)info.height * 3);
  }
  tav_free(pixels);
  free(file);
  return ok;
}

int main(int argc, char** argv) {
  tav_encode_options encode_options;
  tav_decode_options decode_options;
  int arg = 2;
  if (!TAV_VERSION_COMPATIBLE()) {
    fprintf(stderr, "libtav %u.%u is older than this program's %s\n", tav_version() >> 16,
            (tav_version() >> 8) & 255, TAV_VERSION_STRING);
    return 1;
  }
  tav_encode_options_init(&encode_options);
  tav_decode_options_init(&decode_options);
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    if (argv[arg][1] == 'q') encode_options.quality = atoi(argv[arg] + 2);
    else if (argv[arg][1] == 's') encode_options.subsampling = 1;
    else if (argv[arg][1] == 'f') decode_options.post_filter = 1;
  }
  /* The count is tested first: without arguments argc - arg is negative, so argv[1] is never
     compared. Options must come before the two paths, since the loop above stops at the first
     argument without a dash. */
  if (argc - arg != 2 || (strcmp(argv[1], "e") != 0 && strcmp(argv[1], "d") != 0)) {
    fprintf(stderr, "usage: %s e [-q<n>] [-s] in.ppm out.tav | d [-f] in.tav out.ppm\n", argv[0]);
    return 1;
  }
  if (argv[1][0] == 'e') return encode(argv[arg], argv[arg + 1], &encode_options) ? 0 : 1;
  return decode(argv[arg], argv[arg + 1], &decode_options) ? 0 : 1;
}
