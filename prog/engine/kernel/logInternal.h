// State shared by the log's line writer and its start-up and file handling.
#pragma once
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_critsec.h>
#include <stdint.h>

namespace debug_internal
{
constexpr int PATH_BUF = 516;
constexpr int TAG_SLOTS = 32;

enum : int
{
  FILE_ERR = 2,
  FILE_WARN = 4,
  FILE_DEBUG = 8,
  THREAD_IDS = 0x40000000,
};

// A stream handle: an AsyncWriterCB*, or a FILE* with the lowest bit set.
typedef uintptr_t stream_t;
stream_t write_stream_open(const char *path, const char *mode);
void write_stream_write(stream_t s, const char *data, int len);
void write_stream_flush(stream_t s);
void write_stream_close(stream_t s);

struct DbgCtx
{
  const char *threadName;
  const char *file;
  int threadNo; // 0 = not numbered yet
  int line;
  unsigned hash;
  bool noNewLine;
  bool continuation;
};
extern constinit thread_local DbgCtx dbg_ctx;

// Tags of one filter list; slots from `used` on all hold -1, so a line's check stops there.
struct TagList
{
  int tags[TAG_SLOTS];
  int used;
};
void clear_tag_list(TagList &list);

struct LogState
{
  char debugPath[PATH_BUF], errPath[PATH_BUF], warnPath[PATH_BUF], fatalPath[PATH_BUF], crashDumpPath[PATH_BUF],
    lastDebugPtrPath[PATH_BUF], logDir[PATH_BUF];
  stream_t streams[3];  // debug, error, warning
  int64_t fileBytes[3]; // what each stream's file holds, -1 for one never rotated; under g_log_lock
  int enabled;          // atomic: FILE_* and THREAD_IDS bits
  bool timeStamps;
  bool flushEveryLine, alwaysFlush;
  bool levelFiles;
  bool append;
  int appendStage; // 0 new file, 1 existed before, 2 reopened after close_debug_files
  const char *writeMode;
  debug_log_timestamp_formatter_t tsFormatter;
  debug_log_callback_t callback;
  TagList allowedTags, ignoredTags, promotedTags;
};
extern LogState g_log;
extern CritSecStorage g_log_lock;
// Levels of g_log_lock held by its current holder; read only by a thread that holds the lock.
extern int g_log_lock_depth;
inline void log_lock()
{
  enter_critical_section(&g_log_lock);
  g_log_lock_depth++;
}
inline void log_unlock()
{
  g_log_lock_depth--;
  leave_critical_section(&g_log_lock);
}
extern bool g_log_inited;

enum StreamSlot
{
  SLOT_DEBUG = 0,
  SLOT_ERR = 1,
  SLOT_WARN = 2
};
// A slot's stream is replaced under g_log_lock (a rotation) while other threads look whether it is open.
inline stream_t current_stream(StreamSlot slot) { return __atomic_load_n(&g_log.streams[slot], __ATOMIC_ACQUIRE); }
bool prepare_file(StreamSlot slot);
// With g_log_lock held, before a line of `len` bytes goes to the slot: the stream to write it to, after rotating
// a file the line would take past the size limit (0 when the new file could not be opened).
stream_t stream_for_line(StreamSlot slot, int len);
bool is_main_thread();
void assign_main_thread_number();
const char *skip_path_separators(const char *f);
void vlog(int level, const char *fmt, const void *args, int n);
} // namespace debug_internal
