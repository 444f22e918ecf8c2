/* SPDX-License-Identifier: Apache-2.0 */
/* tav: a lossy still-image codec. The C interface of libtav (C99, usable from C++; C++
 * programs may prefer the inline layer of tav/tav.hpp over these same functions).
 *
 * Every call holds its own coding state: calls on different threads run at once and give the
 * same bytes as one after another. Nothing here prints, ends the process, sets errno or lets
 * an exception out; every failure is a status, with a one-line message when one is asked for.
 * Pixels are interleaved 8-bit samples, rows top to bottom, red, green, blue (and alpha). */
#ifndef TAV_TAV_H
#define TAV_TAV_H

#include <stddef.h>
#include <stdint.h>

#include "tav/version.h" /* TAV_VERSION_MAJOR, _MINOR, _PATCH, TAV_VERSION_STRING */

#if defined(__GNUC__)
#define TAV_API __attribute__((visibility("default")))
#else
#define TAV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ----------------------------------------------------------------------------- */

/* Packed as (major << 16) | (minor << 8) | patch. */
#define TAV_VERSION_NUMBER \
  (((uint32_t)TAV_VERSION_MAJOR << 16) | ((uint32_t)TAV_VERSION_MINOR << 8) | TAV_VERSION_PATCH)

/* The version of the library loaded at run time, packed as TAV_VERSION_NUMBER. */
TAV_API uint32_t tav_version(void);

/* Non-zero when the library loaded at run time serves a program built with a header of
 * `header_version`: the same major version, and a version at least the header's. */
TAV_API int tav_version_compatible(uint32_t header_version);
#define TAV_VERSION_COMPATIBLE() tav_version_compatible(TAV_VERSION_NUMBER)

/* ---- Statuses and messages --------------------------------------------------------------- */

typedef enum tav_status {
  TAV_OK = 0,
  TAV_INVALID_ARGUMENT = 1, /* the call's arguments are not usable */
  TAV_TRUNCATED = 2,        /* the file ends before its contents do */
  TAV_DAMAGED = 3,          /* the file breaks the format */
  TAV_UNSUPPORTED = 4,      /* valid, but not handled (e.g. a picture of 1 or 2 channels) */
  TAV_LIMIT_EXCEEDED = 5,   /* a picture beyond the size limits */
  TAV_OUT_OF_MEMORY = 6,
  TAV_STOPPED = 7,          /* a row callback asked to stop */
  TAV_TARGET_UNREACHABLE = 8 /* no quality gives a file within the encode options' target */
} tav_status;

/* "ok", "invalid argument", "truncated", ...: a static string; "unknown status" otherwise. */
TAV_API const char* tav_status_string(tav_status status);

/* Where a failing call writes its one-line message, without a newline, e.g. "Error: damaged
 * TAV file: a run past the end of its block". Every call takes one, or NULL to go without;
 * on TAV_OK it is left as it was. */
typedef struct tav_message {
  char text[256];
} tav_message;

/* ---- Limits and options ------------------------------------------------------------------ */

/* Pictures hold at most 2^28 pixels and no side longer than 2^20; the options can lower the
 * first for a caller that takes pictures from strangers. */
#define TAV_MAX_PIXELS ((uint64_t)1 << 28)
#define TAV_MAX_DIMENSION ((uint32_t)1 << 20)
#define TAV_MATRIX_COUNT 5 /* colour matrices 0..4, see tav_matrix_name */
#define TAV_MAX_EFFORT 3

/* Told how a call's work goes: `stage` names the step under way ("set-up", "pre-filter",
 * "planes", "file", "search" when encoding; "check", "planes", "post-filter", "picture",
 * "rows" when decoding), of which `done` of `total` superblocks are finished (0 of 0 where
 * a step does not count them). Each step is told when it starts (done 0), now and then as it
 * goes, and once at its end, the only call whose `seconds` is not negative: the step's wall
 * time. Calls come from one thread at a time, the caller's or one of the call's own. */
typedef void (*tav_progress_callback)(void* user, const char* stage, uint64_t done,
                                      uint64_t total, double seconds);
/* The options structs start with their own size, so that a later library can grow them and
 * still read a struct of an earlier header: fill one with its init function, then change
 * the fields you need. A NULL options pointer means the defaults. */
typedef struct tav_encode_options {
  uint32_t struct_size; /* sizeof(tav_encode_options), set by the init function */
  int quality;          /* 1..1000, higher is larger and better; clamped; 200 by default */
  int subsampling;      /* 0 = 4:4:4 (with an edge-aware pre-filter), 1 = 4:2:0 */
  int matrix;           /* colour matrix 0..4 */
  int effort;           /* 0 = the standard encoder; 1..3 search by rate and distortion */
  int threads;          /* 0 = the runtime's count (OMP_NUM_THREADS), one for pictures under
                           2^17 pixels (2^15 at effort 3); no count changes a byte */
  uint64_t max_pixels;  /* pictures of more pixels are refused; 0 = TAV_MAX_PIXELS */
  /* The targets came later: a struct of an earlier header, which ends before them, is still
   * taken. At most one target; with one, `quality` is not used: the encoder searches the
   * quality the same way every time (the same bytes at any thread count), and the file's
   * header says which it took. It stops once no other quality can be more than 3% better in
   * size. When no quality meets the target the call fails with TAV_TARGET_UNREACHABLE and a
   * message saying what the nearest quality (1 or 1000) gives. */
  uint64_t target_bytes; /* non-zero: the largest quality whose file is at most this long */
  double target_psnr;    /* > 0: the smallest file whose luma PSNR (dB) is at least this */
  double target_ssim;    /* > 0: the smallest file whose luma SSIM is at least this (< 1) */
  /* Later still: a struct that ends before them reports nothing. */
  tav_progress_callback progress; /* NULL: none */
  void* progress_user;            /* handed to progress */
} tav_encode_options;

typedef struct tav_decode_options {
  uint32_t struct_size; /* sizeof(tav_decode_options), set by the init function */
  int post_filter;      /* non-zero: smooth block edges */
  int threads;          /* as in tav_encode_options */
  uint64_t max_pixels;  /* files claiming more pixels are refused unread; 0 = TAV_MAX_PIXELS */
  /* Later fields, as in tav_encode_options. */
  tav_progress_callback progress;
  void* progress_user;
} tav_decode_options;

TAV_API void tav_encode_options_init(tav_encode_options* options);
TAV_API void tav_decode_options_init(tav_decode_options* options);

/* ---- Inspecting -------------------------------------------------------------------------- */

/* What a file's headers say. The caller sets struct_size to sizeof(tav_info) before a call
 * fills it in. */
typedef struct tav_info {
  uint32_t struct_size;
  int width;
  int height;
  int channels;    /* 3, or 4 with alpha */
  int alpha;       /* non-zero when an alpha plane is coded */
  int quality;
  int subsampling; /* 0 = 4:4:4, 1 = 4:2:0 */
  int matrix;
  uint32_t range_stream_bytes;
  uint32_t raw_stream_bytes;
} tav_info;

/* The headers without decoding; a file claiming more than max_pixels (0 = TAV_MAX_PIXELS) is
 * refused as a decode would refuse it. */
TAV_API tav_status tav_inspect(const uint8_t* file, size_t file_size, uint64_t max_pixels,
                               tav_info* info, tav_message* message);

/* ---- Encoding ---------------------------------------------------------------------------- */

/* pixels: `height` rows of width x channels bytes (3 = RGB, 4 = RGBA, alpha always coded),
 * `stride` bytes apart (at least width x channels). On TAV_OK *out holds the *out_size bytes
 * of the .tav file, to be freed with tav_free. */
TAV_API tav_status tav_encode(const uint8_t* pixels, int width, int height, int channels,
                              size_t stride, const tav_encode_options* options, uint8_t** out,
                              size_t* out_size, tav_message* message);

/* Called once the library no longer reads the pixels given to tav_encode_in_place: their
 * memory may be freed from then on. */
typedef void (*tav_release_callback)(void* user);

/* The same with packed rows (`pixels_size` = width x height x channels bytes) in a buffer the
 * caller gives up: the library converts and filters in it instead of a copy, so its contents
 * are undefined afterwards, and calls `release` (when not NULL) as soon as it is done with it,
 * which for 4:2:0 is before the coding starts. */
TAV_API tav_status tav_encode_in_place(uint8_t* pixels, size_t pixels_size, int width,
                                       int height, int channels,
                                       const tav_encode_options* options,
                                       tav_release_callback release, void* user, uint8_t** out,
                                       size_t* out_size, tav_message* message);

/* ---- Decoding ---------------------------------------------------------------------------- */

/* Into the caller's memory: info.height rows of info.width x info.channels bytes, `stride`
 * bytes apart; `capacity` is the size of `pixels` in bytes. `info`, when not NULL, receives
 * the headers (also when the memory is too small, so that a caller can learn the size). */
TAV_API tav_status tav_decode_into(const uint8_t* file, size_t file_size,
                                   const tav_decode_options* options, uint8_t* pixels,
                                   size_t stride, size_t capacity, tav_info* info,
                                   tav_message* message);

/* Into memory the library allocates, rows packed, freed with tav_free; `info` (required)
 * says its shape. */
TAV_API tav_status tav_decode(const uint8_t* file, size_t file_size,
                              const tav_decode_options* options, uint8_t** pixels,
                              tav_info* info, tav_message* message);

/* Each row handed to `callback` as soon as it is made, top to bottom, with no picture-sized
 * buffer; the row's memory is the library's and lasts until the callback returns. A non-zero
 * return stops the decode with TAV_STOPPED. */
typedef int (*tav_row_callback)(void* user, int row, const uint8_t* pixels, size_t row_bytes);
TAV_API tav_status tav_decode_rows(const uint8_t* file, size_t file_size,
                                   const tav_decode_options* options, tav_row_callback callback,
                                   void* user, tav_info* info, tav_message* message);

/* ---- The decoder object: a decoded file whose picture is made a row at a time ------------- */

typedef struct tav_decoder tav_decoder;

/* Decodes the planes (and post-filters them on request); the file is not needed afterwards.
 * On TAV_OK *decoder is to be closed with tav_decoder_close. */
TAV_API tav_status tav_decoder_open(const uint8_t* file, size_t file_size,
                                    const tav_decode_options* options, tav_decoder** decoder,
                                    tav_message* message);
TAV_API tav_status tav_decoder_info(const tav_decoder* decoder, tav_info* info);

/* Row y (0 = top) into out, width x channels bytes within `capacity`; rows in any order and
 * from any thread, until the picture is taken. */
TAV_API tav_status tav_decoder_row(const tav_decoder* decoder, int y, uint8_t* out,
                                   size_t capacity);

/* Rows first .. first + count - 1, made on the decoder's threads (its options' count), into
 * out, `stride` bytes apart within `capacity`: what tav_decoder_row makes of each, for a writer
 * that takes a band of rows at a time. */
TAV_API tav_status tav_decoder_rows(const tav_decoder* decoder, int first, int count,
                                    uint8_t* out, size_t stride, size_t capacity);
/* The whole picture, as tav_decode_into lays it out; the planes are freed as it is made, so
 * the decoder is used up (rows and pictures are refused after it, even after a failure). */
TAV_API tav_status tav_decoder_picture(tav_decoder* decoder, uint8_t* pixels, size_t stride,
                                       size_t capacity, tav_message* message);

/* The coded planes in coding order (V, U, Y, then alpha), each with its blocks by mode:
 * 0..2 repeat a block of 8, 16 or 32, 3..6 code one of 8, 16, 32 or 64, 7 keeps the samples
 * before it. */
#define TAV_BLOCK_MODE_COUNT 8
#define TAV_BLOCK_MODE_KEEP 7
typedef struct tav_plane_blocks {
  int width; /* samples */
  int height;
  uint64_t modes[TAV_BLOCK_MODE_COUNT];
} tav_plane_blocks;

/* 3 or 4, or 0 for a NULL decoder. */
TAV_API int tav_decoder_plane_count(const tav_decoder* decoder);
TAV_API tav_status tav_decoder_plane_blocks(const tav_decoder* decoder, int plane,
                                            tav_plane_blocks* blocks);

/* Frees the decoder; NULL is ignored. */
TAV_API void tav_decoder_close(tav_decoder* decoder);

/* ---- Measuring --------------------------------------------------------------------------- */

/* How far `decoded` is from `original`, as the quality targets measure it: PSNR (dB) of
 * BT.601 luma (0.299 R + 0.587 G + 0.114 B, unrounded) and of red, green and blue together,
 * and the mean SSIM of luma over 8x8 windows stepped by 4 (1 for pictures too small for
 * one). Equal pictures have a PSNR of 99. Alpha is not measured. */
typedef struct tav_measures {
  uint32_t struct_size; /* sizeof(tav_measures), set by the caller */
  double psnr_y;
  double psnr_rgb;
  double ssim_y;
} tav_measures;

/* Two pictures of width x height, each with its own channel count (3 or 4) and stride. */
TAV_API tav_status tav_measure(const uint8_t* original, int original_channels,
                               size_t original_stride, const uint8_t* decoded,
                               int decoded_channels, size_t decoded_stride, int width,
                               int height, tav_measures* measures, tav_message* message);

/* ---- Odds and ends ----------------------------------------------------------------------- */

/* Frees memory the library handed out (tav_encode's files, tav_decode's pictures); NULL is
 * ignored. */
TAV_API void tav_free(void* memory);

/* "BT.601 FULL RANGE" and so on for 0..4; NULL for other indexes. */
TAV_API const char* tav_matrix_name(int matrix);

#ifdef __cplusplus
}
#endif
#endif
