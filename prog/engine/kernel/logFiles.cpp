// The log's files: opening streams, the two start modes, flushing, closing and reading back.
#include "logInternal.h"
#include <debug/tmv_fatal.h>
#include <ioSys/tmv_asyncWrite.h>
#include <osApiWrappers/tmv_dbgStr.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <perfMon/tmv_refClock.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace debug_internal
{
// A path starting with '*' means the console, through stdout. Otherwise the asynchronous writer is
// tried first and plain stdio only when it cannot be created; 0 means neither worked. FILE
// pointers get the lowest bit set, which their alignment leaves free, and the write, flush and
// close functions choose their branch by that bit.
stream_t write_stream_open(const char *path, const char *mode)
{
  if (path[0] == '*')
    return stream_t(stdout) | 1;
  if (AsyncWriterCB *w = create_async_writer(path, 131072, mode[0] == 'a' ? AsyncWriterMode::APPEND : AsyncWriterMode::TRUNC))
    return stream_t(w);
  if (FILE *fp = fopen(path, mode))
    return stream_t(fp) | 1;
  return 0;
}

static inline FILE *as_file(stream_t s) { return (FILE *)(s & ~stream_t(1)); }

void write_stream_write(stream_t s, const char *data, int len)
{
  if (s & 1)
    fwrite(data, 1, size_t(len), as_file(s));
  else
    ((AsyncWriterCB *)s)->write(data, len);
}

void write_stream_flush(stream_t s)
{
  if (s & 1)
    fflush(as_file(s));
  else
    ((AsyncWriterCB *)s)->flush();
}

void write_stream_close(stream_t s)
{
  if (s & 1)
  {
    FILE *fp = as_file(s);
    if (fp == stdout || fp == stderr)
      fflush(fp); // the process's own standard streams stay open
    else
      fclose(fp);
  }
  else
    delete (AsyncWriterCB *)s;
}

// Refuses a path that would not fit with its terminator, so 515 characters is the longest. dst is
// then left untouched, and a caller that emptied it beforehand still sees an empty path.
static bool copy_path(char *dst, const char *src)
{
  size_t n = strlen(src);
  if (n >= size_t(PATH_BUF))
    return false;
  memcpy(dst, src, n + 1);
  return true;
}

// mkdir -p of the folders of `path` (not its last component).
static void make_path_dirs(const char *path)
{
  char tmp[PATH_BUF];
  if (!copy_path(tmp, path))
    return;
  // Starts at the second character so that the root slash is skipped: "/a/b/c" makes "/a", then
  // "/a/b". A failed mkdir is ignored, since the folder may exist already and a real failure shows
  // when the file is opened.
  for (char *p = tmp + 1; *p; p++)
    if (*p == '/')
    {
      *p = '\0';
      mkdir(tmp, 0777);
      *p = '/';
    }
}

static bool file_exists(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
static bool dir_exists(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Starting afresh removes an old log, never a device node or a folder that happens to have the name.
static void remove_old_file(const char *path)
{
  struct stat st;
  // lstat looks at the link itself, so a symbolic link is removed and its target is left alone. An
  // empty path, meaning no file, is skipped.
  if (path[0] && lstat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    unlink(path);
}

// Bytes a newly opened stream's file holds; -1 for the console or a device, which are never rotated.
static int64_t held_bytes(const char *path)
{
  struct stat st;
  if (path[0] == '*' || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return int64_t(st.st_size);
}

static void count_bytes(int64_t &bytes, size_t len)
{
  if (bytes >= 0)
    bytes += int64_t(len);
}

static void write_to_stream_and_console(stream_t s, const char *text, int64_t &bytes)
{
  out_debug_str(text);
  log_lock();
  write_stream_write(s, text, int(strlen(text)));
  count_bytes(bytes, strlen(text));
  log_unlock();
}

static int slot_bit(StreamSlot slot) { return slot == SLOT_DEBUG ? FILE_DEBUG : slot == SLOT_ERR ? FILE_ERR : FILE_WARN; }
static char *slot_path(StreamSlot slot)
{
  return slot == SLOT_DEBUG ? g_log.debugPath : slot == SLOT_ERR ? g_log.errPath : g_log.warnPath;
}

static int opening_state[3];               // 1 while a thread opens that slot's file
static thread_local bool opening_here = false; // lines logged by the opener itself go to the console

static bool open_file(StreamSlot slot, int bit, const char *path);

// Opens the slot's file on demand and reports whether it has a stream. The exchange on
// opening_state lets one thread through per slot; the others wait until it stores 0 and then look
// at the stream it published.
bool prepare_file(StreamSlot slot)
{
  int bit = slot_bit(slot);
  const char *path = slot_path(slot);
  int idle = 0;
  if (!__atomic_compare_exchange_n(&opening_state[slot], &idle, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
  {
    // The opener would wait for itself here, so a line it logs while opening is turned away at
    // once.
    if (opening_here)
      return false;
    // Another thread is opening the file: wait for it rather than lose this line to the console.
    while (__atomic_load_n(&opening_state[slot], __ATOMIC_ACQUIRE))
      sleep_usec(0);
    return __atomic_load_n(&g_log.streams[slot], __ATOMIC_ACQUIRE) != 0;
  }
  opening_here = true;
  // The stream is looked at again because another thread may have finished opening it just before
  // the exchange above succeeded.
  bool ok = __atomic_load_n(&g_log.streams[slot], __ATOMIC_ACQUIRE) != 0 || open_file(slot, bit, path);
  opening_here = false;
  // The release store pairs with the acquire load in the waiting loop: a thread that sees 0 also
  // sees the stream stored before it.
  __atomic_store_n(&opening_state[slot], 0, __ATOMIC_RELEASE);
  return ok;
}

static bool open_file(StreamSlot slot, int bit, const char *path)
{
  if (!(__atomic_load_n(&g_log.enabled, __ATOMIC_ACQUIRE) & bit) || !path[0])
    return false;
  // Cleared while opening, so that lines logged meanwhile do not come back here.
  if (!(__atomic_fetch_and(&g_log.enabled, ~bit, __ATOMIC_ACQ_REL) & bit))
    return false;

  if (path[0] != '*')
    make_path_dirs(path);
  // The pointer file holds the path of the current debug log. Its own path is emptied after the
  // first attempt, even a failed one, so opening the other slots does not write it again.
  if (g_log.lastDebugPtrPath[0] && strlen(g_log.debugPath) > 5)
  {
    make_path_dirs(g_log.lastDebugPtrPath);
    if (FILE *fp = fopen(g_log.lastDebugPtrPath, "wt"))
    {
      fputs(g_log.debugPath, fp);
      fclose(fp);
    }
    g_log.lastDebugPtrPath[0] = '\0';
  }

  stream_t s = write_stream_open(path, g_log.writeMode);
  if (!s)
    return false; // given up for the rest of the run
  int64_t bytes = held_bytes(path); // a file opened for appending counts towards its size limit

  // Separator and build stamp go in before the stream is published, so that they come first even when
  // other threads are logging meanwhile.
  if (g_log.append && g_log.appendStage > 0)
    write_to_stream_and_console(s, "\n-------\n\n", bytes);
  // Without append a file gets the stamp alone. With append, stage 0 gives the stamp alone, stage
  // 1 a separator and the stamp, and stage 2, a reopening within the same run, only the separator.
  if (!(g_log.append && g_log.appendStage == 2))
  {
    char stamp[1024];
    tamro_get_build_stamp_str(stamp, sizeof(stamp), "\n\n");
    write_to_stream_and_console(s, stamp, bytes);
  }
  stream_t expected = 0;
  // Stream and byte count change together under the lock, since stream_for_line reads both while
  // holding it and could otherwise weigh a line against a count that belongs to no open stream.
  log_lock();
  const bool stored =
    __atomic_compare_exchange_n(&g_log.streams[slot], &expected, s, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  if (stored)
    g_log.fileBytes[slot] = bytes;
  log_unlock();
  if (!stored)
    write_stream_close(s); // another thread stored one first
  __atomic_or_fetch(&g_log.enabled, bit, __ATOMIC_ACQ_REL);
  return true;
}

static constinit size_t file_size_limit = DEBUG_FILE_SIZE_LIMIT;

// Starts the slot's file afresh once its stream `old` is closed: the full file becomes "<path>.old" or, when it
// cannot be renamed, is emptied (the newest lines are the ones to keep). A new file that cannot be opened leaves
// the slot's lines to the console for the rest of the run, as a file that could not be opened at the start.
static stream_t rotate_file(StreamSlot slot, stream_t old)
{
  // Needs g_log_lock from here on: the slot still holds the closed handle until one of the stores
  // below replaces it, and meanwhile other threads may only test it against zero.
  write_stream_close(old);
  const char *path = slot_path(slot);
  const char *slash = strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  char oldPath[PATH_BUF + 8], first[PATH_BUF * 2 + 160], err[128] = "";
  snprintf(oldPath, sizeof(oldPath), "%s.old", path);
  if (rename(path, oldPath) == 0)
    snprintf(first, sizeof(first), "Log continued: the earlier lines are in %s.old\n", name);
  else
    snprintf(first, sizeof(first),
      "Log continued: the earlier lines were dropped, as %s could not become %s.old (%s)\n", name, name,
      strerror_r(errno, err, sizeof(err)));

  stream_t s = write_stream_open(path, "wb");
  if (!s)
  {
    const int openErr = errno;
    __atomic_and_fetch(&g_log.enabled, ~slot_bit(slot), __ATOMIC_ACQ_REL);
    __atomic_store_n(&g_log.streams[slot], stream_t(0), __ATOMIC_RELEASE);
    out_debug_str_fmt("Log lines go to the console from here: %s could not be opened again (%s)\n", path,
      strerror_r(openErr, err, sizeof(err)));
    return 0;
  }
  __atomic_store_n(&g_log.streams[slot], s, __ATOMIC_RELEASE);
  g_log.fileBytes[slot] = 0;
  write_stream_write(s, first, int(strlen(first)));
  count_bytes(g_log.fileBytes[slot], strlen(first));
  return s;
}

stream_t stream_for_line(StreamSlot slot, int len)
{
  stream_t s = current_stream(slot);
  const int64_t held = g_log.fileBytes[slot];
  const size_t limit = __atomic_load_n(&file_size_limit, __ATOMIC_RELAXED);
  // With a limit of 1000 and 990 bytes held, a line of 10 still fits and one of 11 rotates the
  // file. A file holding 0 bytes, or one never rotated (-1), takes the line whatever its length.
  // After a rotation the line is not checked again, so one longer than the limit is still written.
  if (s && held > 0 && limit && uint64_t(held) + uint64_t(len) > limit)
    s = rotate_file(slot, s);
  // Counted before the line is written, so the caller must write exactly len bytes to the returned
  // stream.
  if (s)
    count_bytes(g_log.fileBytes[slot], size_t(len));
  return s;
}

// Both start functions call this before setting paths, so nothing of an earlier start lingers.
// Other bits in enabled are kept, and an empty path stands for a file that is not wanted.
static void clear_paths()
{
  __atomic_and_fetch(&g_log.enabled, ~int(FILE_ERR | FILE_WARN | FILE_DEBUG | THREAD_IDS), __ATOMIC_ACQ_REL);
  g_log.debugPath[0] = g_log.errPath[0] = g_log.warnPath[0] = g_log.fatalPath[0] = '\0';
  g_log.crashDumpPath[0] = g_log.lastDebugPtrPath[0] = g_log.logDir[0] = '\0';
}

static bool is_absolute(const char *p)
{
  return p && (p[0] == '/' || p[0] == '\\' || strncmp(p, "asset://", 8) == 0);
}

// The working folder, or the home/temporary folder when it is unreadable, empty or the root.
static void base_dir(char *buf, int size, bool assert_on_failure)
{
  if (!getcwd(buf, size_t(size)))
  {
    if (assert_on_failure)
      G_ASSERT(!"getcwd");
    buf[0] = '\0';
  }
  if (!buf[0] || strcmp(buf, "/") == 0)
    get_home_or_temp_dir_name(buf, size);
}

static void dir_part(char *dst, const char *path)
{
  const char *slash = strrchr(path, '/');
  size_t n = slash ? size_t(slash - path + 1) : 0;
  memcpy(dst, path, n);
  dst[n] = '\0';
}

static void start_threads()
{
  assign_main_thread_number();
  debug_enable_thread_ids(true);
}
} // namespace debug_internal

using namespace debug_internal;

void get_home_or_temp_dir_name(char *buf, int len)
{
  if (!buf || len <= 0)
    return;
  const char *dir = nullptr;
  passwd pw, *res = nullptr;
  char pwbuf[4096];
  if (getpwuid_r(getuid(), &pw, pwbuf, sizeof(pwbuf), &res) == 0 && res && res->pw_dir && res->pw_dir[0])
    dir = res->pw_dir;
  if (!dir)
    dir = getenv("TMPDIR");
  if (!dir)
    dir = "/tmp";
  snprintf(buf, size_t(len), "%s", dir);
}

void start_classic_debug_system(const char *path, bool time_stamps, bool hhmmss, int precision, bool append)
{
  char dated[PATH_BUF];
  if (path)
  {
    // A path ending in "/" or "/#" names a folder, and a file name made of local time and process
    // id is added to it. For "logs/#", n drops from 6 to 5 and the first four characters, "logs",
    // go in front of the name.
    size_t n = strlen(path);
    if (n >= 2 && path[n - 1] == '#' && path[n - 2] == '/')
      n--;
    if (n >= 1 && path[n - 1] == '/')
    {
      TamroDateTime t{};
      get_local_time(&t);
      int w = snprintf(dated, sizeof(dated), "%.*s/%04d_%02d_%02d_%02d_%02d_%02d__%d.%s", int(n - 1), path, t.year,
        t.month, t.day, t.hour, t.minute, t.second, int(getpid()), "txt");
      G_ASSERT(w > 0 && w < 515);
      path = dated;
    }
  }

  clear_paths();
  if (is_absolute(path))
  {
    if (snprintf(g_log.fatalPath, PATH_BUF, "%s.fatal", path) >= PATH_BUF)
      g_log.fatalPath[0] = '\0';
  }
  else
  {
    char cwd[256];
    base_dir(cwd, sizeof(cwd), false);
    snprintf(g_log.fatalPath, PATH_BUF, "%s/fatalerr", cwd);
  }
  // The reference clock starts before the time stamps record their reading of it.
  if (path && *path)
    measure_cpu_freq(nullptr);
  debug_enable_timestamps(time_stamps, hhmmss, precision);

  if (path && *path)
  {
    if (path[0] == '*' || is_absolute(path))
      G_VERIFY(copy_path(g_log.debugPath, path));
    else
    {
      // A relative path is pinned to the working folder now, because the file is opened later by
      // prepare_file and the process may have moved elsewhere by then.
      char cwd[PATH_BUF];
      bool ok = getcwd(cwd, sizeof(cwd)) != nullptr;
      G_ASSERT(ok && "getcwd");
      int w = ok ? snprintf(g_log.debugPath, PATH_BUF, "%s/%s", cwd, path) : 0;
      G_ASSERT(w < PATH_BUF);
      if (!ok || w >= PATH_BUF)
        g_log.debugPath[0] = '\0';
    }
    if (g_log.debugPath[0])
    {
      __atomic_or_fetch(&g_log.enabled, int(FILE_DEBUG), __ATOMIC_ACQ_REL);
      copy_path(g_log.crashDumpPath, path);
    }
  }

  g_log.append = append;
  if (g_log.debugPath[0])
  {
    if (append)
    {
      g_log.writeMode = "ab";
      g_log.appendStage = file_exists(g_log.debugPath) ? 1 : 0;
    }
    else
    {
      g_log.writeMode = "wb";
      if (g_log.debugPath[0] != '*')
        remove_old_file(g_log.debugPath);
    }
    dir_part(g_log.logDir, g_log.debugPath);
  }
  remove_old_file(g_log.fatalPath);
  start_threads();
}

void start_debug_system(const char *exe_path, const char *log_dir, bool dated)
{
  clear_paths();
  clear_tag_list(g_log.allowedTags);
  clear_tag_list(g_log.ignoredTags);
  clear_tag_list(g_log.promotedTags);
  measure_cpu_freq(nullptr);

  const char *exe_name = exe_path ? strrchr(exe_path, '/') : nullptr;
  exe_name = exe_name ? exe_name + 1 : (exe_path ? exe_path : "");
  char base[PATH_BUF * 2];
  if (is_absolute(log_dir))
  {
    if (snprintf(g_log.lastDebugPtrPath, PATH_BUF, "%s/last_debug", log_dir) >= PATH_BUF)
      g_log.lastDebugPtrPath[0] = '\0';
    snprintf(base, sizeof(base), "%s/%s", log_dir, exe_name);
  }
  else
  {
    char cwd[1024];
    base_dir(cwd, sizeof(cwd), true);
    // A relative log_dir is joined directly to the names and must end in its own slash: "logs/"
    // gives "logs/last_debug", while "logs" gives "logslast_debug".
    const char *prefix = log_dir ? log_dir : "";
    if (snprintf(g_log.lastDebugPtrPath, PATH_BUF, "%s/%slast_debug", cwd, prefix) >= PATH_BUF)
      g_log.lastDebugPtrPath[0] = '\0';
    snprintf(base, sizeof(base), "%s/%s%s", cwd, prefix, exe_name);
  }
  if (dated)
  {
    TamroDateTime t{};
    get_local_time(&t);
    size_t n = strlen(base);
    snprintf(base + n, sizeof(base) - n, "-%04d.%02d.%02d-%02d.%02d.%02d", t.year, t.month, t.day, t.hour, t.minute,
      t.second);
    // The stamp counts whole seconds, so another start within the same second finds the folder
    // taken and adds its process id.
    if (dir_exists(base))
    {
      n = strlen(base);
      snprintf(base + n, sizeof(base) - n, "__%d", int(getpid()));
    }
  }

  struct
  {
    char *dst;
    const char *fmt;
  } paths[] = {{g_log.debugPath, "%s/debug"}, {g_log.errPath, "%s/logerr"}, {g_log.warnPath, "%s/logwarn"},
    {g_log.fatalPath, "%s/fatalerr"}, {g_log.crashDumpPath, "%s/crashDump"}, {g_log.logDir, "%s/"}};
  bool fits = true;
  // One name that does not fit drops them all. "/crashDump" is the longest ending at 10
  // characters, so a base of 505 still fits the 516-byte buffers and one of 506 does not.
  for (auto &p : paths)
    if (snprintf(p.dst, PATH_BUF, p.fmt, base) >= PATH_BUF)
    {
      G_ASSERT(!"log path too long");
      fits = false;
    }
  if (!fits)
    clear_paths();

  g_log.append = false;
  g_log.appendStage = 0;
  g_log.writeMode = "wb";
  g_log.timeStamps = true;
  if (fits)
  {
    __atomic_or_fetch(&g_log.enabled, int(FILE_ERR | FILE_WARN | FILE_DEBUG), __ATOMIC_ACQ_REL);
    remove_old_file(g_log.debugPath);
    remove_old_file(g_log.errPath);
    remove_old_file(g_log.warnPath);
    remove_old_file(g_log.fatalPath);
  }
  start_threads();
  // Opens the debug file at once, which also writes the pointer file; the error and warning files
  // wait until prepare_file is called for them.
  if (fits)
    prepare_file(SLOT_DEBUG);
}

static void flush_streams()
{
  for (stream_t &s : g_log.streams)
  {
    log_lock();
    if (s)
      write_stream_flush(s);
    log_unlock();
  }
}

void set_debug_file_size_limit(size_t bytes) { __atomic_store_n(&file_size_limit, bytes, __ATOMIC_RELAXED); }

void flush_debug_file()
{
  if (g_log_inited)
    flush_streams();
}

bool try_flush_debug_file()
{
  if (!g_log_inited || !try_enter_critical_section(&g_log_lock))
    return false;
  // The lock is recursive: a thread that stopped halfway through a log line of its own gets it again here.
  const bool free = g_log_lock_depth == 0;
  if (free)
  {
    // The lock was entered without log_lock, so the depth is kept by hand; a nested call on this
    // thread then sees that the streams are in use.
    g_log_lock_depth++;
    for (stream_t s : g_log.streams)
      if (s)
        write_stream_flush(s);
    g_log_lock_depth--;
  }
  leave_critical_section(&g_log_lock);
  return free;
}

void debug_flush(bool flush_every_line)
{
  if (!g_log_inited)
    return;
  flush_streams();
  // Switching line flushing off falls back to alwaysFlush, so it stays on while
  // force_debug_flush(true) is in effect.
  g_log.flushEveryLine = flush_every_line ? true : g_log.alwaysFlush;
}

void force_debug_flush(bool always)
{
  g_log.alwaysFlush = always;
  debug_flush(always);
}

void close_debug_files()
{
  if (!g_log_inited)
    return;
  log_lock();
  for (stream_t &s : g_log.streams)
  {
    // Zeroed before closing, so a thread looking at the slot without the lock does not find a
    // closed handle.
    stream_t old = __atomic_exchange_n(&s, stream_t(0), __ATOMIC_ACQ_REL);
    if (old)
      write_stream_close(old);
  }
  // The enabled bits are untouched, so a later prepare_file can reopen the file: it is then
  // appended to, after a separator and without a second stamp.
  g_log.append = true;
  g_log.appendStage = 2;
  g_log.writeMode = "ab";
  log_unlock();
}

const char *get_log_directory() { return g_log.logDir; }
const char *get_log_filename() { return g_log.debugPath; }
const char *debug_internal::get_logging_directory() { return g_log.logDir; }
const char *debug_internal::get_logfilename_for_sending() { return g_log.debugPath; }
const char *debug_internal::get_crash_dump_file_name() { return g_log.crashDumpPath; }
const char *debug_internal::get_fatal_file_name() { return g_log.fatalPath; }

// Returns how many bytes of the log's end were copied; buf gets no terminator. The lock is held
// throughout so that a rotation cannot swap the file between the flush and the read.
int tail_debug_file(char *buf, int len)
{
  if (!buf || len <= 0 || !g_log_inited)
    return 0;
  int got = 0;
  log_lock();
  if (g_log.streams[SLOT_DEBUG] && g_log.debugPath[0] && g_log.debugPath[0] != '*')
  {
    write_stream_flush(g_log.streams[SLOT_DEBUG]);
    int fd = open(g_log.debugPath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
      off_t size = lseek(fd, 0, SEEK_END);
      off_t want = size < off_t(len) ? size : off_t(len);
      if (size >= 0 && lseek(fd, size - want, SEEK_SET) >= 0)
        while (got < want)
        {
          ssize_t r = read(fd, buf + got, size_t(want - got));
          if (r <= 0)
            break;
          got += int(r);
        }
      close(fd);
    }
  }
  log_unlock();
  return got;
}

void debug_internal::setupCrashDumpFileName()
{
  TamroDateTime t{};
  get_local_time(&t);
  // The time goes onto the end of the path a start function left, such as "-09.05.07.dmp", so each
  // call lengthens it.
  size_t n = strlen(g_log.crashDumpPath);
  snprintf(g_log.crashDumpPath + n, PATH_BUF - n, "-%02d.%02d.%02d.dmp", t.hour, t.minute, t.second);
  logmessage(LOGLEVEL_FATAL, "setupCrashDumpFileName dbgCrashDumpPath = '%s'", (const char *)g_log.crashDumpPath);
}
