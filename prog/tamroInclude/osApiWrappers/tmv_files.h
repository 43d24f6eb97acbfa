// The engine's file access layer: base paths, opening names through the mounted images and the disk, and
// reading, writing and positioning through one handle type for C streams and in-memory readers.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

struct TamroSafeArg;
class VirtualRomFsData;

// A C stream (bit 0 clear), or, with bit 0 set, one of the reader slots over an image entry or inline data.
typedef void *df_handle;

enum
{
  DF_READ = 1,
  DF_WRITE = 2,
  DF_RDWR = 3,
  DF_CREATE = 4,
  DF_APPEND = 8,
  DF_NO_MISSING_HOOK = 0x10,
  DF_VROM_ONLY = 0x20,
  DF_REAL_ONLY = 0x40,
};

// Size and access, modification and change times in seconds; -1 where a value is absent.
struct DfStat
{
  int64_t size;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
};

#define DF_MAX_BASE_PATH_NUM 64
#define DF_MAX_OPEN_VROM_FILES 128

extern "C"
{
  // Used slots are 0..n-1, slot 0 has the highest priority. Strings are owned by the layer.
  extern const char *df_base_path[DF_MAX_BASE_PATH_NUM];
  // 1 for a base path that is empty or is a prefix of some image's mount path.
  extern unsigned char df_base_path_vrom_mounted[DF_MAX_BASE_PATH_NUM];
  // When true, reads look in the mounted images before the disk.
  extern bool vromfs_first_priority;

  // Host hooks, all null unless installed.
  extern bool (*tmv_on_file_pre_open)(const char *name);
  extern void (*tmv_on_file_not_found)(const char *name);
  extern void (*tmv_on_file_open)(const char *name, void *file, int flags);
  extern void (*tmv_on_file_close)(void *file);
  extern bool (*tmv_on_read_error_cb)(void *file, int pos, int len);
  extern bool (*tmv_on_read_beyond_eof_cb)(void *file, int pos, int len, int got);
  extern bool (*tmv_on_write_error_cb)(void *file, int pos, int len);
  extern void (*tmv_on_file_was_erased)(const char *name);
  extern void (*tmv_on_assets_fatal_cb)(const char *name);

  // Base paths are stored unchanged and joined with names without a separator: folders end with '/', the
  // empty path is the working directory.
  bool dd_add_base_path(const char *path, bool insert_first = false);
  const char *dd_remove_base_path(const char *path);
  void dd_clear_base_paths();
  void dd_dump_base_paths();
  // First used slot at or after *index (then *index = slot + 1), or null with *index = 64.
  const char *df_next_base_path(int *index);

  df_handle df_open(const char *name, int flags);
  int df_close(df_handle h);
  df_handle df_mkstemp(char *templ);

  int df_read(df_handle h, void *buf, int len);
  int df_write(df_handle h, const void *buf, int len);
  int df_printf(df_handle h, const char *fmt, const TamroSafeArg *args, int n);
  int df_vprintf(df_handle h, const char *fmt, va_list ap);
  int df_cprintf(df_handle h, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  char *df_gets(char *buf, int size, df_handle h);
  int df_flush(df_handle h);

  int df_seek_to(df_handle h, int pos);
  int df_seek_rel(df_handle h, int delta);
  int df_seek_end(df_handle h, int delta);
  int df_tell(df_handle h);
  int df_length(df_handle h);

  VirtualRomFsData *df_get_vromfs_for_file_ptr(df_handle h);
  // Data of an in-memory reader slot (size into *out_size); null for a pack entry or a C stream.
  const char *df_get_vromfs_file_data_for_file_ptr(df_handle h, int *out_size);

  int df_stat(const char *name, DfStat *st);
  int df_fstat(df_handle h, DfStat *st);
  int df_get_last_error(char *buf, size_t len);

  // Maps [offset, offset + length) of an open file read-only (length 0: to the end); in-memory entries are
  // returned in place. The file's length goes to *out_file_len.
  const void *df_mmap(df_handle h, int *out_file_len, int length, int offset);
  int df_unmap(const void *p, int length);

  // Name resolution into a per-thread buffer: the disk file a read would open, the existing folder, and the
  // file or image entry a read would use. The argument itself is returned when the result equals it.
  const char *df_get_real_name(const char *name);
  const char *df_get_real_folder_name(const char *name);
  const char *df_get_abs_fname(const char *name);
}
