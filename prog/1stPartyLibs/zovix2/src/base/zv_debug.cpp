/*
 * Formats log text and hands it to up to two sinks, a redirect and an external one, each with its
 * own switch for line ends. Plain lines are formatted first and sent under the log's lock; tabular
 * text and filtered JSON take the lock and go through a block writer that cuts them into pieces.
 * Both of these blank control and non-ASCII bytes and stop after about one block of output.
 * Replacing a sink takes the same lock, so a sink does not change in the middle of a message.
 */
#include <zovix2/zv_debug.h>
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_types.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <util/tmv_cLocale.h>

std::atomic<bool> ZvDebug::appendNewLine{true};
std::atomic<bool> ZvDebug::appendNewLineExternal{true};
std::atomic<bool> ZvDebug::debugThreads{false};
// Both sinks are read and replaced under debug_lock; null means no output there.
ZvDebug::Sink ZvDebug::redirectDbg = nullptr;
ZvDebug::Sink ZvDebug::extDbg = nullptr;

namespace
{
// Serves both as the writer's buffer size and as the limit on how much outTab and outFilteredJson
// print.
constexpr unsigned BLOCK = 1024;

// The log's lock is built on first use by whichever thread logs first and is never destroyed, so that
// threads still logging while the process exits find it intact.
std::atomic<bool> lock_spin{false};
std::atomic<bool> lock_ready{false};
alignas(ZvCriticalSection) unsigned char lock_storage[sizeof(ZvCriticalSection)];

// The acquire load pairs with the release store below, so a thread that sees the flag set also
// sees the finished lock. After the first use this load is the only cost.
ZvCriticalSection &debug_lock()
{
  if (!lock_ready.load(std::memory_order_acquire))
  {
    while (lock_spin.exchange(true, std::memory_order_acquire))
      sched_yield();
    // Looked at again because another thread may have built the lock while this one was spinning;
    // a second construction would wipe a mutex already in use.
    if (!lock_ready.load(std::memory_order_relaxed))
    {
      new (lock_storage) ZvCriticalSection;
      lock_ready.store(true, std::memory_order_release);
    }
    lock_spin.store(false, std::memory_order_release);
  }
  return *reinterpret_cast<ZvCriticalSection *>(lock_storage);
}

struct DebugLockGuard
{
  DebugLockGuard() : cs(debug_lock()) { cs.lock(); }
  ~DebugLockGuard() { cs.unlock(); }
  ZvCriticalSection &cs;
};

// Works byte by byte, so a two-byte UTF-8 letter turns into two spaces. Tabs and carriage returns
// are blanked too.
char blank_control(char c, bool keepLineFeed)
{
  unsigned char u = (unsigned char)c;
  if (keepLineFeed && u == 0x0A)
    return c;
  return (u < 0x20 || u >= 0x80) ? ' ' : c;
}
} // namespace

// Block output shared by outTab and outFilteredJson: full pieces go out without a line end, the final
// piece once to each sink, followed by a line end in the same call when that sink wants one.
class ZvDebugBlockWriter
{
public:
  ZvDebugBlockWriter(ZvDebug::Sink r, ZvDebug::Sink e) : redirect(r), ext(e) {}

  void put(char c)
  {
    if (used == BLOCK)
      flush();
    buf[used++] = c;
  }
  void put(const char *s, unsigned n)
  {
    if (used + n > BLOCK)
      flush();
    if (n > BLOCK)
    {
      // Too long for the buffer, and it needs its own null terminator. The check above has already
      // flushed the earlier text, so the order is kept.
      zv::string piece(s, n);
      send(piece.c_str());
      return;
    }
    memcpy(buf + used, s, n);
    used += n;
  }
  void flush()
  {
    buf[used] = 0;
    send(buf);
    used = 0;
  }
  void finish()
  {
    const unsigned n = used;
    if (redirect)
      sendFinal(redirect, n, ZvDebug::appendNewLine);
    if (ext)
      sendFinal(ext, n, ZvDebug::appendNewLineExternal);
    used = 0;
  }
  unsigned size() const { return used; }

private:
  void send(const char *s)
  {
    if (redirect)
      redirect(s);
    if (ext)
      ext(s);
  }
  void sendFinal(ZvDebug::Sink sink, unsigned n, bool newLine)
  {
    // Each sink gets its own ending on the same buffer: the null byte lands after the line feed,
    // or on top of it when no line end is wanted.
    buf[n] = '\n';
    buf[n + (newLine ? 1 : 0)] = 0;
    sink(buf);
  }

  ZvDebug::Sink redirect, ext;
  // The two extra bytes hold the line feed and the terminator when finish meets a full block.
  char buf[BLOCK + 2];
  unsigned used = 0;
};

void ZvDebug::out(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  outVaList(fmt, args);
  va_end(args);
}

void ZvDebug::outVaList(const char *fmt, va_list args)
{
  if (!fmt)
    return;
  // Numbers are written with a dot whatever the process locale.
  CLocaleScope cLocale;
  // A line that fits the stack buffer goes out from there; only longer ones take the heap.
  char small[512];
  const int prefixLen =
    debugThreads ? snprintf(small, sizeof(small), "[Thread %x] ", unsigned(uint64_t(pthread_self()))) : 0;
  // The first formatting pass consumes a va_list, and args must stay fresh for the second pass
  // into the heap string.
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(small + prefixLen, sizeof(small) - size_t(prefixLen), fmt, copy);
  va_end(copy);
  if (n <= 0)
    return;
  zv::string line;
  const char *text = small;
  // Without a prefix the buffer holds 511 characters and the null byte, so a length of 511 stays
  // here and 512 is formatted again on the heap.
  if (size_t(n) >= sizeof(small) - size_t(prefixLen))
  {
    line.assign(small, size_t(prefixLen));
    line.resize(size_t(prefixLen) + size_t(n));
    vsnprintf(line.data() + prefixLen, size_t(n) + 1, fmt, args);
    text = line.c_str();
  }

  // Taken after formatting, and held so that no other thread's text comes between a line and its
  // line end.
  DebugLockGuard guard;
  if (redirectDbg)
  {
    redirectDbg(text);
    if (appendNewLine)
      redirectDbg("\n");
  }
  if (extDbg)
  {
    extDbg(text);
    if (appendNewLineExternal)
      extDbg("\n");
  }
}

void ZvDebug::outTab(const char *text, unsigned len)
{
  if (!len || !text)
    return;
  DebugLockGuard guard;
  ZvDebugBlockWriter w(redirectDbg, extDbg);
  // Text beyond the first 1024 bytes is dropped.
  const unsigned n = len < BLOCK ? len : BLOCK;
  for (unsigned i = 0; i < n; i++)
    w.put(blank_control(text[i], true));
  // A full block goes out by itself; finish then sends only the line end, or an empty string.
  if (w.size() == BLOCK)
    w.flush();
  w.finish();
}

namespace
{
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// At text[i] == '"': whether the member named `name` with a string value starts here; v is the index just
// after the value's opening quote.
bool match_member(const char *text, unsigned len, unsigned i, const char *name, unsigned &v)
{
  const size_t nl = strlen(name);
  size_t j = size_t(i) + 1;
  if (j + nl > len || memcmp(text + j, name, nl) != 0)
    return false;
  j += nl;
  if (j >= len || text[j] != '"')
    return false;
  j++;
  while (j < len && is_json_space(text[j]))
    j++;
  if (j >= len || text[j] != ':')
    return false;
  j++;
  while (j < len && is_json_space(text[j]))
    j++;
  if (j >= len || text[j] != '"')
    return false;
  // May equal len when the text breaks off right after the quote, so the caller checks before
  // reading there.
  v = unsigned(j + 1);
  return true;
}
} // namespace

// Hides the values of the named string members: a divisor of 1 or less replaces the value by its
// length, a larger one stars out its end. Without filters the text goes to outTab, which keeps
// line feeds, whereas they are blanked here.
void ZvDebug::outFilteredJson(const char *text, unsigned len, const JsonFilter *filters, unsigned count)
{
  if (!len || !text)
    return;
  if (!count || !filters)
  {
    outTab(text, len);
    return;
  }
  DebugLockGuard guard;
  ZvDebugBlockWriter w(redirectDbg, extDbg);
  unsigned maskFirst = 1, maskLast = 0; // empty range
  unsigned emitted = 0;
  unsigned i = 0;
  while (i < len && emitted < BLOCK)
  {
    // The length is tested first because len - 5 is unsigned and would wrap on shorter text.
    if (text[i] == '"' && len > 5 && i < len - 5)
    {
      bool replaced = false;
      for (unsigned f = 0; f < count; f++)
      {
        const char *name = filters[f].name;
        unsigned v = 0;
        if (!name || !*name || !match_member(text, len, i, name, v))
          continue;
        const void *close = v < len ? memchr(text + v, '"', len - v) : nullptr;
        // Text cut off inside a value has no closing quote; the value then runs to the end.
        const unsigned n = close ? unsigned((const char *)close - (text + v)) : len - v;
        if (filters[f].divisor <= 1)
        {
          // For "token":"abcde" v is 9 and n is 5, so "token":[5 bytes] is written and i moves to
          // 15, just past the closing quote.
          char tail[32];
          snprintf(tail, sizeof(tail), "\":[%u bytes]", n);
          const zv::string piece = zv::string("\"") + name + tail;
          w.put(piece.data(), unsigned(piece.size()));
          emitted += unsigned(piece.size());
          i = v + n + 1;
          replaced = true;
        }
        else
        {
          // Only the range is set here; the copy below applies it as i reaches it. With n 9 and
          // divisor 4, the first 2 + 1 characters stay readable and the other 6 become stars.
          const unsigned d = unsigned(filters[f].divisor);
          maskFirst = v + n / d + (n % 2);
          maskLast = v + n - 1;
          if (n == 0)
            maskFirst = 1, maskLast = 0;
        }
        break;
      }
      if (replaced)
        continue;
    }
    const char c = (i >= maskFirst && i <= maskLast) ? '*' : blank_control(text[i], false);
    w.put(c);
    emitted++;
    i++;
  }
  w.finish();
}

// Returns the previous sink so that a caller can put it back.
ZvDebug::Sink ZvDebug::redirectDebug(Sink fn)
{
  DebugLockGuard guard;
  Sink prev = redirectDbg;
  redirectDbg = fn;
  return prev;
}

ZvDebug::Sink ZvDebug::setExternalDebug(Sink fn)
{
  DebugLockGuard guard;
  Sink prev = extDbg;
  extDbg = fn;
  return prev;
}
