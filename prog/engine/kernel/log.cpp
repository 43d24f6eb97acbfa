// Writing one log line: filtering, tags, prefix, thread banner and output to the open streams.
#include "logInternal.h"
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_dbgStr.h>
#include <perfMon/tmv_refClock.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace debug_internal
{
// Indexed by level 0 to 4. out_file copies exactly four bytes of a tag, so each needs at least
// that many.
const char *stdTags[5] = {"[F] ", "[E] ", "[W] ", "[D] ", "[R] "};
static const char console_letters[5] = {'F', 'E', 'W', 'D', 'R'};

// Constant initialization makes the context usable from constructors that run before this module's
// own.
constinit thread_local DbgCtx dbg_ctx{};
LogState g_log;
CritSecStorage g_log_lock;
int g_log_lock_depth = 0;
bool g_log_inited = false;
static bool ctx_usable = false;
static int thread_counter = 1; // the first thread other than the main one gets 2

// Context functions first, then the lock and the module itself.
static struct LogCtxInit
{
  LogCtxInit() { ctx_usable = true; }
} log_ctx_init;

static struct LogInit
{
  LogInit()
  {
    g_log.flushEveryLine = false;
    g_log.timeStamps = true;
    g_log.levelFiles = true;
    g_log.writeMode = "wb";
    clear_tag_list(g_log.allowedTags);
    clear_tag_list(g_log.ignoredTags);
    clear_tag_list(g_log.promotedTags);
    create_critical_section(&g_log_lock, "log");
    // Set last, because vlog starts working as soon as it is true and needs the lock and the
    // cleared lists.
    g_log_inited = true;
  }
} log_init;

const char *skip_path_separators(const char *f)
{
  while (f && (*f == '.' || *f == '/' || *f == '\\'))
    f++;
  return f;
}

bool is_main_thread() { return gettid() == getpid(); }

void assign_main_thread_number() { dbg_ctx.threadNo = 1; }

// -1 marks a free slot; on_log_handler turns away level -1, so a free slot never matches there.
void clear_tag_list(TagList &list)
{
  for (int i = 0; i < TAG_SLOTS; i++)
    list.tags[i] = -1;
  list.used = 0;
}

static bool tag_in(const TagList &list, int level)
{
  for (int i = 0; i < list.used; i++)
    if (list.tags[i] == level)
      return true;
  return false;
}

static bool list_active(const TagList &list) { return list.used > 0; }

// Decides whether a line is written. A non-empty allowed list decides alone and the ignored list
// is not consulted; otherwise ignored tags are dropped. A callback has the last word: above 0
// writes even a filtered line, 0 or less drops a passing one.
static bool on_log_handler(int level, const char *fmt, const void *args, int n)
{
  if (level == -1)
    return false;
  bool pass = list_active(g_log.allowedTags) ? tag_in(g_log.allowedTags, level) : !tag_in(g_log.ignoredTags, level);
  if (pass && tsg_on_promoted_log_tag && tag_in(g_log.promotedTags, level))
    tsg_on_promoted_log_tag(level, fmt, args, n);
  debug_log_callback_t cb = __atomic_load_n(&g_log.callback, __ATOMIC_ACQUIRE);
  if (cb)
    return cb(level, fmt, args, n, dbg_ctx.file, dbg_ctx.line) > 0;
  return pass;
}

// Low byte first, with zero bytes shown as spaces: 0x4241 gives 'A', 'B', ' ', ' '.
static inline char tag_char(int code, int i)
{
  char c = char((unsigned(code) >> (i * 8)) & 0xFF);
  return c ? c : ' ';
}

// A line under construction: 8 KiB on the stack, growing on the heap up to 1 MiB.
struct LineBuf
{
  static constexpr int MAX = 1 << 20;
  char stackBuf[8192];
  char *p = stackBuf;
  int cap = sizeof(stackBuf);
  int len = 0;

  ~LineBuf()
  {
    if (p != stackBuf)
      free(p);
  }
  // Doubles the capacity or takes want if larger, up to MAX: from 8192, want 9000 gives 16384 and
  // want 50000 gives 50000. On false the old buffer and its text stay valid.
  bool grow(int want)
  {
    if (cap >= MAX)
      return false;
    int ncap = cap * 2 > want ? cap * 2 : want;
    if (ncap > MAX)
      ncap = MAX;
    // The stack buffer can't go to realloc, so the first growth allocates and copies.
    char *nb = (char *)(p == stackBuf ? malloc(ncap) : realloc(p, ncap));
    G_ASSERT(nb && "newBuf");
    if (!nb)
      return false;
    if (p == stackBuf)
      memcpy(nb, stackBuf, len);
    p = nb;
    cap = ncap;
    return true;
  }
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    va_list ap;
    va_start(ap, fmt);
    int room = cap - len;
    int r = vsnprintf(p + len, room, fmt, ap);
    va_end(ap);
    if (r > 0)
      len += r < room ? r : room - 1;
  }
  // The time prefix "%3d.%02d %c%c%c%c " (and "$%02X " when `shown` > 0) written by hand: it is on every
  // line, and a printf call for it costs more than the rest of a short line's formatting.
  void addTimePrefix(int time_ms, const char tag[4], int shown)
  {
    // The code below writes without bounds checks. Its longest output is 26 characters, with 7
    // digits of seconds and 8 of thread number, plus the terminator.
    if (cap - len < 48)
    {
      if (shown > 0)
        add("%3d.%02d %c%c%c%c $%02X ", time_ms / 1000, (time_ms % 1000) / 10, tag[0], tag[1], tag[2], tag[3], shown);
      else
        add("%3d.%02d %c%c%c%c ", time_ms / 1000, (time_ms % 1000) / 10, tag[0], tag[1], tag[2], tag[3]);
      return;
    }
    char digits[12];
    int nd = 0;
    // Digits come out lowest first and are copied back in reverse, padded to three places: 5230 ms
    // gives 5 seconds and 23 hundredths. The nd test makes 0 print one digit.
    for (unsigned sec = unsigned(time_ms / 1000); nd == 0 || sec; sec /= 10)
      digits[nd++] = char('0' + sec % 10);
    for (int pad = 3 - nd; pad > 0; pad--)
      p[len++] = ' ';
    while (nd)
      p[len++] = digits[--nd];
    const int hundredths = (time_ms % 1000) / 10;
    p[len++] = '.';
    p[len++] = char('0' + hundredths / 10);
    p[len++] = char('0' + hundredths % 10);
    p[len++] = ' ';
    memcpy(p + len, tag, 4);
    len += 4;
    p[len++] = ' ';
    if (shown > 0)
    {
      p[len++] = '$';
      // nd is back at 0 here; at least two digits are made, so 10 becomes 0A.
      for (unsigned v = unsigned(shown); nd < 2 || v; v >>= 4)
        digits[nd++] = "0123456789ABCDEF"[v & 15];
      while (nd)
        p[len++] = digits[--nd];
      p[len++] = ' ';
    }
    p[len] = '\0';
  }
  void message(const char *fmt, const void *args, int n)
  {
    if (!fmt)
      return;
    int room = cap - len;
    int w = TamroSafeArg::mixed_print_fmt(p + len, room, fmt, args, n);
    // Anything shorter than the room certainly fitted; a full buffer may hold a cut text, so the
    // needed length is counted below.
    if (w < room - 1)
    {
      len += w;
      return;
    }
    int need;
    if (n >= 0)
      need = TamroSafeArg::count_len(fmt, (const TamroSafeArg *)args, n);
    else
    {
      // Counting consumes a va_list, so it runs on a copy and the original remains for the second
      // formatting.
      va_list cp;
      va_copy(cp, *(va_list *)args);
      need = vsnprintf(nullptr, 0, fmt, cp);
      va_end(cp);
      if (need < 0)
        __builtin_trap();
    }
    if (need <= w)
    {
      len += w;
      return;
    }
    // The 16 spare bytes leave room for the line end and terminator. If growing fails, w still
    // describes the cut text, which is kept.
    if (grow(len + need + 16))
      w = TamroSafeArg::mixed_print_fmt(p + len, cap - len, fmt, args, n);
    len += w;
  }
};

// Formats and writes one line to a stream slot; true when the written text ends with a line end.
static bool out_file(StreamSlot slot, const char *tag, const char *tag2, int time_ms, bool new_line,
  const char *fmt, const void *args, int n)
{
  LineBuf line;
  int shown = -1;
  int enabled = __atomic_load_n(&g_log.enabled, __ATOMIC_ACQUIRE);
  if (enabled & THREAD_IDS)
  {
    // A number is assigned on a thread's first line written with ids enabled. The first thread
    // after the main one gets 2 and shows as $01; the main thread's 0 is never printed.
    if (dbg_ctx.threadNo == 0)
    {
      if (is_main_thread())
        dbg_ctx.threadNo = 1;
      else
      {
        dbg_ctx.threadNo = __atomic_add_fetch(&thread_counter, 1, __ATOMIC_RELAXED);
        char kname[32] = "";
        const char *name = dbg_ctx.threadName;
        if (!name)
        {
          pthread_getname_np(pthread_self(), kname, sizeof(kname));
          name = kname[0] ? kname : "?";
        }
        line.add("---$%02X %s ---\n", dbg_ctx.threadNo - 1, name);
      }
    }
    shown = dbg_ctx.threadNo - 1;
  }

  int code;
  // The tag may point at a bare int with no terminator, so its four bytes are copied rather than
  // read as a string.
  memcpy(&code, tag, sizeof(code));
  char t0 = tag_char(code, 0), t1 = tag_char(code, 1), t2 = tag_char(code, 2), t3 = tag_char(code, 3);
  if (time_ms >= 0 && g_log.tsFormatter)
  {
    char ts[64];
    int w = g_log.tsFormatter(ts, sizeof(ts), long(time_ms));
    ts[w > 0 && w < int(sizeof(ts)) ? w : 0] = '\0';
    if (shown > 0)
      line.add("%s %c%c%c%c $%02X ", ts, t0, t1, t2, t3, shown);
    else
      line.add("%s %c%c%c%c ", ts, t0, t1, t2, t3);
  }
  else if (time_ms >= 0)
  {
    const char shownTag[4] = {t0, t1, t2, t3};
    line.addTimePrefix(time_ms, shownTag, shown);
  }
  else if (strncmp(tag, "[D] ", 4) != 0)
    line.add("%c%c%c%c ", t0, t1, t2, t3);
  if (tag2)
    line.add("%.4s ", tag2);
  if (dbg_ctx.file)
    line.add(". %s,%d: ", dbg_ctx.file, dbg_ctx.line);
  line.message(fmt, args, n);
  if (new_line)
  {
    // In a full buffer the last character gives way to the line end: with cap 8192, index 8190
    // gets it and 8191 the terminator.
    if (line.len < line.cap - 1)
      line.p[line.len++] = '\n';
    else
      line.p[line.cap - 2] = '\n', line.len = line.cap - 1;
  }
  line.p[line.len] = '\0';

  // Taken after formatting, and held over both outputs below so that lines written here by
  // different threads don't mix.
  log_lock();
  // Shown before the stream is taken: a line whose new file after a rotation cannot be opened still reaches
  // the console.
  if (slot == SLOT_DEBUG && current_stream(slot))
    out_debug_str(line.p);
  if (stream_t s = stream_for_line(slot, line.len))
  {
    write_stream_write(s, line.p, line.len);
    if (g_log.flushEveryLine)
      write_stream_flush(s);
  }
  log_unlock();
  return line.len > 0 && line.p[line.len - 1] == '\n';
}

static void out_console(int level, bool new_line, const char *fmt, const void *args, int n)
{
  // Static because only the main thread uses it; other threads use their own smaller stack buffer.
  static char main_buf[65533];
  char other_buf[16381];
  bool main = is_main_thread();
  char *buf = main ? main_buf : other_buf;
  int size = main ? int(sizeof(main_buf)) : int(sizeof(other_buf));
  int len = 0;
  if (level >= 0 && level <= 4 && level != LOGLEVEL_DEBUG)
    len = snprintf(buf, size, "[%c] ", console_letters[level]);
  if (fmt)
    len += TamroSafeArg::mixed_print_fmt(buf + len, size - len, fmt, args, n);
  if (new_line && len < size - 1)
    buf[len++] = '\n';
  buf[len] = '\0';
  out_debug_str(buf);
}

static void append_fatal_file(const char *fmt, const void *args, int n)
{
  if (!g_log.fatalPath[0])
    return;
  // The file may sit in a shared temporary folder: never follow a planted link, keep it private.
  int fd = open(g_log.fatalPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  LineBuf line;
  line.message(fmt, args, n);
  line.add("\n");
  ssize_t off = 0;
  // write may take only part of the data, so the rest is offered again; an error ends the loop.
  while (off < line.len)
  {
    ssize_t w = ::write(fd, line.p + off, size_t(line.len - off));
    if (w <= 0)
      break;
    off += w;
  }
  close(fd);
}

// Takes a log line through the filter, chooses its tag, and writes it to the debug stream or the
// console, then to the file of its level. The file, line and line-end settings left by
// __log_set_ctx apply to one written line and are cleared at the end.
void vlog(int level, const char *fmt, const void *args, int n)
{
  if (!g_log_inited)
    return;
  if (!on_log_handler(level, fmt, args, n))
    return;

  const char *tag, *tag2 = nullptr;
  // tag points into it after the branch ends, and each thread needs its own.
  static thread_local int tag_code;
  if (level >= 0 && level <= 4)
    tag = stdTags[level];
  else
  {
    tag_code = level;
    tag = (const char *)&tag_code;
    if (level == LOGLEVEL_D3DE)
      tag2 = stdTags[LOGLEVEL_ERR];
  }

  bool new_line = !dbg_ctx.noNewLine;
  int time_ms = (dbg_ctx.continuation || !g_log.timeStamps) ? -1 : get_time_msec();
  // A line without a line end makes the next one a continuation: cdebug_("a") then cdebug("b")
  // gives ab on one line, with no time or tag before b.
  dbg_ctx.continuation = dbg_ctx.noNewLine;

  if (!current_stream(SLOT_DEBUG))
    prepare_file(SLOT_DEBUG);
  if (current_stream(SLOT_DEBUG))
  {
    // Text that ends in its own line end finishes the line, whatever noNewLine said.
    if (out_file(SLOT_DEBUG, tag, tag2, time_ms, new_line, fmt, args, n))
      dbg_ctx.continuation = false;
  }
  else
    out_console(level, new_line, fmt, args, n);

  if (g_log.levelFiles)
  {
    // Errors and warnings go to their own files as well as the usual output; fatal text is
    // appended to the fatal file without tag or time.
    StreamSlot slot = level == LOGLEVEL_ERR ? SLOT_ERR : level == LOGLEVEL_WARN ? SLOT_WARN : SLOT_DEBUG;
    if (slot != SLOT_DEBUG)
    {
      if (!current_stream(slot))
        prepare_file(slot);
      if (current_stream(slot))
        out_file(slot, tag, tag2, time_ms, new_line, fmt, args, n);
    }
    else if (level == LOGLEVEL_FATAL)
      append_fatal_file(fmt, args, n);
  }
  dbg_ctx.file = nullptr;
  dbg_ctx.noNewLine = false;
}
} // namespace debug_internal

using namespace debug_internal;

void (*tsg_on_promoted_log_tag)(int tag, const char *fmt, const void *args, int n) = nullptr;

void logmessage_fmt(int level, const char *fmt, const TamroSafeArg *args, int n) { vlog(level, fmt, args, n); }

void cvlogmessage(int level, const char *fmt, va_list ap)
{
  va_list cp;
  va_copy(cp, ap);
  vlog(level, fmt, &cp, -1);
  va_end(cp);
}

void cdebug(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vlog(LOGLEVEL_DEBUG, fmt, &ap, -1);
  va_end(ap);
}

void cdebug_(const char *fmt, ...)
{
  // Before the log starts vlog returns early and would leave the flag set for a later line.
  if (g_log_inited)
    dbg_ctx.noNewLine = true;
  va_list ap;
  va_start(ap, fmt);
  vlog(LOGLEVEL_DEBUG, fmt, &ap, -1);
  va_end(ap);
}

void __debug_cp(const char *file, int line) { logdbg("cp: %s,%d", skip_path_separators(file), line); }

void __log_set_ctx(const char *file, int line, int, bool new_line)
{
  if (!ctx_usable)
    return;
  dbg_ctx.file = skip_path_separators(file);
  dbg_ctx.line = line;
  dbg_ctx.noNewLine = !new_line;
}
void __log_set_ctx_ln(bool new_line)
{
  if (ctx_usable)
    dbg_ctx.noNewLine = !new_line;
}
void __log_set_ctx_hash(unsigned hash) { dbg_ctx.hash = hash; }
unsigned __log_get_ctx_hash() { return dbg_ctx.hash; }

// Keeps the pointer, so the name must stay valid; it is read when the thread's banner is written.
void debug_set_thread_name(const char *name) { dbg_ctx.threadName = name; }

void debug_enable_thread_ids(bool enable)
{
  if (enable)
    __atomic_or_fetch(&g_log.enabled, int(THREAD_IDS), __ATOMIC_ACQ_REL);
  else
    __atomic_and_fetch(&g_log.enabled, ~int(THREAD_IDS), __ATOMIC_ACQ_REL);
}

static void setup_tag_list(TagList &list, const std::span<const int> *tags)
{
  if (!tags || tags->empty())
  {
    clear_tag_list(list);
    return;
  }
  size_t n = tags->size() < size_t(TAG_SLOTS) ? tags->size() : size_t(TAG_SLOTS);
  for (size_t i = 0; i < n; i++)
    list.tags[i] = (*tags)[i];
  // Slots past the new tags keep what an earlier, longer list left there.
  int used = 0;
  // used reaches past the last filled slot, so gaps are included: 9, -1, 7 gives 3.
  for (int i = 0; i < TAG_SLOTS; i++)
    if (list.tags[i] != -1)
      used = i + 1;
  list.used = used;
}

void debug_setup_tags(const std::span<const int> *allowed, const std::span<const int> *ignored,
  const std::span<const int> *promoted)
{
  setup_tag_list(g_log.allowedTags, allowed);
  setup_tag_list(g_log.ignoredTags, ignored);
  setup_tag_list(g_log.promotedTags, promoted);
}

debug_log_callback_t debug_set_log_callback(debug_log_callback_t cb)
{
  return __atomic_exchange_n(&g_log.callback, cb, __ATOMIC_ACQ_REL);
}

void debug_allow_level_files(bool allow) { g_log.levelFiles = allow; }
void debug_override_log_timestamp_format(debug_log_timestamp_formatter_t formatter) { g_log.tsFormatter = formatter; }

static int hhmmss_start_ms = 0, hhmmss_start_sec = 0, hhmmss_precision = 0;

static int hhmmss_timestamp_cb(char *buf, int size, long time_ms)
{
  // With a start at 10:00:00 and 500 ms, a time of 2750 is 2250 ms later, 10:00:02; precision 2
  // turns the remaining 250 into 25.
  long ms = long(hhmmss_start_sec) * 1000 + (time_ms - hhmmss_start_ms);
  long sec = ms / 1000;
  int h = int((sec / 3600) % 24), m = int((sec / 60) % 60), s = int(sec % 60);
  int rem = int(ms % 1000);
  int w;
  if (hhmmss_precision == 0)
    w = snprintf(buf, size_t(size), "%2d:%02d:%02d", h, m, s);
  else
  {
    static const int div[4] = {1, 100, 10, 1};
    w = snprintf(buf, size_t(size), "%2d:%02d:%02d.%0*d", h, m, s, hhmmss_precision, rem / div[hhmmss_precision]);
  }
  return (w > 0 && w < size) ? w : 0;
}

void debug_enable_timestamps(bool enable, bool hhmmss, int precision)
{
  g_log.timeStamps = enable;
  // 0 means whole seconds; other values are held to 1 to 3, which also keeps the index into div in
  // range.
  if (precision != 0)
    precision = precision < 1 ? 1 : precision > 3 ? 3 : precision;
  if (hhmmss)
  {
    // The recorded reading must be of the started clock, or every stamp is off by the clock's old origin.
    measure_cpu_freq(nullptr);
    hhmmss_start_ms = get_time_msec();
    time_t now = time(nullptr);
    tm lt;
    localtime_r(&now, &lt);
    hhmmss_start_sec = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
    hhmmss_precision = precision;
    g_log.tsFormatter = &hhmmss_timestamp_cb;
  }
}
