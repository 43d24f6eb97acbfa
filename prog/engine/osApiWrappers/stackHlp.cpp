/*
 * Captures the calling thread's stack with backtrace() and turns addresses into text with
 * dladdr(). Captured arrays carry an end marker when they are not full, and the formatter stops at
 * the marker or at the given count, whichever comes first. Text goes through a bounded writer, so
 * a short buffer gives cut but terminated output. Separately, a replaceable callback can supply
 * extended captures, with a generation number that tells when it was changed.
 */
#include <osApiWrappers/tmv_stackHlp.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int g_in_backtrace = 0;

static int walk(void **frames, int max)
{
  // A counter and not a flag, since several threads can be inside backtrace() at once.
  __atomic_add_fetch(&g_in_backtrace, 1, __ATOMIC_SEQ_CST);
  int n = backtrace(frames, max);
  __atomic_sub_fetch(&g_in_backtrace, 1, __ATOMIC_SEQ_CST);
  return n < 0 ? 0 : n;
}

unsigned stackhlp_fill_stack(void **stack, unsigned capacity, int skip)
{
  if (!stack || capacity == 0)
    return 0;
  unsigned count;
  if (skip > 0)
  {
    // Skipped frames need room too, so the walk goes to a local array first. With capacity 32 and
    // skip 2 it asks for 34; if 20 come back, 18 are copied.
    void *local[96];
    unsigned want = capacity + unsigned(skip);
    if (want > 96)
      want = 96;
    int n = walk(local, int(want));
    count = n > skip ? unsigned(n - skip) : 0;
    if (count > capacity)
      count = capacity;
    memcpy(stack, local + skip, count * sizeof(void *));
  }
  else
    count = unsigned(walk(stack, int(capacity)));
  // A full array gets no marker, so readers must also respect the returned count.
  if (count < capacity)
    stack[count] = STACKHLP_END_MARKER;
  return count;
}

unsigned stackhlp_fill_stack_exact(void **stack, unsigned capacity, const void *)
{
  if (stack && capacity)
    stack[0] = STACKHLP_END_MARKER;
  return 0;
}

void *stackhlp_get_bp() { return nullptr; }
bool can_unwind_callstack_for_other_thread() { return false; }
// Gives 0 without touching the buffer: no end marker is written here.
unsigned get_thread_handle_callstack(intptr_t, void **, unsigned) { return 0; }
intptr_t sampling_open_thread(intptr_t) { return 0; }
void sampling_close_thread(intptr_t) {}
bool stackhlp_enum_modules(bool (*)(const char *, size_t, size_t)) { return false; }
void dump_all_thread_callstacks() {}

// Appends to a bounded text; every piece is cut to the room left.
struct TextOut
{
  char *out;
  int size;
  int len = 0;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    if (len >= size - 1)
      return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out + len, size_t(size - len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the uncut length, so len is clamped to the terminator's position: size 16,
    // len 10 and a 20-character piece give 15, not 30.
    if (n > 0)
      len = len + n < size - 1 ? len + n : size - 1;
  }
};

static void describe_address(TextOut &t, const void *addr)
{
  Dl_info info;
  if (!dladdr(addr, &info) || !info.dli_fbase)
  {
    t.add("?");
    return;
  }
  const char *mod = info.dli_fname;
  if (mod && *mod)
  {
    const char *slash = strrchr(mod, '/');
    mod = slash ? slash + 1 : mod;
  }
  else
    mod = "?";
  // The offset from the module's load base stays the same between runs, while the absolute address
  // can move.
  t.add("%s!%p", mod, (void *)((const char *)addr - (const char *)info.dli_fbase));
  if (info.dli_sname)
  {
    int status = 0;
    char *dem = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    // Names that do not demangle, such as those of plain C functions, are printed as they are.
    t.add(" %s", (status == 0 && dem) ? dem : info.dli_sname);
    // The demangled text is allocated with malloc; on failure this is free(nullptr), which does
    // nothing.
    free(dem);
    if (info.dli_saddr)
      t.add(" +%p", (void *)((const char *)addr - (const char *)info.dli_saddr));
  }
}

const char *stackhlp_get_call_stack(char *out, int size, const void *const *stack, unsigned count)
{
  if (!out || size <= 0)
    return out;
  out[0] = '\0';
  TextOut t{out, size};
  if (!stack)
  {
    t.add("n/a");
    return out;
  }
  // Counted ahead of printing because the header line states the number of frames.
  unsigned frames = 0;
  while (frames < count && stack[frames] != STACKHLP_END_MARKER)
    frames++;
  t.add("Call stack (%d frames):\n", int(frames));
  for (unsigned i = 0; i < frames; i++)
  {
    t.add(" %p ", stack[i]);
    describe_address(t, stack[i]);
    t.add("\n");
  }
  return out;
}

const char *stackhlp_get_call_stack(char *out, int size, uintptr_t address)
{
  if (!out || size <= 0)
    return out;
  out[0] = '\0';
  TextOut t{out, size};
  describe_address(t, (const void *)address);
  return out;
}

bool stackhlp_get_symbol(void *address, unsigned &line, char *file, size_t file_size, char *name, size_t name_size)
{
  // No line lookup is done: line stays 0 and file stays empty even when the result is true, which
  // means just that a symbol name was found.
  line = 0;
  if (file && file_size)
    file[0] = '\0';
  if (name && name_size)
    name[0] = '\0';
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_sname)
    return false;
  if (name && name_size)
  {
    int status = 0;
    char *dem = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    snprintf(name, name_size, "%s", (status == 0 && dem) ? dem : info.dli_sname);
    free(dem);
  }
  return true;
}

namespace stackhelp::ext
{
static CallStackCaptureContext capture_ctx;
static uint64_t capture_generation = 0;

CallStackCaptureContext set_extended_call_stack_capture_context(CaptureCallback callback, void *context)
{
  CallStackCaptureContext prev = capture_ctx;
  capture_ctx = {callback, context};
  // Grows on each call, even when the same callback is set again. The returned previous context
  // lets a caller restore it later.
  capture_generation++;
  return prev;
}

CallStackResult capture_extended_call_stack(CallStackCaptureRecord *buffer, unsigned capacity)
{
  if (!capture_ctx.callback)
    return {};
  return capture_ctx.callback(buffer, capacity, capture_ctx.context);
}

uint64_t get_extended_call_stack_generation() { return capture_generation; }
} // namespace stackhelp::ext
