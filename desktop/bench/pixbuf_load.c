/* SPDX-License-Identifier: Apache-2.0 */
/* Loads each file named through GdkPixbuf, as an image viewer does, and keeps nothing: what
 * the loader costs against `tav d`. With -s SIZE, loads at most SIZE pixels a side, as a
 * thumbnailer does.
 * Usage: pixbuf_load [-s SIZE] FILE... */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  int first = 1;
  int size = 0;
  if (argc > 2 && strcmp(argv[1], "-s") == 0) {
    size = atoi(argv[2]);
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "Usage: pixbuf_load [-s SIZE] FILE...\n");
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    GError* error = NULL;
    GdkPixbuf* pixbuf = size > 0 ? gdk_pixbuf_new_from_file_at_size(argv[i], size, size, &error)
                                 : gdk_pixbuf_new_from_file(argv[i], &error);
    if (pixbuf == NULL) {
      fprintf(stderr, "%s: %s\n", argv[i], error->message);
      g_error_free(error);
      return 1;
    }
    g_object_unref(pixbuf);
  }
  return 0;
}
