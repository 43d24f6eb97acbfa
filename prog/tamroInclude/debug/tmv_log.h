// The engine's one log: levels 0-4 or a four-character tag (first character in the lowest byte).
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <span>
#include <util/tmv_safeArg.h>

enum
{
  LOGLEVEL_FATAL = 0,
  LOGLEVEL_ERR = 1,
  LOGLEVEL_WARN = 2,
  LOGLEVEL_DEBUG = 3,
  LOGLEVEL_REMARK = 4,
};

constexpr int tmv_make_tag(const char (&t)[5])
{
  return int(unsigned(uint8_t(t[0])) | (unsigned(uint8_t(t[1])) << 8) | (unsigned(uint8_t(t[2])) << 16) |
             (unsigned(uint8_t(t[3])) << 24));
}
// Shown together with the error tag as its second tag.
constexpr int LOGLEVEL_D3DE = tmv_make_tag("D3DE");

void logmessage_fmt(int level, const char *fmt, const TamroSafeArg *args, int n);
void cvlogmessage(int level, const char *fmt, va_list ap);
void cdebug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void cdebug_(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void __debug_cp(const char *file, int line);
// Source position and line-end choice of the calling thread's next line.
void __log_set_ctx(const char *file, int line, int level, bool new_line);
void __log_set_ctx_ln(bool new_line);
void __log_set_ctx_hash(unsigned hash);
unsigned __log_get_ctx_hash();

template <typename... A>
inline void logmessage(int level, const char *fmt, const A &...a)
{
  TMV_SAFE_ARGS(args, a);
  logmessage_fmt(level, fmt, args, int(sizeof...(A)));
}
template <typename... A>
inline void logerr(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_ERR, fmt, a...);
}
template <typename... A>
inline void logwarn(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_WARN, fmt, a...);
}
template <typename... A>
inline void logdbg(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_DEBUG, fmt, a...);
}
template <typename... A>
inline void logremark(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_REMARK, fmt, a...);
}
#define TMV_LOG_CP() __debug_cp(__FILE__, __LINE__)

// Starting the log. A path ending in '/' (optionally followed by '#') names a folder for a file named from
// the local date and time and the process id.
void start_classic_debug_system(const char *path, bool time_stamps = true, bool hhmmss = false, int precision = 0,
  bool append = false);
// A folder of files: debug, logerr, logwarn, fatalerr and the crash-dump base name.
void start_debug_system(const char *exe_path, const char *log_dir = "", bool dated = true);

typedef int (*debug_log_timestamp_formatter_t)(char *buf, int size, long time_ms);
typedef int (*debug_log_callback_t)(int level, const char *fmt, const void *args, int n, const char *file, int line);
extern void (*tsg_on_promoted_log_tag)(int tag, const char *fmt, const void *args, int n);

void debug_enable_timestamps(bool enable, bool hhmmss = false, int precision = 0);
void debug_override_log_timestamp_format(debug_log_timestamp_formatter_t formatter);
void debug_enable_thread_ids(bool enable);
void debug_set_thread_name(const char *name); // kept by pointer, not copied
// For each list: null or empty empties it; otherwise the first min(count, 32) entries are overwritten.
void debug_setup_tags(const std::span<const int> *allowed, const std::span<const int> *ignored,
  const std::span<const int> *promoted);
debug_log_callback_t debug_set_log_callback(debug_log_callback_t cb);
void debug_allow_level_files(bool allow);

void flush_debug_file();
// The same only when no thread holds the log's lock, the calling one included (a crash handler must not wait
// for a lock the crashed thread may hold, nor write into a line it left half-written); true when flushed.
bool try_flush_debug_file();
void debug_flush(bool flush_every_line);
void force_debug_flush(bool always);
void close_debug_files();
const char *get_log_directory();
const char *get_log_filename();
int tail_debug_file(char *buf, int len);

// When a line would take a log file past its size limit, the file is renamed to "<name>.old" (replacing an
// earlier one) and a new file is started under the same name with a line that says so: the newest lines are
// always kept and each log file takes at most about twice the limit on disk. 0 = no limit.
constexpr size_t DEBUG_FILE_SIZE_LIMIT = size_t(32) << 20;
void set_debug_file_size_limit(size_t bytes);

constexpr int MAX_LOG_FILE_SIZE = 67092480; // 64 MiB less 16 KiB
extern const char *tamro_exe_build_date;
extern const char *tamro_exe_build_time;
char *tamro_get_build_stamp_str(char *buf, size_t size, const char *suffix);
char *tamro_get_build_stamp_str_ex(char *buf, size_t size, const char *suffix, const char *date, const char *time);
// The real user's home folder, else $TMPDIR, else "/tmp".
void get_home_or_temp_dir_name(char *buf, int len);

namespace debug_internal
{
extern const char *stdTags[5];
const char *get_logging_directory();
const char *get_logfilename_for_sending();
void setupCrashDumpFileName();
const char *get_crash_dump_file_name();
const char *get_fatal_file_name();
} // namespace debug_internal
