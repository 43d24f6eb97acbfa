// Every heap block of the process goes through the engine's counters, whoever allocates it.
#include "../mem_counter_probe.h"
#include <memory/tmv_memBase.h>
#include <dirent.h>
#include <errno.h>
#include <glob.h>
#include <regex.h>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <wchar.h>

namespace
{
// Read at run time, so the compiler does not warn about the sizes that must fail.
volatile size_t impossible_size = size_t(1) << 62;
// Three times this overflows size_t, so reallocarray fails at its multiplication and never reaches
// the heap.
volatile size_t half_address_space = SIZE_MAX / 2;
volatile size_t no_alignment = 0; // asks for a page-aligned block
const size_t page = size_t(sysconf(_SC_PAGESIZE));

// The alignment must be a power of two: 64 gives the mask 63. An alignment of 1 gives mask 0 and
// accepts any address, which suits the text duplicates.
bool is_aligned(void *p, size_t a) { return (uintptr_t(p) & (a - 1)) == 0; }

// Keeps the compiler from pairing or dropping the calls under test.
template <typename T>
T *opaque(T *p)
{
  // The empty instruction claims to read and change p, so the compiler must forget which call the
  // pointer came from.
  asm volatile("" : "+r"(p));
  return p;
}

int oom_hook_calls = 0;
bool counting_oom_hook(size_t)
{
  // Counts calls so that a test can show the hook was left alone. The false below makes an engine
  // allocation give up at once instead of retrying.
  oom_hook_calls++;
  return false;
}
} // namespace

TEST(MallocInterpose, EveryEntryPointIsCountedAndFreeBringsCountersBack)
{
  struct Case
  {
    const char *name;
    std::function<void *()> make;
    size_t alignment;
  };
  // Captured by reference in the two posix_memalign cases, which return the block through it.
  void *pm = nullptr;
  const Case cases[] = {
    {"malloc(1)", [] { return malloc(1); }, 16},
    {"malloc(0)", [] { return malloc(0); }, 16},
    {"calloc", [] { return calloc(7, 9); }, 16},
    {"realloc(null)", [] { return realloc(nullptr, 40); }, 16},
    {"reallocarray(null)", [] { return reallocarray(nullptr, 4, 10); }, 16},
    {"memalign(0)", [] { return memalign(no_alignment, 10); }, page},
    {"memalign(64)", [] { return memalign(64, 10); }, 64},
    {"valloc", [] { return valloc(10); }, page},
    {"pvalloc", [] { return pvalloc(10); }, page},
    {"aligned_alloc", [] { return aligned_alloc(128, 256); }, 128},
    {"posix_memalign(0)", [&] { return posix_memalign(&pm, 0, 10) == 0 ? pm : nullptr; }, page},
    {"posix_memalign(32)", [&] { return posix_memalign(&pm, 32, 10) == 0 ? pm : nullptr; }, 32},
    {"strdup", [] { return strdup("counted"); }, 1},
    {"strndup", [] { return strndup("counted text", 7); }, 1},
    {"wcsdup", [] { return wcsdup(L"counted"); }, 1},
  };
  for (const Case &c : cases)
  {
    // Made afresh for each case, after the table and its function objects exist, so only the block
    // under test shows in the figures.
    MemCounterProbe probe;
    void *p = c.make();
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_TRUE(is_aligned(p, c.alignment)) << c.name;
    EXPECT_EQ(probe.blocks(), 1) << c.name;
    // Bytes are counted in 16-byte units of usable size, not as requested: malloc(1) in a 32-byte
    // chunk has 24 usable bytes and counts as 32.
    EXPECT_EQ(probe.bytes(), counted_bytes(p)) << c.name;
    free(opaque(p));
    EXPECT_EQ(probe.blocks(), 0) << c.name;
    EXPECT_EQ(probe.bytes(), 0) << c.name;
  }
}

TEST(MallocInterpose, DuplicatedTextIsComplete)
{
  char *s = strndup("abcdef", 3);
  // The source is cut at three characters, so the terminator must be added by strndup itself.
  EXPECT_STREQ(s, "abc");
  wchar_t *w = wcsdup(L"w\u00e9de");
  EXPECT_EQ(wcscmp(w, L"w\u00e9de"), 0);
  free(s);
  free(w);
  EXPECT_EQ(wcsdup(nullptr), nullptr);
}

TEST(MallocInterpose, ReallocMovesTheCountAndFailureKeepsTheOldBlockCounted)
{
  MemCounterProbe probe;
  char *p = (char *)malloc(8);
  strcpy(p, "kept");
  // The old block may be gone once this returns, so its units have to be read before the resize
  // and taken off afterwards.
  p = (char *)realloc(opaque(p), 100000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(probe.bytes(), counted_bytes(p));
  EXPECT_EQ(probe.blocks(), 1);

  errno = 0;
  EXPECT_EQ(realloc(opaque(p), impossible_size), nullptr);
  // The overflow is caught before p is touched, so the block and its count must both survive, as
  // after the failed realloc above.
  EXPECT_EQ(reallocarray(opaque(p), half_address_space, 3), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_STREQ(p, "kept");
  EXPECT_EQ(probe.bytes(), counted_bytes(p));
  EXPECT_EQ(probe.blocks(), 1);

  // Null here means freed, not failed: p must not be used again, and its count has to go although
  // no new block came back.
  EXPECT_EQ(realloc(opaque(p), 0), nullptr);
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);
}

TEST(MallocInterpose, FailuresAreNullWithoutTheHook)
{
  auto prev = tsg_on_out_of_memory;
  tsg_on_out_of_memory = counting_oom_hook;
  MemCounterProbe probe;
  // Starts as something other than null, so the check below proves that the failing posix_memalign
  // wrote to it.
  void *out = &out;
  EXPECT_EQ(malloc(impossible_size), nullptr);
  EXPECT_EQ(calloc(impossible_size, 4), nullptr);
  EXPECT_EQ(memalign(64, impossible_size), nullptr);
  EXPECT_EQ(posix_memalign(&out, 64, impossible_size), ENOMEM);
  EXPECT_EQ(out, nullptr);
  tsg_on_out_of_memory = prev;
  // The hook belongs to the engine allocator's retry loop; the plain C functions report failure to
  // their caller at once.
  EXPECT_EQ(oom_hook_calls, 0);
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);
}

TEST(MallocInterpose, CLibraryAndCppRuntimeBlocksAreCounted)
{
  MemCounterProbe probe;
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  fputs("buffered", f); // the stream buffer comes from the C library's own malloc call
  // At least two blocks: the stream object and its buffer.
  EXPECT_GE(probe.blocks(), 2);
  EXPECT_GE(probe.bytes(), 512);
  fclose(f);
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);

  {
    // 300 characters are too many for the string's internal storage, so it takes exactly one heap
    // block.
    std::string text(300, 'x');
    EXPECT_EQ(probe.blocks(), 1);
    EXPECT_GE(probe.bytes(), 300);
  }
  EXPECT_EQ(probe.blocks(), 0);

  auto *over_aligned = new (std::align_val_t(256)) char[1000];
  EXPECT_TRUE(is_aligned(over_aligned, 256));
  EXPECT_EQ(probe.blocks(), 1);
  // Memory from the aligned form of new must go back through the matching aligned delete.
  operator delete[](over_aligned, std::align_val_t(256));
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);
}

TEST(MallocInterpose, EngineAndCLibraryBlocksFreeEitherWay)
{
  MemCounterProbe probe;
  void *engine_block = memalloc(50);
  void *c_block = malloc(50);
  char *engine_text = str_dup("x", strmem);
  EXPECT_EQ(probe.blocks(), 3);
  // Blocks cross over on purpose: engine memory goes to free and C memory to the engine. This
  // works because both sides take from one heap and use the same counters.
  free(opaque(engine_block));
  memfree_anywhere(c_block);
  free(opaque(engine_text));
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);
}

TEST(MallocInterpose, CLibraryRoutinesThatAllocateInsideLeaveNoDrift)
{
  struct Case
  {
    const char *name;
    // Returns void because a failing ASSERT leaves by a plain return; it ends only that case, and
    // the loop goes on to the next.
    std::function<void()> run;
  } cases[] = {
    {"regcomp/regfree",
      [] {
        regex_t re;
        ASSERT_EQ(regcomp(&re, "^(a|b)+[0-9]{2,5}$", REG_EXTENDED), 0);
        EXPECT_EQ(regexec(&re, "abba123", 0, nullptr, 0), 0);
        regfree(&re);
      }},
    {"open_memstream",
      [] {
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        for (int i = 0; i < 1000; i++)
          fprintf(f, "line %d\n", i);
        // The buffer pointer and length are final only after the close, and the buffer then
        // belongs to the caller. The 1000 lines come to 70 + 720 + 8100 = 8890 characters, well
        // over the limit tested.
        fclose(f);
        EXPECT_GT(len, 6000u);
        free(buf);
      }},
    {"asprintf",
      [] {
        char *s = nullptr;
        // The format pads the number to 500 digits, so the text needs a block of some size.
        ASSERT_GT(asprintf(&s, "%0500d", 7), 0);
        free(s);
      }},
    {"realpath",
      [] {
        // With no buffer given, realpath allocates the result and the caller frees it.
        char *p = realpath("/", nullptr);
        EXPECT_STREQ(p, "/");
        free(p);
      }},
    {"scandir",
      [] {
        dirent **list = nullptr;
        int n = scandir("/", &list, nullptr, alphasort);
        ASSERT_GT(n, 0);
        // Each entry is a block of its own, apart from the array that lists them.
        for (int i = 0; i < n; i++)
          free(list[i]);
        free(list);
      }},
    {"glob",
      [] {
        glob_t g;
        ASSERT_EQ(glob("/*", 0, nullptr, &g), 0);
        globfree(&g);
      }},
  };
  for (const Case &c : cases)
  {
    MemCounterProbe probe;
    c.run();
    // Zero shows that the blocks taken and freed inside the library passed through the same
    // counters; one side going past them would leave a remainder.
    EXPECT_EQ(probe.blocks(), 0) << c.name;
    EXPECT_EQ(probe.bytes(), 0) << c.name;
  }
}
