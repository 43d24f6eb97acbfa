/*
 * Builds a minidump of one thread in a preallocated buffer and writes it to a descriptor in one
 * go. MinidumpWriter::reserve() must succeed first: it maps the buffers and gathers the system
 * facts, so that write() only has to fill memory. write() reads the memory map once and uses that
 * text to find the stack, to list the modules and as a stream of its own. Out hands out offsets in
 * the buffer and remembers an overflow, which is checked before the directory and header are
 * filled in.
 */
#include "minidumpWriter.h"
#include "procMaps.h"
#include <util/tmv_unicode.h>
#include <cpuid.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace crashdump
{
namespace
{
constexpr size_t FIXED_PART = 64 << 10; // header, directory, system info, context, thread, exception, lists
constexpr size_t RED_ZONE = 128;        // below the stack pointer, still the thread's
// How far below a readable region the stack pointer may stand and still be taken as an overflow of
// that region.
constexpr uint64_t GUARD_REACH = 64 << 10;

// The dump being built: streams are appended at aligned offsets; nothing past the capacity is written.
class Out
{
public:
  Out(uint8_t *base, size_t cap) : base(base), cap(cap) {}
  uint32_t reserve(size_t n, size_t align = 8)
  {
    // Rounds up to the alignment, which must be a power of two: pos 10 with align 8 gives 17 & ~7
    // = 16.
    const size_t at = (pos + align - 1) & ~(align - 1);
    if (at + n > cap)
    {
      // The flag stays set, so later put() and at() calls write nothing and the caller can check
      // once at the end. The 0 returned is not a usable offset.
      full = true;
      return 0;
    }
    // Clears the padding too, and whatever an earlier dump left, as the buffer is used again by
    // each write().
    memset(base + pos, 0, at + n - pos);
    pos = at + n;
    return uint32_t(at);
  }
  template <typename T>
  uint32_t put(const T &v, size_t align = 8)
  {
    const uint32_t rva = reserve(sizeof(T), align);
    if (!full)
      memcpy(base + rva, &v, sizeof(T));
    return rva;
  }
  // Fills in a record whose place was reserved earlier, once its contents are known.
  template <typename T>
  void at(uint32_t rva, const T &v)
  {
    if (!full)
      memcpy(base + rva, &v, sizeof(T));
  }
  // Unchecked: test overflowed() before writing through it.
  uint8_t *ptr(uint32_t rva) { return base + rva; }
  // A MINIDUMP_STRING: its length in bytes, the units, a zero unit.
  uint32_t putString(const uint16_t *units, uint32_t n)
  {
    // The zero unit is left by reserve()'s clearing and is not part of the stored length: three
    // units take 4 + 8 = 12 bytes and store 6.
    const uint32_t rva = reserve(4 + 2 * (size_t(n) + 1), 4);
    if (!full)
    {
      const uint32_t bytes = 2 * n;
      memcpy(base + rva, &bytes, 4);
      memcpy(base + rva + 4, units, 2 * size_t(n));
    }
    return rva;
  }
  size_t size() const { return pos; }
  bool overflowed() const { return full; }

private:
  uint8_t *base;
  size_t cap;
  size_t pos = 0;
  bool full = false;
};

// The stack below the current frames holds whatever the sanitizers poisoned: it is copied without their checks.
__attribute__((no_sanitize("address"))) void copy_raw(uint8_t *dst, const uint8_t *src, size_t n)
{
  // The volatile read keeps the compiler from turning the loop into a memcpy call, which the
  // sanitizers would check.
  for (size_t i = 0; i < n; i++)
    dst[i] = ((const volatile uint8_t *)src)[i];
}

struct Range
{
  uint64_t start = 0, len = 0;
};

// The readable region that holds the stack pointer; after an overflow the pointer stands in the guard below the
// stack, so the nearest readable region above it within reach counts instead.
Range find_stack(const char *maps, size_t mapsLen, uint64_t sp)
{
  MapsParser parser(maps, mapsLen);
  MapsRegion r, best;
  bool found = false;
  while (parser.next(r))
  {
    if (!r.readable)
      continue;
    if (sp >= r.start && sp < r.end)
    {
      best = r;
      found = true;
      break;
    }
    // With sp at 0x7000 and a region starting at 0x8000 the gap is 0x1000, within reach. The
    // search goes on, since a later region may contain sp itself.
    if (r.start > sp && r.start - sp <= GUARD_REACH && (!found || r.start < best.start))
    {
      best = r;
      found = true;
    }
  }
  Range range;
  if (!found)
    return range;
  range.start = sp >= RED_ZONE ? sp - RED_ZONE : 0;
  // Keeps the copy inside readable memory. After an overflow sp lies below the region, so the
  // range begins at the region's start.
  if (range.start < best.start)
    range.start = best.start;
  range.len = best.end - range.start;
  // Cuts the high end: the bytes nearest the stack pointer, with the newest frames, are kept.
  if (range.len > MinidumpWriter::MAX_STACK)
    range.len = MinidumpWriter::MAX_STACK;
  return range;
}

// Walks the map's files with an executable mapping, one call of `f(start, end, path, len)` per file.
template <typename F>
void for_each_module(const char *maps, size_t mapsLen, F f)
{
  MapsParser parser(maps, mapsLen);
  MapsRegion r, group;
  bool exec = false;
  auto flush = [&] {
    if (group.path && exec)
      f(group.start, group.end, group.path, group.pathLen);
  };
  while (parser.next(r))
  {
    // Regions without a path do not end the group, so a file whose mappings have an anonymous gap
    // between them still counts as one module.
    if (!r.path)
      continue;
    if (group.path && r.pathLen == group.pathLen && memcmp(r.path, group.path, r.pathLen) == 0)
    {
      // The group grows over the file's successive mappings, and one executable mapping among them
      // is enough to report it.
      group.end = r.end;
      exec = exec || r.executable;
      continue;
    }
    flush();
    group = r;
    exec = r.executable;
  }
  // The last group has no following path to close it.
  flush();
}

uint32_t utf16_name(const char *path, size_t len, uint16_t *units, size_t max)
{
  const uint8_t *s = (const uint8_t *)path;
  uint16_t *t = units;
  cvt_UTF8toUTF16(&s, s + len, &t, units + max, CVT_LENIENT);
  return uint32_t(t - units);
}

// "6.1.0-18-amd64": 6, 1, 0.
void kernel_version(const char *release, uint32_t *parts, int count)
{
  // Stops at the first part not followed by a dot; the remaining parts keep the caller's values.
  // "5.10-rc1" sets 5 and 10 and leaves the third alone.
  for (int i = 0; i < count; i++)
  {
    uint32_t v = 0;
    while (*release >= '0' && *release <= '9')
      v = v * 10 + uint32_t(*release++ - '0');
    parts[i] = v;
    if (*release != '.')
      break;
    release++;
  }
}
} // namespace

void fill_context(const ucontext_t &uc, MDRawContextAMD64 &c)
{
  memset(&c, 0, sizeof(c));
  c.context_flags = MD_CONTEXT_AMD64_FULL;
  const greg_t *g = uc.uc_mcontext.gregs;
  c.rax = uint64_t(g[REG_RAX]);
  c.rcx = uint64_t(g[REG_RCX]);
  c.rdx = uint64_t(g[REG_RDX]);
  c.rbx = uint64_t(g[REG_RBX]);
  c.rsp = uint64_t(g[REG_RSP]);
  c.rbp = uint64_t(g[REG_RBP]);
  c.rsi = uint64_t(g[REG_RSI]);
  c.rdi = uint64_t(g[REG_RDI]);
  c.r8 = uint64_t(g[REG_R8]);
  c.r9 = uint64_t(g[REG_R9]);
  c.r10 = uint64_t(g[REG_R10]);
  c.r11 = uint64_t(g[REG_R11]);
  c.r12 = uint64_t(g[REG_R12]);
  c.r13 = uint64_t(g[REG_R13]);
  c.r14 = uint64_t(g[REG_R14]);
  c.r15 = uint64_t(g[REG_R15]);
  c.rip = uint64_t(g[REG_RIP]);
  c.eflags = uint32_t(g[REG_EFL]);
  const uint64_t seg = uint64_t(g[REG_CSGSFS]); // cs, gs, fs and (on newer kernels) ss, 16 bits each
  c.cs = uint16_t(seg);
  c.gs = uint16_t(seg >> 16);
  c.fs = uint16_t(seg >> 32);
  c.ss = uint16_t(seg >> 48);
  // Without a floating-point state the fields stay zero from the memset.
  if (const _libc_fpstate *fp = uc.uc_mcontext.fpregs)
  {
    static_assert(sizeof(*fp) == sizeof(c.flt_save));
    memcpy(c.flt_save, fp, sizeof(c.flt_save));
    c.mx_csr = fp->mxcsr;
  }
}

bool MinidumpWriter::reserve()
{
  if (out)
    return true;
  // Worst case per module: its record, the name's 4-byte length, the longest name with its zero
  // unit, and 8 bytes for alignment.
  const size_t modules = MAX_MODULES * (sizeof(MDRawModule) + 4 + 2 * (MAX_MODULE_NAME + 1) + 8);
  outCap = FIXED_PART + MAX_STACK + modules + MAX_MAPS;
  void *o = mmap(nullptr, outCap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  void *m = mmap(nullptr, MAX_MAPS, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (o == MAP_FAILED || m == MAP_FAILED)
  {
    if (o != MAP_FAILED)
      munmap(o, outCap);
    if (m != MAP_FAILED)
      munmap(m, MAX_MAPS);
    return false;
  }
  out = (uint8_t *)o;
  maps = (char *)m;

  MDRawSystemInfo &info = facts.info;
  memset(&facts, 0, sizeof(facts));
  info.processor_architecture = MD_CPU_ARCHITECTURE_AMD64;
  info.platform_id = MD_OS_LINUX;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // The field is one byte, and sysconf() gives -1 on failure, so the count is clamped to 1..255.
  info.number_of_processors = uint8_t(cpus < 1 ? 1 : cpus > 255 ? 255 : cpus);
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d))
  {
    // CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX.
    info.cpu.vendor_id[0] = b;
    info.cpu.vendor_id[1] = d;
    info.cpu.vendor_id[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d))
  {
    info.cpu.version_information = a;
    info.cpu.feature_information = d;
    // The extended fields are added for large families: 0xA20F10 gives family 0xf + 0xa = 25,
    // model 0x21 and stepping 0, so the revision is 0x2100.
    unsigned family = (a >> 8) & 0xf, model = (a >> 4) & 0xf;
    if (family == 0xf)
      family += (a >> 20) & 0xff;
    if (family >= 6)
      model |= ((a >> 16) & 0xf) << 4;
    info.processor_level = uint16_t(family);
    info.processor_revision = uint16_t(model << 8 | (a & 0xf));
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d))
    info.cpu.amd_extended_cpu_features = d;
  struct utsname u;
  if (uname(&u) == 0)
  {
    uint32_t v[3] = {0, 0, 0};
    kernel_version(u.release, v, 3);
    info.major_version = v[0];
    info.minor_version = v[1];
    info.build_number = v[2];
    char csd[sizeof(u) + 8];
    snprintf(csd, sizeof(csd), "%s %s %s %s", u.sysname, u.release, u.version, u.machine);
    // The count is capped at 255 units, one less than the array holds.
    facts.csdUnits = utf16_name(csd, strlen(csd), facts.csd, sizeof(facts.csd) / 2 - 1);
  }
  return true;
}

void MinidumpWriter::release()
{
  if (out)
    munmap(out, outCap);
  if (maps)
    munmap(maps, MAX_MAPS);
  // Null pointers make ready() false and a second release() harmless.
  out = nullptr;
  maps = nullptr;
}

bool MinidumpWriter::write(int fd, const DumpThread &thread, const MDRawAssertionInfo *assertion)
{
  if (!out)
    return false;
  const size_t mapsLen = read_proc_maps(maps, MAX_MAPS);
  Out o(out, outCap);
  // Must equal the number of stream() calls below, because the directory is reserved before the
  // streams are; dir has room for the larger case.
  const uint32_t streamCount = assertion ? 7 : 6;
  // Reserved first so that the header lands at offset 0; its contents are written last.
  o.reserve(sizeof(MDRawHeader));
  const uint32_t dirRva = o.reserve(sizeof(MDRawDirectory) * streamCount, 4);
  MDRawDirectory dir[7];
  uint32_t n = 0;
  auto stream = [&](uint32_t type, uint32_t rva, size_t size) { dir[n++] = {type, {uint32_t(size), rva}}; };

  MDRawSystemInfo info = facts.info;
  // Reserved before its text so that the text's offset can be put into the record, which at() then
  // stores.
  const uint32_t infoRva = o.reserve(sizeof(info), 4);
  info.csd_version_rva = o.putString(facts.csd, facts.csdUnits);
  o.at(infoRva, info);
  stream(MD_SYSTEM_INFO_STREAM, infoRva, sizeof(info));

  // Stored once; the exception and the thread record both point to it.
  const uint32_t contextRva = o.put(thread.context, 16);
  const MDLocationDescriptor context{uint32_t(sizeof(thread.context)), contextRva};

  MDRawExceptionStream ex{};
  ex.thread_id = thread.tid;
  ex.exception_record.exception_code = thread.signal;
  ex.exception_record.exception_flags = thread.code;
  ex.exception_record.exception_address = thread.address;
  ex.thread_context = context;
  stream(MD_EXCEPTION_STREAM, o.put(ex, 4), sizeof(ex));

  // When no region fits, the range is empty and the dump goes on without stack bytes.
  const Range stack = find_stack(maps, mapsLen, thread.context.rsp);
  const uint32_t stackRva = o.reserve(size_t(stack.len), 16);
  if (!o.overflowed())
    copy_raw(o.ptr(stackRva), (const uint8_t *)uintptr_t(stack.start), size_t(stack.len));
  const MDMemoryDescriptor stackMem{stack.start, {uint32_t(stack.len), stackRva}};

  MDRawThread th{};
  th.thread_id = thread.tid;
  th.stack = stackMem;
  th.thread_context = context;
  const uint32_t one = 1;
  const uint32_t threadsRva = o.put(one, 4);
  o.put(th, 4);
  stream(MD_THREAD_LIST_STREAM, threadsRva, 4 + sizeof(th));
  // The memory list refers to the stack bytes already copied for the thread.
  const uint32_t memoryRva = o.put(one, 4);
  o.put(stackMem, 4);
  stream(MD_MEMORY_LIST_STREAM, memoryRva, 4 + sizeof(stackMem));

  uint32_t modules = 0;
  // A first pass counts the modules, because their records must lie in one array; the second pass
  // appends the names after it.
  for_each_module(maps, mapsLen, [&](uint64_t, uint64_t, const char *, size_t) { modules++; });
  if (modules > MAX_MODULES)
    modules = MAX_MODULES;
  const uint32_t modulesRva = o.put(modules, 4);
  const uint32_t firstModule = o.reserve(sizeof(MDRawModule) * modules, 4);
  uint32_t i = 0;
  for_each_module(maps, mapsLen, [&](uint64_t start, uint64_t end, const char *path, size_t len) {
    if (i >= modules)
      return;
    uint16_t name[MAX_MODULE_NAME];
    MDRawModule m{};
    m.base_of_image = start;
    m.size_of_image = uint32_t(end - start);
    m.module_name_rva = o.putString(name, utf16_name(path, len, name, MAX_MODULE_NAME));
    o.at(uint32_t(firstModule + sizeof(MDRawModule) * i++), m);
  });
  stream(MD_MODULE_LIST_STREAM, modulesRva, 4 + sizeof(MDRawModule) * modules);

  const uint32_t mapsRva = o.reserve(mapsLen, 1);
  if (!o.overflowed())
    memcpy(o.ptr(mapsRva), maps, mapsLen);
  stream(MD_LINUX_MAPS_STREAM, mapsRva, mapsLen);

  if (assertion)
    stream(MD_ASSERTION_INFO_STREAM, o.put(*assertion, 4), sizeof(*assertion));
  if (o.overflowed())
    return false;

  memcpy(o.ptr(dirRva), dir, sizeof(MDRawDirectory) * n);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const MDRawHeader header{MD_HEADER_SIGNATURE, MD_HEADER_VERSION, n, dirRva, 0, uint32_t(now.tv_sec), 0};
  o.at(0, header);

  // A write may take only part of the data, so the loop resumes at done. An interrupted call is
  // repeated; other errors or a zero result fail and can leave a partial file.
  for (size_t done = 0; done < o.size();)
  {
    const ssize_t w = ::write(fd, out + done, o.size() - done);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    done += size_t(w);
  }
  return true;
}
} // namespace crashdump
