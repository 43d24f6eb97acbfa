/*
 * Tests what happens when the heap cannot serve a request: the out-of-memory hook is called, true
 * means try again, and false or no hook ends the process with a message. Since failure is fatal,
 * the allocations run in child processes started by EXPECT_EXIT, and exit code and stderr text
 * tell the outcome. Hooks and limits set in a child do not reach the parent.
 */
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_dbgStr.h>
#include <gtest/gtest.h>
#include <functional>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Volatile, so the compiler has to read the size at run time and cannot reason about a constant
// request.
volatile size_t impossible_size = size_t(1) << 62;

// Raised only in the child processes, so each case starts again from 0.
int hook_calls = 0;
// Releases "memory" twice, then gives up; a fourth call would mean the loop ignored the refusal.
bool twice_then_give_up(size_t)
{
  hook_calls++;
  fprintf(stderr, "[oom-hook %d]", hook_calls);
  if (hook_calls > 3)
    _exit(7);
  // True for calls 1 and 2, false for call 3, which makes "[oom-hook 3]" the last mark expected on
  // stderr.
  return hook_calls < 3;
}

bool lift_address_space_limit(size_t)
{
  rlimit lim;
  getrlimit(RLIMIT_AS, &lim);
  // A process may raise its soft limit up to the hard one without privileges. Returning true asks
  // for another attempt.
  lim.rlim_cur = lim.rlim_max;
  return setrlimit(RLIMIT_AS, &lim) == 0;
}
} // namespace

TEST(OutOfMemory, HookIsAskedUntilItGivesUpThenTheAllocationIsFatal)
{
  // message is a regular expression, hence the escaped brackets. In the two memcalloc_default
  // cases 2^62 * 2 = 2^63 still fits in 64 bits, while 2^33 * 2^33 = 2^66 would wrap to 0.
  struct Case
  {
    const char *name;
    std::function<void()> alloc;
    const char *message;
  } cases[] = {
    {"alloc", [] { stdmem->alloc(impossible_size); }, "Not enough memory to alloc .*bytes"},
    {"memalloc", [] { memalloc(impossible_size); }, "Not enough memory to alloc .*bytes"},
    {"memalloc_default", [] { memalloc_default(impossible_size); }, "Not enough memory to alloc .*bytes"},
    {"allocAligned", [] { stdmem->allocAligned(impossible_size, 64); },
      "Not enough memory to alloc .*bytes \\(alignment: "},
    {"memalloc_aligned_default(0)", [] { memalloc_aligned_default(impossible_size, 0); },
      "Not enough memory to alloc .*bytes \\(alignment: "},
    {"realloc", [] { stdmem->realloc(memalloc(16), impossible_size); }, "Not enough memory in realloc\\("},
    {"memrealloc_default", [] { memrealloc_default(nullptr, impossible_size); }, "Not enough memory in realloc\\("},
    {"memcalloc_default", [] { memcalloc_default(impossible_size, 2); }, "Not enough memory to alloc .*bytes"},
    // A count x size product beyond 64 bits can never be allocated.
    {"memcalloc_default overflow", [] { memcalloc_default(size_t(1) << 33, size_t(1) << 33); },
      "Not enough memory to alloc .*bytes"},
  };
  for (const Case &c : cases)
  {
    // Exit code 5 would mean that the allocation returned, 7 that the hook was called again after
    // refusing.
    EXPECT_EXIT(
      {
        set_debug_console_handle(stderr); // the log's lines before it has a file reach the console only
        tsg_on_out_of_memory = twice_then_give_up;
        c.alloc();
        _exit(5);
      },
      testing::ExitedWithCode(1), std::string("\\[oom-hook 3\\].*on mem finished.*") + c.message)
      << c.name;
  }
}

TEST(OutOfMemory, WithoutHookTheFirstFailureIsFatal)
{
  ASSERT_EQ(tsg_on_out_of_memory, nullptr);
  EXPECT_EXIT(memalloc(impossible_size), testing::ExitedWithCode(1), "Not enough memory to alloc");
}

// The cap is 1024 MB and the request 2048 MB. tryAlloc first proves that the request fails under
// the cap; memalloc then fails too, calls the hook and succeeds on the retry. Codes 3 and 4 mark a
// setup that did not work.
TEST(OutOfMemory, MemoryReleasedByTheHookLetsTheAllocationSucceed)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than the cap this test sets";
#endif
  // The child caps its address space so that a large request fails; the hook lifts the cap.
  EXPECT_EXIT(
    {
      rlimit lim;
      getrlimit(RLIMIT_AS, &lim);
      lim.rlim_cur = 1024ull << 20;
      if (setrlimit(RLIMIT_AS, &lim) != 0)
        _exit(3);
      if (stdmem->tryAlloc(2048ull << 20))
        _exit(4);
      tsg_on_out_of_memory = lift_address_space_limit;
      char *p = (char *)memalloc(2048ull << 20);
      p[0] = 1;
      memfree_anywhere(p);
      fprintf(stderr, "allocated after the hook");
      _exit(0);
    },
    testing::ExitedWithCode(0), "allocated after the hook");
}
