/* SPDX-License-Identifier: Apache-2.0 */
/* tav._tav: the CPython extension under the tav package, a thin layer over libtav's C
 * interface. Pixels come in through the buffer protocol (numpy arrays, or anything that
 * exports 8-bit samples) and go out as a bytearray that the package wraps as a numpy array
 * without a copy, so this file needs no numpy headers and works with any numpy. The
 * interpreter lock is released while the library codes: every call holds its own coding
 * state, so threads code at once. The exception classes live in the module's state. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tav/tav.h"

/* Statuses TAV_INVALID_ARGUMENT..TAV_STOPPED index the classes; 0 (TAV_OK) is the base. */
#define KIND_COUNT (TAV_STOPPED + 1)

typedef struct {
  PyObject* kinds[KIND_COUNT];
} module_state;

static module_state* state_of(PyObject* module) { return (module_state*)PyModule_GetState(module); }

/* ---- Errors ------------------------------------------------------------------------------- */

/* The library's messages begin with "Error: "; the exception's class says that already. */
static const char* reason_of(const char* text) {
  static const char prefix[] = "Error: ";
  return strncmp(text, prefix, sizeof prefix - 1) == 0 ? text + sizeof prefix - 1 : text;
}

/* Raises the class of `status` with the message and the status as its `status` attribute. */
static PyObject* raise_status(PyObject* module, tav_status status, const char* text) {
  module_state* state = state_of(module);
  PyObject* type = status > TAV_OK && status < KIND_COUNT && state->kinds[status] != NULL
                       ? state->kinds[status]
                       : state->kinds[TAV_OK];
  if (status == TAV_OUT_OF_MEMORY && text[0] == '\0') text = "No memory";
  if (text[0] == '\0') text = tav_status_string(status);
  PyObject* error = PyObject_CallFunction(type, "s", reason_of(text));
  if (error == NULL) return NULL;
  PyObject* code = PyLong_FromLong((long)status);
  if (code == NULL || PyObject_SetAttrString(error, "status", code) < 0) {
    Py_XDECREF(code);
    Py_DECREF(error);
    return NULL;
  }
  Py_DECREF(code);
  PyErr_SetObject(type, error);
  Py_DECREF(error);
  return NULL;
}

static PyObject* raise_message(PyObject* module, tav_status status, const tav_message* message) {
  return raise_status(module, status, message->text);
}

/* A bad argument found here rather than by the library: the same class, a ValueError too. */
static PyObject* raise_invalid(PyObject* module, const char* format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return raise_status(module, TAV_INVALID_ARGUMENT, text);
}

/* ---- Arguments ---------------------------------------------------------------------------- */

/* Python integers of any size become ints for the library: `low`..`high` or an error naming
 * the argument (the library's own checks then see only values it can say something about). */
static int int_in_range(PyObject* module, long long value, long long low, long long high,
                        const char* name, int* out) {
  if (value < low || value > high) {
    raise_invalid(module, "%s must be %lld..%lld, not %lld", name, low, high, value);
    return 0;
  }
  *out = (int)value;
  return 1;
}

/* Reads an encoded file from any buffer: in place when it is contiguous (bytes, bytearray,
 * mmap, a numpy array), otherwise gathered into a copy (a strided memoryview). On success
 * *owned is the copy to free (or NULL) and the view is to be released. */
static int file_bytes(PyObject* object, Py_buffer* view, void** owned) {
  *owned = NULL;
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "a .tav file is bytes or a buffer, not str");
    return 0;
  }
  if (PyObject_GetBuffer(object, view, PyBUF_SIMPLE) == 0) return 1;
  PyErr_Clear();
  if (PyObject_GetBuffer(object, view, PyBUF_FULL_RO) < 0) {
    PyErr_Format(PyExc_TypeError, "a .tav file is bytes or a buffer, not %.100s",
                 Py_TYPE(object)->tp_name);
    return 0;
  }
  void* copy = PyMem_Malloc(view->len > 0 ? (size_t)view->len : 1);
  if (copy == NULL) {
    PyBuffer_Release(view);
    PyErr_NoMemory();
    return 0;
  }
  if (PyBuffer_ToContiguous(copy, view, view->len, 'C') < 0) {
    PyMem_Free(copy);
    PyBuffer_Release(view);
    return 0;
  }
  *owned = copy;
  return 1;
}

static void release_file(Py_buffer* view, void* owned) {
  PyMem_Free(owned);
  PyBuffer_Release(view);
}

static const uint8_t* file_data(const Py_buffer* view, const void* owned) {
  return owned != NULL ? (const uint8_t*)owned : (const uint8_t*)view->buf;
}

/* A buffer of unsigned bytes, whatever its exporter calls them. */
static int is_uint8_format(const char* format) {
  if (format == NULL) return 1;
  if (format[0] == '@' || format[0] == '=' || format[0] == '<' || format[0] == '>' ||
      format[0] == '!')
    ++format;
  return strcmp(format, "B") == 0;
}

/* ---- encode ------------------------------------------------------------------------------- */

/* The picture as the caller's samples lay it out. */
typedef struct {
  const uint8_t* base;
  Py_ssize_t width, height;
  int given; /* channels in the array: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA */
  int coded; /* channels given to the library: 3 or 4 */
  Py_ssize_t row_step, pixel_step, channel_step;
} picture_view;

/* Rows of packed pixels that the library can read as they are: only the row step may differ
 * from the packing. Steps of a dimension of one are meaningless and ignored. */
static int packed_rows(const picture_view* p) {
  const Py_ssize_t row_bytes = p->width * p->coded;
  return p->given == p->coded && (p->channel_step == 1) &&
         (p->width == 1 || p->pixel_step == p->coded) &&
         (p->height == 1 || p->row_step >= row_bytes);
}

/* Any steps (negative, zero, gaps): gathered pixel by pixel; grey is expanded to RGB (and
 * grey with alpha to RGBA) as the program expands grey pictures. */
static void gather(const picture_view* p, uint8_t* out) {
  for (Py_ssize_t y = 0; y < p->height; ++y) {
    const uint8_t* row = p->base + y * p->row_step;
    for (Py_ssize_t x = 0; x < p->width; ++x) {
      const uint8_t* pixel = row + x * p->pixel_step;
      if (p->given >= 3) {
        for (int c = 0; c < p->given; ++c) out[c] = pixel[c * p->channel_step];
      } else {
        out[0] = out[1] = out[2] = pixel[0];
        if (p->given == 2) out[3] = pixel[p->channel_step];
      }
      out += p->coded;
    }
  }
}

/* The array's shape and steps, or a TypeError / ValueError. */
static int read_picture(PyObject* module, const Py_buffer* view, picture_view* p) {
  if (!is_uint8_format(view->format) || view->itemsize != 1) {
    PyErr_Format(PyExc_TypeError, "pixels must be uint8 samples, not buffer format '%s'",
                 view->format != NULL ? view->format : "B");
    return 0;
  }
  if (view->ndim != 2 && view->ndim != 3) {
    raise_invalid(module,
                  "pixels must have the shape (h, w), (h, w, 3) or (h, w, 4), not %d dimensions",
                  view->ndim);
    return 0;
  }
  p->base = (const uint8_t*)view->buf;
  p->height = view->shape[0];
  p->width = view->shape[1];
  p->row_step = view->strides[0];
  p->pixel_step = view->strides[1];
  p->given = view->ndim == 2 ? 1 : (int)(view->shape[2] <= 4 ? view->shape[2] : 0);
  p->channel_step = view->ndim == 2 ? 1 : view->strides[2];
  if (p->given < 1) {
    raise_invalid(module,
                  "pixels must have 1 to 4 channels (grey, grey and alpha, RGB, RGBA), not %zd",
                  view->shape[2]);
    return 0;
  }
  p->coded = p->given == 1 ? 3 : p->given == 2 ? 4 : p->given;
  return 1;
}

typedef struct {
  picture_view picture;
  tav_encode_options options;
  uint8_t* file;
  size_t file_size;
  tav_message message;
} encode_call;

/* Outside the interpreter lock: pixels packed (when they must be) and coded. */
static tav_status run_encode(encode_call* call) {
  const picture_view* p = &call->picture;
  const int width = (int)p->width;
  const int height = (int)p->height;
  if (packed_rows(p)) {
    const size_t stride =
        p->height == 1 ? (size_t)p->width * (size_t)p->coded : (size_t)p->row_step;
    return tav_encode(p->base, width, height, p->coded, stride, &call->options, &call->file,
                      &call->file_size, &call->message);
  }
  const size_t bytes = (size_t)p->width * (size_t)p->height * (size_t)p->coded;
  uint8_t* packed = (uint8_t*)malloc(bytes);
  if (packed == NULL) {
    snprintf(call->message.text, sizeof call->message.text, "No memory");
    return TAV_OUT_OF_MEMORY;
  }
  gather(p, packed);
  /* The packed copy is ours to give up: the library works in it instead of a copy of its own. */
  const tav_status status =
      tav_encode_in_place(packed, bytes, width, height, p->coded, &call->options, NULL, NULL,
                          &call->file, &call->file_size, &call->message);
  free(packed);
  return status;
}

static PyObject* py_encode(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"array",  "quality", "subsampling", "matrix",
                             "effort", "threads", NULL};
  PyObject* array = NULL;
  long long quality = 200, matrix = 0, effort = 0, threads = 0;
  int subsampling = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|LpLLL:encode", keywords, &array, &quality,
                                   &subsampling, &matrix, &effort, &threads))
    return NULL;

  encode_call call;
  memset(&call, 0, sizeof call);
  tav_encode_options_init(&call.options);
  /* Quality is clamped, as the program and the library clamp it. */
  call.options.quality = (int)(quality < 1 ? 1 : quality > 1000 ? 1000 : quality);
  call.options.subsampling = subsampling;
  if (!int_in_range(module, matrix, 0, TAV_MATRIX_COUNT - 1, "matrix", &call.options.matrix) ||
      !int_in_range(module, effort, 0, TAV_MAX_EFFORT, "effort", &call.options.effort) ||
      !int_in_range(module, threads, 0, INT_MAX, "threads", &call.options.threads))
    return NULL;

  if (PyUnicode_Check(array) || PyBytes_Check(array) || PyByteArray_Check(array)) {
    PyErr_Format(PyExc_TypeError, "pixels must be a uint8 array, not %.100s",
                 Py_TYPE(array)->tp_name);
    return NULL;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) {
    PyErr_Format(PyExc_TypeError, "pixels must be a uint8 array, not %.100s",
                 Py_TYPE(array)->tp_name);
    return NULL;
  }
  if (!read_picture(module, &view, &call.picture)) {
    PyBuffer_Release(&view);
    return NULL;
  }
  /* Checked before any packing: an array of broadcast steps may claim any size. */
  const picture_view* p = &call.picture;
  if (p->width > 0 && p->height > 0 &&
      (p->width > (Py_ssize_t)TAV_MAX_DIMENSION || p->height > (Py_ssize_t)TAV_MAX_DIMENSION ||
       (uint64_t)p->width * (uint64_t)p->height > TAV_MAX_PIXELS)) {
    PyBuffer_Release(&view);
    char text[160];
    snprintf(text, sizeof text, "a picture of %zdx%zd is beyond the limit of %llu pixels", p->width,
             p->height, (unsigned long long)TAV_MAX_PIXELS);
    return raise_status(module, TAV_LIMIT_EXCEEDED, text);
  }

  PyThreadState* unlocked = PyEval_SaveThread();
  const tav_status status = run_encode(&call);
  PyEval_RestoreThread(unlocked);
  PyBuffer_Release(&view);
  if (status != TAV_OK) return raise_message(module, status, &call.message);
  PyObject* result = PyBytes_FromStringAndSize((const char*)call.file, (Py_ssize_t)call.file_size);
  tav_free(call.file);
  return result;
}

/* ---- decode ------------------------------------------------------------------------------- */

static int read_decode_options(PyObject* module, long long threads, long long max_pixels,
                               int post_filter, tav_decode_options* options) {
  tav_decode_options_init(options);
  options->post_filter = post_filter;
  if (!int_in_range(module, threads, 0, INT_MAX, "threads", &options->threads)) return 0;
  if (max_pixels < 0) {
    raise_invalid(module, "max_pixels must be 0 or more, not %lld", max_pixels);
    return 0;
  }
  options->max_pixels = (uint64_t)max_pixels;
  return 1;
}

/* A call on an encoded file: its bytes (held until the call ends), the options, a message. */
typedef struct {
  Py_buffer view;
  void* owned;
  const uint8_t* data;
  size_t size;
  tav_decode_options options;
  tav_message message;
} file_call;

static int start_file_call(PyObject* module, PyObject* object, long long threads,
                           long long max_pixels, int post_filter, file_call* call) {
  if (!read_decode_options(module, threads, max_pixels, post_filter, &call->options)) return 0;
  if (!file_bytes(object, &call->view, &call->owned)) return 0;
  call->data = file_data(&call->view, call->owned);
  call->size = (size_t)call->view.len;
  call->message.text[0] = '\0';
  return 1;
}

static void end_file_call(file_call* call) { release_file(&call->view, call->owned); }

/* The headers, without decoding. */
static tav_status inspect_file(file_call* call, tav_info* info) {
  memset(info, 0, sizeof *info);
  info->struct_size = sizeof *info;
  return tav_inspect(call->data, call->size, call->options.max_pixels, info, &call->message);
}

static PyObject* py_decode(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "post_filter", "threads", "max_pixels", NULL};
  PyObject* data = NULL;
  int post_filter = 0;
  long long threads = 0, max_pixels = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|pL$L:decode", keywords, &data, &post_filter,
                                   &threads, &max_pixels))
    return NULL;
  file_call call;
  if (!start_file_call(module, data, threads, max_pixels, post_filter, &call)) return NULL;
  /* The headers first, for the size of the picture to make. */
  tav_info info;
  tav_status status = inspect_file(&call, &info);
  if (status != TAV_OK) {
    end_file_call(&call);
    return raise_message(module, status, &call.message);
  }
  const size_t stride = (size_t)info.width * (size_t)info.channels;
  const size_t bytes = stride * (size_t)info.height;
  PyObject* pixels = PyByteArray_FromStringAndSize(NULL, (Py_ssize_t)bytes);
  if (pixels == NULL) {
    end_file_call(&call);
    return NULL;
  }
  uint8_t* out = (uint8_t*)PyByteArray_AS_STRING(pixels);
  PyThreadState* unlocked = PyEval_SaveThread();
  status =
      tav_decode_into(call.data, call.size, &call.options, out, stride, bytes, NULL, &call.message);
  PyEval_RestoreThread(unlocked);
  end_file_call(&call);
  if (status != TAV_OK) {
    Py_DECREF(pixels);
    return raise_message(module, status, &call.message);
  }
  return Py_BuildValue("(Niii)", pixels, info.height, info.width, info.channels);
}

/* ---- inspect and plane_blocks ------------------------------------------------------------- */

static PyObject* py_inspect(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_pixels", NULL};
  PyObject* data = NULL;
  long long max_pixels = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$L:inspect", keywords, &data, &max_pixels))
    return NULL;
  file_call call;
  if (!start_file_call(module, data, 0, max_pixels, 0, &call)) return NULL;
  tav_info info;
  const tav_status status = inspect_file(&call, &info);
  const size_t size = call.size;
  end_file_call(&call);
  if (status != TAV_OK) return raise_message(module, status, &call.message);
  const char* matrix_name = tav_matrix_name(info.matrix);
  return Py_BuildValue("{s:n,s:i,s:i,s:i,s:O,s:i,s:s,s:i,s:s,s:k,s:k}", "size", (Py_ssize_t)size,
                       "width", info.width, "height", info.height, "channels", info.channels,
                       "alpha", info.alpha ? Py_True : Py_False, "quality", info.quality,
                       "subsampling", info.subsampling ? "4:2:0" : "4:4:4", "matrix", info.matrix,
                       "matrix_name", matrix_name != NULL ? matrix_name : "", "range_stream_bytes",
                       (unsigned long)info.range_stream_bytes, "raw_stream_bytes",
                       (unsigned long)info.raw_stream_bytes);
}

static PyObject* py_plane_blocks(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "threads", "max_pixels", NULL};
  PyObject* data = NULL;
  long long threads = 0, max_pixels = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$LL:plane_blocks", keywords, &data, &threads,
                                   &max_pixels))
    return NULL;
  file_call call;
  if (!start_file_call(module, data, threads, max_pixels, 0, &call)) return NULL;
  tav_decoder* decoder = NULL;
  PyThreadState* unlocked = PyEval_SaveThread();
  const tav_status status =
      tav_decoder_open(call.data, call.size, &call.options, &decoder, &call.message);
  PyEval_RestoreThread(unlocked);
  end_file_call(&call);
  if (status != TAV_OK) return raise_message(module, status, &call.message);

  const int count = tav_decoder_plane_count(decoder);
  PyObject* planes = PyList_New(0);
  for (int plane = 0; planes != NULL && plane < count; ++plane) {
    tav_plane_blocks blocks;
    if (tav_decoder_plane_blocks(decoder, plane, &blocks) != TAV_OK) continue;
    PyObject* modes = PyTuple_New(TAV_BLOCK_MODE_COUNT);
    for (int mode = 0; modes != NULL && mode < TAV_BLOCK_MODE_COUNT; ++mode) {
      PyObject* value = PyLong_FromUnsignedLongLong(blocks.modes[mode]);
      if (value == NULL)
        Py_CLEAR(modes);
      else
        PyTuple_SET_ITEM(modes, mode, value);
    }
    PyObject* entry =
        modes != NULL ? Py_BuildValue("(iiN)", blocks.width, blocks.height, modes) : NULL;
    if (entry == NULL || PyList_Append(planes, entry) < 0) Py_CLEAR(planes);
    Py_XDECREF(entry);
  }
  tav_decoder_close(decoder);
  return planes;
}

static PyObject* py_library_version(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  const uint32_t version = tav_version();
  return PyUnicode_FromFormat("%u.%u.%u", (unsigned)(version >> 16),
                              (unsigned)((version >> 8) & 0xFF), (unsigned)(version & 0xFF));
}

/* ---- The module --------------------------------------------------------------------------- */

PyDoc_STRVAR(
    encode_doc,
    "encode($module, /, array, quality=200, subsampling=False, matrix=0, effort=0, threads=0)\n"
    "--\n\n"
    "Codes a picture into the bytes of a .tav file (bytes).\n\n"
    "array: uint8 samples of shape (h, w, 3) RGB or (h, w, 4) RGBA (alpha always coded),\n"
    "(h, w) grey or (h, w, 2) grey with alpha (expanded to RGB / RGBA as the tav program\n"
    "expands grey pictures); any strides. quality 1..1000 (clamped), subsampling 4:2:0\n"
    "when true, matrix 0..4, effort 0..3, threads 0 = the runtime's count.");
PyDoc_STRVAR(decode_doc,
             "decode($module, /, data, post_filter=False, threads=0, *, max_pixels=0)\n"
             "--\n\n"
             "Decodes a .tav file from any buffer into packed rows: (bytearray, h, w, channels),\n"
             "which tav.decode wraps as a numpy array.");
PyDoc_STRVAR(inspect_doc,
             "inspect($module, /, data, *, max_pixels=0)\n"
             "--\n\n"
             "The file's headers, without decoding.");
PyDoc_STRVAR(plane_blocks_doc,
             "plane_blocks($module, /, data, *, threads=0, max_pixels=0)\n"
             "--\n\n"
             "Decodes the planes and gives (width, height, modes) for each in coding order.");
PyDoc_STRVAR(library_version_doc,
             "library_version($module, /)\n"
             "--\n\n"
             "The version of the libtav loaded at run time.");

static PyMethodDef methods[] = {
    {"encode", (PyCFunction)(void (*)(void))py_encode, METH_VARARGS | METH_KEYWORDS, encode_doc},
    {"decode", (PyCFunction)(void (*)(void))py_decode, METH_VARARGS | METH_KEYWORDS, decode_doc},
    {"inspect", (PyCFunction)(void (*)(void))py_inspect, METH_VARARGS | METH_KEYWORDS, inspect_doc},
    {"plane_blocks", (PyCFunction)(void (*)(void))py_plane_blocks, METH_VARARGS | METH_KEYWORDS,
     plane_blocks_doc},
    {"library_version", py_library_version, METH_NOARGS, library_version_doc},
    {NULL, NULL, 0, NULL}};

/* The classes: Error, and one per status; a truncated file is a damaged one too, and the
 * argument and memory errors are Python's ValueError and MemoryError as well. */
typedef struct {
  tav_status status;
  const char* name;
  const char* doc;
} kind_entry;

static const kind_entry kinds[] = {
    {TAV_OK, "Error", "Any failure of the codec; `status` is the library's status number."},
    {TAV_INVALID_ARGUMENT, "InvalidArgumentError", "The call's arguments are not usable."},
    {TAV_DAMAGED, "DamagedError", "The file breaks the format."},
    {TAV_TRUNCATED, "TruncatedError", "The file ends before its contents do."},
    {TAV_UNSUPPORTED, "UnsupportedError", "Valid, but not handled."},
    {TAV_LIMIT_EXCEEDED, "LimitError", "A picture beyond the size limits."},
    {TAV_OUT_OF_MEMORY, "OutOfMemoryError", "The library ran out of memory."},
    {TAV_STOPPED, "StoppedError", "A decode was asked to stop."},
};

static int module_exec(PyObject* module) {
  if (!tav_version_compatible(TAV_VERSION_NUMBER)) {
    PyErr_SetString(PyExc_ImportError,
                    "the libtav loaded is older than, or of another major version than, the one "
                    "this module was built for (" TAV_VERSION_STRING ")");
    return -1;
  }
  module_state* state = state_of(module);
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    const kind_entry* kind = &kinds[i];
    PyObject* bases = NULL;
    if (kind->status == TAV_OK)
      bases = PyTuple_Pack(1, PyExc_Exception);
    else if (kind->status == TAV_INVALID_ARGUMENT)
      bases = PyTuple_Pack(2, state->kinds[TAV_OK], PyExc_ValueError);
    else if (kind->status == TAV_OUT_OF_MEMORY)
      bases = PyTuple_Pack(2, state->kinds[TAV_OK], PyExc_MemoryError);
    else if (kind->status == TAV_TRUNCATED)
      bases = PyTuple_Pack(1, state->kinds[TAV_DAMAGED]);
    else
      bases = PyTuple_Pack(1, state->kinds[TAV_OK]);
    if (bases == NULL) return -1;
    char qualified[64];
    snprintf(qualified, sizeof qualified, "tav.%s", kind->name);
    PyObject* type = PyErr_NewExceptionWithDoc(qualified, kind->doc, bases, NULL);
    Py_DECREF(bases);
    if (type == NULL) return -1;
    state->kinds[kind->status] = type;
    Py_INCREF(type);
    if (PyModule_AddObject(module, kind->name, type) < 0) {
      Py_DECREF(type);
      return -1;
    }
  }
  if (PyModule_AddStringConstant(module, "__version__", TAV_VERSION_STRING) < 0) return -1;
  if (PyModule_AddIntConstant(module, "MATRIX_COUNT", TAV_MATRIX_COUNT) < 0) return -1;
  if (PyModule_AddIntConstant(module, "MAX_EFFORT", TAV_MAX_EFFORT) < 0) return -1;
  PyObject* names = PyTuple_New(TAV_MATRIX_COUNT);
  if (names == NULL) return -1;
  for (int matrix = 0; matrix < TAV_MATRIX_COUNT; ++matrix) {
    PyObject* name = PyUnicode_FromString(tav_matrix_name(matrix));
    if (name == NULL) {
      Py_DECREF(names);
      return -1;
    }
    PyTuple_SET_ITEM(names, matrix, name);
  }
  if (PyModule_AddObject(module, "MATRIX_NAMES", names) < 0) {
    Py_DECREF(names);
    return -1;
  }
  return 0;
}

static int module_traverse(PyObject* module, visitproc visit, void* arg) {
  module_state* state = state_of(module);
  for (int i = 0; i < KIND_COUNT; ++i) Py_VISIT(state->kinds[i]);
  return 0;
}

static int module_clear(PyObject* module) {
  module_state* state = state_of(module);
  for (int i = 0; i < KIND_COUNT; ++i) Py_CLEAR(state->kinds[i]);
  return 0;
}

static void module_free(void* module) { module_clear((PyObject*)module); }

static PyModuleDef_Slot slots[] = {{Py_mod_exec, (void*)module_exec}, {0, NULL}};

static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "tav._tav",
    "The codec's C interface for the tav package (use `tav`, not this module).",
    sizeof(module_state),
    methods,
    slots,
    module_traverse,
    module_clear,
    module_free};

PyMODINIT_FUNC PyInit__tav(void) { return PyModuleDef_Init(&definition); }
