/*
 * Turns the bytes of a minidump into a MinidumpContents and looks up modules by address.
 * read_minidump() loads the file into memory and passes it to parse_minidump(), which checks the
 * header, walks the stream directory and hands each known stream to its reader. Offsets and sizes
 * come from the file, so the readers go through the bounds checks of Data before they touch the
 * bytes. A failing reader sets the error text and ends the parse, which leaves what was read
 * before it in the output.
 */
#include <breakpad/minidumpReader.h>
#include <util/tmv_unicode.h>
#include <stdio.h>
#include <string.h>

namespace crashdump
{
namespace
{
class Data
{
public:
  Data(const uint8_t *p, size_t n) : p(p), n(n) {}
  // Subtracts instead of adding, so huge values from the file cannot wrap: with n = 100, rva 90
  // and size 20 the test is 20 <= 10, which is false.
  bool has(uint64_t rva, uint64_t size) const { return rva <= n && size <= n - rva; }
  template <typename T>
  bool get(uint64_t rva, T &out) const
  {
    if (!has(rva, sizeof(T)))
      return false;
    // Copied rather than cast, because an offset from the file need not be aligned for T.
    memcpy(&out, p + rva, sizeof(T));
    return true;
  }
  // Does no check of its own: callers call has() for the range first.
  const uint8_t *at(uint64_t rva) const { return p + rva; }

private:
  const uint8_t *p;
  size_t n;
};

std::string utf8_of(const uint16_t *units, size_t count)
{
  // One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair needs four for its two
  // units), so the buffer is large enough; resize() then cuts it to what was written.
  std::string out(count * 3, '\0');
  const uint16_t *s = units;
  uint8_t *t = (uint8_t *)out.data();
  cvt_UTF16toUTF8(&s, units + count, &t, t + out.size(), CVT_LENIENT);
  out.resize(size_t(t - (uint8_t *)out.data()));
  return out;
}

// A zero-terminated text in a fixed array of units.
std::string utf8_of_array(const uint16_t (&units)[128])
{
  size_t n = 0;
  // A text that fills the whole array has no terminator, so the count also stops at 128.
  while (n < 128 && units[n])
    n++;
  return utf8_of(units, n);
}

bool read_string(const Data &d, uint32_t rva, std::string &out)
{
  uint32_t bytes = 0;
  // The length is in bytes and must be even: 10 means five units starting at rva + 4. The sum is
  // made in 64 bits so that an rva near the 32-bit limit cannot wrap.
  if (!d.get(rva, bytes) || bytes % 2 || !d.has(uint64_t(rva) + 4, bytes))
    return false;
  std::vector<uint16_t> units(bytes / 2);
  if (bytes)
    memcpy(units.data(), d.at(uint64_t(rva) + 4), bytes);
  out = utf8_of(units.data(), units.size());
  return true;
}

bool fail(std::string &error, const char *what)
{
  error = what;
  return false;
}

bool read_system_info(const Data &d, const MDLocationDescriptor &loc, MinidumpContents &out, std::string &error)
{
  if (loc.data_size < sizeof(MDRawSystemInfo) || !d.get(loc.rva, out.systemInfo))
    return fail(error, "system info stream out of the file");
  if (out.systemInfo.csd_version_rva && !read_string(d, out.systemInfo.csd_version_rva, out.csdVersion))
    return fail(error, "system info text out of the file");
  out.hasSystemInfo = true;
  return true;
}

bool read_exception(const Data &d, const MDLocationDescriptor &loc, MinidumpContents &out, std::string &error)
{
  MDRawExceptionStream ex;
  if (loc.data_size < sizeof(ex) || !d.get(loc.rva, ex))
    return fail(error, "exception stream out of the file");
  // The registers lie outside the stream, at the place its thread_context names, and need their
  // own bounds check.
  if (ex.thread_context.data_size < sizeof(out.context) || !d.get(ex.thread_context.rva, out.context))
    return fail(error, "exception context out of the file");
  out.threadId = ex.thread_id;
  // Mirrors MinidumpWriter::write(), which stores the signal number as the exception code and the
  // signal's code in the flags.
  out.signal = ex.exception_record.exception_code;
  out.code = ex.exception_record.exception_flags;
  out.address = ex.exception_record.exception_address;
  out.hasException = true;
  return true;
}

bool read_threads(const Data &d, const MDLocationDescriptor &loc, MinidumpContents &out, std::string &error)
{
  uint32_t count = 0;
  MDRawThread th;
  // An empty list is an error here. The product is made in 64 bits so a large count cannot wrap
  // past the size check. Only the first thread is read.
  if (!d.get(loc.rva, count) || !count || uint64_t(count) * sizeof(th) + 4 > loc.data_size ||
      !d.has(loc.rva, loc.data_size) || !d.get(uint64_t(loc.rva) + 4, th))
    return fail(error, "thread list out of the file");
  if (!d.has(th.stack.memory.rva, th.stack.memory.data_size))
    return fail(error, "thread stack out of the file");
  out.stackThreadId = th.thread_id;
  out.stackStart = th.stack.start_of_memory_range;
  out.stack.assign(d.at(th.stack.memory.rva), d.at(th.stack.memory.rva) + th.stack.memory.data_size);
  out.hasThread = true;
  return true;
}

bool read_modules(const Data &d, const MDLocationDescriptor &loc, MinidumpContents &out, std::string &error)
{
  uint32_t count = 0;
  if (!d.get(loc.rva, count) || uint64_t(count) * sizeof(MDRawModule) + 4 > loc.data_size ||
      !d.has(loc.rva, loc.data_size))
    return fail(error, "module list out of the file");
  // The count has been checked against the stream's size by now, so a corrupt one cannot ask for
  // more records than the file holds.
  out.modules.resize(count);
  for (uint32_t i = 0; i < count; i++)
  {
    MDRawModule m;
    d.get(uint64_t(loc.rva) + 4 + uint64_t(i) * sizeof(m), m);
    out.modules[i].base = m.base_of_image;
    out.modules[i].size = m.size_of_image;
    if (!read_string(d, m.module_name_rva, out.modules[i].name))
      return fail(error, "module name out of the file");
  }
  return true;
}

bool read_assertion(const Data &d, const MDLocationDescriptor &loc, MinidumpContents &out, std::string &error)
{
  MDRawAssertionInfo a;
  if (loc.data_size < sizeof(a) || !d.get(loc.rva, a))
    return fail(error, "assertion record out of the file");
  out.expression = utf8_of_array(a.expression);
  out.function = utf8_of_array(a.function);
  out.file = utf8_of_array(a.file);
  out.line = a.line;
  out.type = a.type;
  out.hasAssertion = true;
  return true;
}
} // namespace

bool parse_minidump(const uint8_t *data, size_t size, MinidumpContents &out, std::string &error)
{
  out = MinidumpContents();
  const Data d(data, size);
  MDRawHeader header;
  if (!d.get(0, header))
    return fail(error, "too short for a minidump header");
  // Only the low 16 bits of the version are compared; the high half may hold anything.
  if (header.signature != MD_HEADER_SIGNATURE || (header.version & 0xffff) != MD_HEADER_VERSION)
    return fail(error, "not a minidump (signature or version)");
  if (!d.has(header.stream_directory_rva, uint64_t(header.stream_count) * sizeof(MDRawDirectory)))
    return fail(error, "stream directory out of the file");
  out.timeDateStamp = header.time_date_stamp;
  for (uint32_t i = 0; i < header.stream_count; i++)
  {
    MDRawDirectory dir;
    d.get(uint64_t(header.stream_directory_rva) + uint64_t(i) * sizeof(dir), dir);
    if (!d.has(dir.location.rva, dir.location.data_size))
      return fail(error, "stream out of the file");
    bool ok = true;
    switch (dir.stream_type)
    {
      // The first stream of a type wins: once its flag is set, later ones are skipped and count as
      // success. Modules have no flag, so after an empty list a later one is still read.
      case MD_SYSTEM_INFO_STREAM: ok = out.hasSystemInfo || read_system_info(d, dir.location, out, error); break;
      case MD_EXCEPTION_STREAM: ok = out.hasException || read_exception(d, dir.location, out, error); break;
      case MD_THREAD_LIST_STREAM: ok = out.hasThread || read_threads(d, dir.location, out, error); break;
      case MD_MODULE_LIST_STREAM: ok = !out.modules.empty() || read_modules(d, dir.location, out, error); break;
      case MD_ASSERTION_INFO_STREAM: ok = out.hasAssertion || read_assertion(d, dir.location, out, error); break;
      case MD_LINUX_MAPS_STREAM:
        if (out.maps.empty())
          out.maps.assign((const char *)d.at(dir.location.rva), dir.location.data_size);
        break;
      default: break;
    }
    if (!ok)
      return false;
  }
  return true;
}

bool read_minidump(const char *path, MinidumpContents &out, std::string &error)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return fail(error, "cannot open the file");
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
    bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return parse_minidump(bytes.data(), bytes.size(), out, error);
}

const MinidumpModule *find_module(const MinidumpContents &dump, uint64_t address)
{
  // The end is exclusive, and the difference is compared so that base + size is never formed and
  // cannot wrap.
  for (const MinidumpModule &m : dump.modules)
    if (address >= m.base && address - m.base < m.size)
      return &m;
  return nullptr;
}
} // namespace crashdump
