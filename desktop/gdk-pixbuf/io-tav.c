/* SPDX-License-Identifier: Apache-2.0 */
/* The GdkPixbuf loader of .tav files (libpixbufloader-tav.so): what image viewers, file
 * managers and thumbnailers on GTK desktops load pictures through. A client of libtav's C
 * interface like any other.
 *
 * A .tav file keeps its raw-bit stream at the end, so nothing can be drawn before the last
 * byte is in: the pieces are gathered, and the picture is made as soon as the file's counts
 * say it is whole. The file is let go once the planes are decoded. A caller that asks for a
 * smaller picture (a thumbnailer) gets it made row by row from the planes, each output pixel
 * the mean of the pixels it covers, so the full-size picture is never held. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <stdio.h>
#include <string.h>

#include "tav/tav.h"

/* The header (54 bytes) and the first count (4) come before anything else. */
#define TAV_COUNTS_AT 54

typedef struct TavLoad {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray* file;     /* the pieces so far; NULL once the picture is made */
  guint64 file_size;    /* what the counts say the file holds; 0 while they are not all in */
  gboolean made;        /* the picture has been made (or the caller asked for its size only) */
  GdkPixbuf* pixbuf;    /* for the whole-file load */
} TavLoad;

static guint32 read_u32(const guint8* bytes) {
  return (guint32)bytes[0] | ((guint32)bytes[1] << 8) | ((guint32)bytes[2] << 16) |
         ((guint32)bytes[3] << 24);
}

static GdkPixbufError error_code(tav_status status) {
  switch (status) {
    case TAV_OUT_OF_MEMORY:
      return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case TAV_UNSUPPORTED:
      return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    default:
      return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  }
}

static gboolean fail(GError** error, tav_status status, const tav_message* message) {
  g_set_error(error, GDK_PIXBUF_ERROR, error_code(status), "%s",
              message != NULL && message->text[0] != '\0' ? message->text
                                                          : tav_status_string(status));
  return FALSE;
}

static gboolean out_of_memory(GError** error) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                      "Error: not enough memory for the TAV picture");
  return FALSE;
}

/* The smaller picture: output row by output row, the mean of the source rows and columns
 * each covers (integer bounds, so every source pixel counts once and each output pixel covers
 * at least one). */
static gboolean make_scaled(const tav_decoder* decoder, const tav_info* info, GdkPixbuf* pixbuf,
                            GError** error) {
  const int width = info->width;
  const int height = info->height;
  const int channels = info->channels;
  const int out_width = gdk_pixbuf_get_width(pixbuf);
  const int out_height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const size_t row_bytes = (size_t)width * (size_t)channels;
  guint8* row = g_try_malloc(row_bytes);
  guint64* sums = g_try_malloc0_n((gsize)out_width * (gsize)channels, sizeof(guint64));
  int* column_of = g_try_malloc_n((gsize)width, sizeof(int));
  guint64* column_count = g_try_malloc_n((gsize)out_width, sizeof(guint64));
  gboolean ok = row != NULL && sums != NULL && column_of != NULL && column_count != NULL;
  if (!ok) out_of_memory(error);
  /* Columns split as the rows are: output x covers [x W / w, (x + 1) W / w). */
  for (int out_x = 0; ok && out_x < out_width; ++out_x) {
    const int first = (int)((gint64)out_x * width / out_width);
    const int last = (int)((gint64)(out_x + 1) * width / out_width);
    for (int x = first; x < last; ++x) column_of[x] = out_x;
    column_count[out_x] = (guint64)(last - first);
  }
  for (int out_y = 0; ok && out_y < out_height; ++out_y) {
    const int first = (int)((gint64)out_y * height / out_height);
    const int last = (int)((gint64)(out_y + 1) * height / out_height);
    memset(sums, 0, (size_t)out_width * (size_t)channels * sizeof(guint64));
    for (int y = first; ok && y < last; ++y) {
      const tav_status status = tav_decoder_row(decoder, y, row, row_bytes);
      if (status != TAV_OK) {
        ok = fail(error, status, NULL);
        break;
      }
      for (int x = 0; x < width; ++x) {
        guint64* sum = sums + (size_t)column_of[x] * (size_t)channels;
        for (int c = 0; c < channels; ++c) sum[c] += row[(size_t)x * (size_t)channels + (size_t)c];
      }
    }
    guint8* out = pixels + (size_t)out_y * (size_t)stride;
    for (int x = 0; ok && x < out_width; ++x) {
      const guint64 count = column_count[x] * (guint64)(last - first);
      for (int c = 0; c < channels; ++c) {
        const size_t at = (size_t)x * (size_t)channels + (size_t)c;
        out[at] = (guint8)((sums[at] + count / 2) / count);
      }
    }
  }
  g_free(column_count);
  g_free(column_of);
  g_free(sums);
  g_free(row);
  return ok;
}

/* The whole file is in: the planes, the size the caller wants, the picture. */
static gboolean make_picture(TavLoad* load, GError** error) {
  tav_decode_options options;
  tav_decode_options_init(&options);
  tav_message message = {{0}};
  tav_decoder* decoder = NULL;
  tav_status status = tav_decoder_open(load->file->data, load->file->len, &options, &decoder,
                                       &message);
  g_byte_array_unref(load->file);
  load->file = NULL;
  load->made = TRUE;
  if (status != TAV_OK) return fail(error, status, &message);

  tav_info info;
  info.struct_size = sizeof info;
  tav_decoder_info(decoder, &info);
  int width = info.width;
  int height = info.height;
  if (load->size_func != NULL) {
    load->size_func(&width, &height, load->user_data);
    /* Asked for the size alone. */
    if (width <= 0 || height <= 0) {
      tav_decoder_close(decoder);
      return TRUE;
    }
  }
  /* Larger pictures are GdkPixbuf's to make from this one. */
  const gboolean scaled = width < info.width || height < info.height;
  if (!scaled) {
    width = info.width;
    height = info.height;
  } else {
    width = MIN(width, info.width);
    height = MIN(height, info.height);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, info.channels == 4, 8, width, height);
  if (pixbuf == NULL) {
    tav_decoder_close(decoder);
    return out_of_memory(error);
  }
  if (load->prepared_func != NULL) load->prepared_func(pixbuf, NULL, load->user_data);
  gboolean ok;
  if (scaled) {
    ok = make_scaled(decoder, &info, pixbuf, error);
  } else {
    status = tav_decoder_picture(decoder, gdk_pixbuf_get_pixels(pixbuf),
                                 (size_t)gdk_pixbuf_get_rowstride(pixbuf),
                                 gdk_pixbuf_get_byte_length(pixbuf), &message);
    ok = status == TAV_OK || fail(error, status, &message);
  }
  tav_decoder_close(decoder);
  if (ok && load->updated_func != NULL) {
    load->updated_func(pixbuf, 0, 0, width, height, load->user_data);
  }
  if (ok && load->prepared_func == NULL) {
    load->pixbuf = pixbuf;
  } else {
    g_object_unref(pixbuf);
  }
  return ok;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func,
                           GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                           GError** error) {
  TavLoad* load = g_try_new0(TavLoad, 1);
  if (load != NULL) load->file = g_byte_array_new();
  if (load == NULL || load->file == NULL) {
    g_free(load);
    out_of_memory(error);
    return NULL;
  }
  load->size_func = size_func;
  load->prepared_func = prepared_func;
  load->updated_func = updated_func;
  load->user_data = user_data;
  return load;
}

static gboolean load_increment(gpointer context, const guchar* bytes, guint size,
                               GError** error) {
  TavLoad* load = context;
  if (load->made) {
    if (size == 0) return TRUE;
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "Error: damaged TAV file: bytes follow the end of the raw-bit stream");
    return FALSE;
  }
  const guint64 held = load->file->len;
  /* Only what the counts promise is kept: bytes after the raw-bit stream are damage, as they
   * are to `tav d`. */
  guint take = size;
  if (load->file_size != 0 && held + size > load->file_size) {
    take = (guint)(load->file_size - held);
  }
  g_byte_array_append(load->file, bytes, take);
  const guint8* data = load->file->data;
  const guint64 length = load->file->len;
  if (load->file_size == 0 && length >= TAV_COUNTS_AT + 4) {
    const guint64 raw_count_at = TAV_COUNTS_AT + 4 + (guint64)read_u32(data + TAV_COUNTS_AT);
    /* The pieces are held in one GByteArray, which cannot pass 4 GiB: a file whose counts
     * claim more is refused as soon as they are read, before its bytes are taken. */
    if (raw_count_at + 4 > G_MAXUINT ||
        (length >= raw_count_at + 4 &&
         raw_count_at + 4 + read_u32(data + raw_count_at) > G_MAXUINT)) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                          "Error: the TAV file's counts claim more than 4 GiB");
      return FALSE;
    }
    if (length >= raw_count_at + 4) {
      load->file_size = raw_count_at + 4 + read_u32(data + raw_count_at);
      if (length > load->file_size) {
        take -= (guint)(length - load->file_size);
        g_byte_array_set_size(load->file, (guint)load->file_size);
      }
    }
  }
  if (load->file_size != 0 && load->file->len == load->file_size) {
    if (!make_picture(load, error)) return FALSE;
    if (take < size) return load_increment(context, bytes + take, size - take, error);
  }
  return TRUE;
}

static gboolean stop_load(gpointer context, GError** error) {
  TavLoad* load = context;
  gboolean ok = TRUE;
  if (!load->made) {
    /* Ended early: the library says where. */
    tav_message message = {{0}};
    tav_info info;
    info.struct_size = sizeof info;
    const tav_status status =
        tav_inspect(load->file->data, load->file->len, 0, &info, &message);
    ok = fail(error, status == TAV_OK ? TAV_TRUNCATED : status, &message);
  }
  if (load->file != NULL) g_byte_array_unref(load->file);
  if (load->pixbuf != NULL) g_object_unref(load->pixbuf);
  g_free(load);
  return ok;
}

/* The whole file at once, for gdk_pixbuf_new_from_file. */
static GdkPixbuf* load_file(FILE* file, GError** error) {
  TavLoad* load = begin_load(NULL, NULL, NULL, NULL, error);
  if (load == NULL) return NULL;
  guchar piece[65536];
  gboolean ok = TRUE;
  size_t got;
  while (ok && (got = fread(piece, 1, sizeof piece, file)) > 0) {
    ok = load_increment(load, piece, (guint)got, error);
  }
  if (ok && ferror(file)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "Error: the TAV file could not be read");
    ok = FALSE;
  }
  GdkPixbuf* pixbuf = NULL;
  if (ok && load->pixbuf != NULL) pixbuf = g_object_ref(load->pixbuf);
  if (ok) {
    ok = stop_load(load, error);
  } else {
    stop_load(load, NULL);
  }
  if (!ok && pixbuf != NULL) {
    g_object_unref(pixbuf);
    pixbuf = NULL;
  }
  return pixbuf;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
  module->load = load_file;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

/* The fixed bytes of the 54-byte header: zero but for the width and height (18..25) and the
 * bit count at 28, 24 or 32. The prefixes cannot hold zero bytes; 'z' in the mask asks for
 * them. */
#define TAV_ZEROS_18 "zzzzzzzzzzzzzzzzzz"
#define TAV_ZEROS_24 "zzzzzzzzzzzzzzzzzzzzzzzz"
static GdkPixbufModulePattern signature[] = {
    {TAV_ZEROS_18 "xxxxxxxx" "zz" "\x18" "z" TAV_ZEROS_24,
     TAV_ZEROS_18 "xxxxxxxx" "zz" " " "z" TAV_ZEROS_24, 100},
    {TAV_ZEROS_18 "xxxxxxxx" "zz" "\x20" "z" TAV_ZEROS_24,
     TAV_ZEROS_18 "xxxxxxxx" "zz" " " "z" TAV_ZEROS_24, 100},
    {NULL, NULL, 0}};

static gchar* mime_types[] = {"image/x-tav", NULL};
static gchar* extensions[] = {"tav", NULL};

void fill_info(GdkPixbufFormat* info) {
  info->name = "tav";
  info->signature = signature;
  info->description = "TAV image";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "Apache-2.0";
}
