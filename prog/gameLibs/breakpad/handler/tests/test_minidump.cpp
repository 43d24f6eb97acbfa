// Explicit dumps written by the handler and read back, the reader's checks, installation and signal stacks. Crashes
// themselves are tested with a crashing child in the binder's tests.
#include "dump_test_dir.h"
#include <breakpad/exceptionHandler.h>
#include <breakpad/minidumpReader.h>
#include <osApiWrappers/tmv_threads.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

using namespace crashdump;

namespace
{
using crashtest::TempDir;

// Record shared by both callbacks through their ctx pointer. The order of the log entries matters:
// the tests compare it whole, so a callback that runs twice or out of turn shows up.
struct Calls
{
  std::vector<std::string> log;
  bool filterResult = true;
  std::string reportedPath;
};

bool on_filter(void *ctx)
{
  Calls *c = (Calls *)ctx;
  c->log.push_back("filter");
  return c->filterResult;
}

// The path is copied during the callback because the handler's descriptor has moved on to the next
// file name by the time writeMinidump returns.
bool on_dump(const MinidumpDescriptor &d, void *ctx, bool succeeded)
{
  Calls *c = (Calls *)ctx;
  c->log.push_back(succeeded ? "dump written" : "dump failed");
  c->reportedPath = d.path();
  return succeeded;
}

// Widens each byte to one 16-bit unit, which is right for ASCII only. It writes no terminator: at
// most 127 units are filled, so the array ends in a zero only if the caller zeroed it first, as
// the `a{}` records here do.
void set_units(uint16_t (&to)[128], const char *text)
{
  for (size_t i = 0; text[i] && i < 127; i++)
    to[i] = uint16_t((unsigned char)text[i]);
}

std::string exe_path()
{
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  // readlink adds no terminating zero, so the string is built from the returned length.
  return std::string(buf, size_t(n));
}

// The pointer belongs to the module list of `d` and is good only while that stays unchanged. An
// address outside the modules gives "" so that EXPECT_STREQ can compare it.
const char *module_name_or_empty(const MinidumpContents &d, uint64_t address)
{
  const MinidumpModule *m = find_module(d, address);
  return m ? m->name.c_str() : "";
}

std::vector<uint8_t> file_bytes(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// An explicit dump of this thread with a recognisable value on the stack.
__attribute__((noinline)) bool dump_with_marker(ExceptionHandler &h, const MDRawAssertionInfo *a, uint64_t marker)
{
  // volatile makes the compiler really store the four copies, and reading one back after the call
  // keeps the array in use while the dump is taken. Without this the marker might never reach the
  // stack.
  volatile uint64_t onStack[4] = {marker, marker, marker, marker};
  const bool ok = h.writeMinidump(a);
  return ok && onStack[0] == marker;
}
} // namespace

// Writes one dump with an assertion record and checks each part that is read back against what the
// process knows of itself, then writes a second one without a record.
TEST(Minidump, ExplicitDumpReadsBack)
{
  TempDir dir;
  Calls calls;
  // The last argument false asks for a handler that writes dumps on request only: it is ready but
  // takes no signals.
  ExceptionHandler h(MinidumpDescriptor(dir.path.c_str()), &on_filter, &on_dump, &calls, false);
  ASSERT_TRUE(h.ready());
  EXPECT_FALSE(h.installed());
  MDRawAssertionInfo a{};
  set_units(a.expression, "main.cpp,12: bad state");
  set_units(a.file, "main.cpp");
  a.line = 12;
  const uint64_t marker = 0x5ca1ab1e0ddba11ull;
  // Has to be read before the dump, since the descriptor names a different file afterwards.
  const std::string firstPath = h.descriptor().path();
  ASSERT_TRUE(dump_with_marker(h, &a, marker));
  EXPECT_EQ(calls.log, (std::vector<std::string>{"filter", "dump written"}));
  EXPECT_EQ(calls.reportedPath, firstPath);
  EXPECT_EQ(dir.files(), std::vector<std::string>{firstPath});
  EXPECT_NE(h.descriptor().path(), firstPath); // the next dump gets a new name

  MinidumpContents d;
  std::string error;
  ASSERT_TRUE(read_minidump(firstPath.c_str(), d, error)) << error;
  ASSERT_TRUE(d.hasSystemInfo);
  EXPECT_EQ(d.systemInfo.processor_architecture, MD_CPU_ARCHITECTURE_AMD64);
  EXPECT_EQ(d.systemInfo.platform_id, MD_OS_LINUX);
  EXPECT_EQ(d.systemInfo.number_of_processors, sysconf(_SC_NPROCESSORS_ONLN));
  utsname u;
  uname(&u);
  EXPECT_NE(d.csdVersion.find(u.release), std::string::npos);

  ASSERT_TRUE(d.hasException);
  // No signal led to this dump, so the signal number is 0 and the address is simply the
  // instruction pointer of the saved context.
  EXPECT_EQ(d.signal, 0u);
  EXPECT_EQ(d.threadId, uint32_t(syscall(SYS_gettid)));
  EXPECT_EQ(d.address, d.context.rip);
  EXPECT_EQ(d.context.context_flags, MD_CONTEXT_AMD64_FULL);
  const MinidumpModule *m = find_module(d, d.context.rip);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, exe_path());
  bool libc = false;
  for (const MinidumpModule &mod : d.modules)
    libc = libc || mod.name.find("/libc.so") != std::string::npos;
  EXPECT_TRUE(libc);
  EXPECT_NE(d.maps.find("[stack]"), std::string::npos);

  ASSERT_TRUE(d.hasThread);
  EXPECT_EQ(d.stackThreadId, d.threadId);
  // The saved range has to hold the stack pointer, start <= rsp < start + size, and is capped at
  // 256 << 10 = 262144 bytes.
  EXPECT_LE(d.stackStart, d.context.rsp);
  EXPECT_GT(d.stackStart + d.stack.size(), d.context.rsp);
  EXPECT_LE(d.stack.size(), size_t(256 << 10));
  // The marker is compared as its eight bytes in memory order, so it is found at whatever offset
  // the copied stack begins.
  std::vector<uint8_t> needle(8);
  memcpy(needle.data(), &marker, 8);
  EXPECT_NE(std::search(d.stack.begin(), d.stack.end(), needle.begin(), needle.end()), d.stack.end());

  ASSERT_TRUE(d.hasAssertion);
  EXPECT_EQ(d.expression, "main.cpp,12: bad state");
  EXPECT_EQ(d.file, "main.cpp");
  EXPECT_EQ(d.function, "");
  EXPECT_EQ(d.line, 12u);

  // A dump without a record has no assertion stream.
  calls.log.clear();
  ASSERT_TRUE(h.writeMinidump());
  // `d` still holds the first dump with its assertion, so the false below also shows that a read
  // clears what an earlier one left.
  ASSERT_TRUE(read_minidump(calls.reportedPath.c_str(), d, error)) << error;
  EXPECT_FALSE(d.hasAssertion);
  EXPECT_EQ(dir.files().size(), 2u);
}

// Three ways to get no dump, told apart by the callbacks: a write that fails is still reported to
// on_dump, a refusing filter ends the attempt before it, and an empty folder name leaves the
// handler not ready.
TEST(Minidump, UnusableFolderOrRefusingFilter)
{
  Calls calls;
  ExceptionHandler missing(MinidumpDescriptor("/nonexistent/folder"), &on_filter, &on_dump, &calls, false);
  EXPECT_FALSE(missing.writeMinidump());
  EXPECT_EQ(calls.log, (std::vector<std::string>{"filter", "dump failed"}));
  // /proc exists, unlike the folder above, but no file can be created in it, so this failure comes
  // from creating the file and not from a missing folder.
  ExceptionHandler readOnly(MinidumpDescriptor("/proc"), &on_filter, &on_dump, &calls, false);
  EXPECT_FALSE(readOnly.writeMinidump());

  TempDir dir;
  // Starts a new log, as the two handlers above wrote to the same record.
  calls = Calls();
  calls.filterResult = false;
  ExceptionHandler refused(MinidumpDescriptor(dir.path.c_str()), &on_filter, &on_dump, &calls, false);
  EXPECT_FALSE(refused.writeMinidump());
  EXPECT_EQ(calls.log, std::vector<std::string>{"filter"});
  EXPECT_TRUE(dir.files().empty());

  ExceptionHandler noFolder(MinidumpDescriptor(""), nullptr, nullptr, nullptr, false);
  EXPECT_FALSE(noFolder.ready());
}

namespace
{
// Serves only as an address to recognise when the signal's handler is read back.
void previous_segv(int) {}

stack_t thread_alt_stack()
{
  stack_t st{};
  // With a null first argument sigaltstack changes nothing and only reports the calling thread's
  // setting.
  sigaltstack(nullptr, &st);
  return st;
}

// The alternate signal stack is a setting of each thread, so the question has to be asked from
// inside a new engine thread and not from the test's own.
class AltStackProbe final : public TqThread
{
public:
  AltStackProbe() : TqThread("probe") {}
  void execute() override { hadStack = !(thread_alt_stack().ss_flags & SS_DISABLE); }
  bool hadStack = false;
};

bool engine_thread_has_alt_stack()
{
  AltStackProbe t;
  t.start();
  t.terminate(true);
  return t.hadStack;
}
} // namespace

// Puts a known SIGSEGV handler in place, installs the crash handler over it in an inner scope, and
// checks after that scope that the destructor has put the known one back.
TEST(Minidump, InstallingTakesTheSignalsOnceAndGivesThemBack)
{
  struct sigaction mine{}, seen{};
  mine.sa_handler = &previous_segv;
  sigaction(SIGSEGV, &mine, nullptr);
  // Taken before any handler is installed, as the baseline for the last comparison: afterwards
  // threads must be as they were, which under a sanitizer means with a stack and otherwise
  // without.
  const bool sanitizerStacks = engine_thread_has_alt_stack(); // the sanitizers give every thread one of theirs
  TempDir dir;
  {
    ExceptionHandler h(MinidumpDescriptor(dir.path.c_str()), nullptr, nullptr, nullptr, true);
    ASSERT_TRUE(h.installed());
    sigaction(SIGSEGV, nullptr, &seen);
    EXPECT_NE(seen.sa_handler, &previous_segv);
    // A thread that has overflowed its stack has no room left for a signal handler. SA_ONSTACK
    // makes the handler run on the alternate stack instead, which is why the thread checks below
    // belong with it.
    EXPECT_TRUE(seen.sa_flags & SA_ONSTACK);
    EXPECT_FALSE(thread_alt_stack().ss_flags & SS_DISABLE);
    EXPECT_TRUE(engine_thread_has_alt_stack());

    // Only one handler can own the signals at a time. The second is turned away while the first
    // lives, and its destruction at the end of the scope must not disturb what the first one
    // restores.
    ExceptionHandler second(MinidumpDescriptor(dir.path.c_str()), nullptr, nullptr, nullptr, true);
    EXPECT_FALSE(second.ready());
    EXPECT_FALSE(second.installed());
  }
  sigaction(SIGSEGV, nullptr, &seen);
  EXPECT_EQ(seen.sa_handler, &previous_segv);
  EXPECT_EQ(engine_thread_has_alt_stack(), sanitizerStacks);
  // Back to the default for the tests that follow: previous_segv returns, so a real fault under it
  // would repeat the same instruction endlessly instead of ending the process.
  mine.sa_handler = SIG_DFL;
  sigaction(SIGSEGV, &mine, nullptr);
}

// Takes one good dump, damages a copy of it in one place per row and expects the reader's exact
// message. Offsets are looked up in the good dump's own header and directory, so they follow the
// layout the writer chose.
TEST(Minidump, DamagedFilesAreRefused)
{
  TempDir dir;
  Calls calls;
  ExceptionHandler h(MinidumpDescriptor(dir.path.c_str()), nullptr, &on_dump, &calls, false);
  MDRawAssertionInfo a{};
  set_units(a.expression, "x");
  ASSERT_TRUE(h.writeMinidump(&a));
  const std::vector<uint8_t> good = file_bytes(calls.reportedPath);
  MDRawHeader header;
  memcpy(&header, good.data(), sizeof(header));
  std::vector<MDRawDirectory> dirs(header.stream_count);
  memcpy(dirs.data(), good.data() + header.stream_directory_rva, dirs.size() * sizeof(MDRawDirectory));
  // File offset of the first stream of that type, or 0 if the directory lists none.
  auto stream_rva = [&](uint32_t type) {
    for (const MDRawDirectory &e : dirs)
      if (e.stream_type == type)
        return e.location.rva;
    return 0u;
  };
  // Copies bytes because an offset in the file need not be aligned for a uint32_t.
  auto put32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); };

  struct Row
  {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
    const char *error;
  };
  // Offset 12 in the header holds the directory's position, and offset 8 in a directory entry
  // holds its stream's position. 0xfffffff0 lies far beyond the file, and adding 16 to it in 32
  // bits wraps to 0, so a bounds check done in 32-bit arithmetic would let it pass.
  const Row rows[] = {
    {"intact", [](std::vector<uint8_t> &) {}, ""},
    {"short", [](std::vector<uint8_t> &b) { b.resize(10); }, "too short for a minidump header"},
    {"signature", [](std::vector<uint8_t> &b) { b[0] = 'X'; }, "not a minidump (signature or version)"},
    {"directory", [&](std::vector<uint8_t> &b) { put32(b, 12, uint32_t(b.size())); }, "stream directory out of the file"},
    {"stream", [&](std::vector<uint8_t> &b) { put32(b, header.stream_directory_rva + 8, 0xfffffff0u); },
      "stream out of the file"},
    {"truncated", [](std::vector<uint8_t> &b) { b.resize(b.size() > 100 ? b.size() - 100 : 0); }, "stream out of the file"},
    {"module name",
      [&](std::vector<uint8_t> &b) {
        // The 4 steps over the module count that precedes the first module record.
        put32(b, stream_rva(MD_MODULE_LIST_STREAM) + 4 + offsetof(MDRawModule, module_name_rva), 0xfffffff0u);
      },
      "module name out of the file"},
    {"module count", [&](std::vector<uint8_t> &b) { put32(b, stream_rva(MD_MODULE_LIST_STREAM), 0x7fffffffu); },
      "module list out of the file"},
    {"stack",
      [&](std::vector<uint8_t> &b) {
        // Past the thread count (4) and the stack's 64-bit start address (8) stands the size of
        // the stack's bytes, so here the size is wrong and not the position.
        put32(b, stream_rva(MD_THREAD_LIST_STREAM) + 4 + offsetof(MDRawThread, stack) + 8, 0xfffffff0u);
      },
      "thread stack out of the file"},
    {"context",
      [&](std::vector<uint8_t> &b) {
        // A location is a size followed by a position, so the 4 reaches the position of the
        // context.
        put32(b, stream_rva(MD_EXCEPTION_STREAM) + offsetof(MDRawExceptionStream, thread_context) + 4, 0xfffffff0u);
      },
      "exception context out of the file"},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> bytes = good;
    r.damage(bytes);
    MinidumpContents d;
    std::string error;
    // An empty expected message stands for success: the intact row must parse, and all the others
    // must fail.
    EXPECT_EQ(parse_minidump(bytes.data(), bytes.size(), d, error), !*r.error);
    EXPECT_EQ(error, r.error);
  }
}

// A dump made by hand from the format's layout (the fuzz seed) reads as the format says, apart from our writer.
TEST(Minidump, HandMadeDumpReads)
{
  MinidumpContents d;
  std::string error;
  ASSERT_TRUE(read_minidump(MINIDUMP_SEED_DIR "/explicit_dump.dmp", d, error)) << error;
  EXPECT_EQ(d.timeDateStamp, 1700000000u);
  EXPECT_EQ(d.csdVersion, "Linux 6.1.0 #1 SMP x86_64");
  EXPECT_EQ(d.systemInfo.number_of_processors, 8);
  EXPECT_EQ(d.signal, 11u);
  EXPECT_EQ(d.code, 1u);
  EXPECT_EQ(d.threadId, 1234u);
  EXPECT_EQ(d.context.rsp, 0x7ffd0000u);
  EXPECT_EQ(d.context.rip, 0x401000u);
  ASSERT_EQ(d.stack.size(), 64u);
  // The last of the 64 bytes, so a copy that is cut short or shifted shows.
  EXPECT_EQ(d.stack[63], 63);
  ASSERT_EQ(d.modules.size(), 1u);
  EXPECT_EQ(d.modules[0].name, "/opt/game/launcher");
  EXPECT_STREQ(module_name_or_empty(d, 0x401000), "/opt/game/launcher");
  // A module's range excludes its end: 0x401000 lies inside it, while 0x410000 is the first
  // address after the mapping that the maps text gives as 00400000-00410000.
  EXPECT_STREQ(module_name_or_empty(d, 0x410000), "");
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(d.maps.rfind("00400000-00410000 r-xp", 0), 0u);
  EXPECT_EQ(d.expression, "main.cpp,12: bad state");
  EXPECT_EQ(d.file, "main.cpp");
  EXPECT_EQ(d.line, 12u);
  // Reads into the `d` that the full dump has just filled, so flags left over from it would fail
  // the next check.
  ASSERT_TRUE(read_minidump(MINIDUMP_SEED_DIR "/header_only.dmp", d, error)) << error;
  EXPECT_FALSE(d.hasException || d.hasSystemInfo || d.hasThread);
}

// A text of no units (the module's name, the system's version) reads as an empty one.
TEST(Minidump, TextsOfNoUnitsReadEmpty)
{
  const std::vector<uint8_t> seed = file_bytes(MINIDUMP_SEED_DIR "/explicit_dump.dmp");
  // Where a text's length stands: the four bytes before its UTF-16 units.
  auto length_at = [&](const char *text) {
    // The text as UTF-16 little-endian: for ASCII, each character followed by a zero byte.
    std::vector<uint8_t> units;
    for (const char *c = text; *c; c++)
      units.insert(units.end(), {uint8_t(*c), 0});
    const auto at = std::search(seed.begin(), seed.end(), units.begin(), units.end());
    EXPECT_NE(at, seed.end()) << text;
    return size_t(at - seed.begin()) - 4;
  };
  struct Row
  {
    const char *text;
    const char *moduleName;
    const char *csdVersion;
  };
  // Each row empties one text and expects the other to read unchanged.
  const Row rows[] = {
    {"/opt/game/launcher", "", "Linux 6.1.0 #1 SMP x86_64"},
    {"Linux 6.1.0 #1 SMP x86_64", "/opt/game/launcher", ""},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.text);
    std::vector<uint8_t> bytes = seed;
    const uint32_t none = 0;
    // Only the length becomes 0. The units stay in the file, so a reader that ignored the length
    // would still return the old text.
    memcpy(bytes.data() + length_at(r.text), &none, 4);
    MinidumpContents d;
    std::string error;
    ASSERT_TRUE(parse_minidump(bytes.data(), bytes.size(), d, error)) << error;
    ASSERT_EQ(d.modules.size(), 1u);
    EXPECT_EQ(d.modules[0].name, r.moduleName);
    EXPECT_EQ(d.csdVersion, r.csdVersion);
  }
}
