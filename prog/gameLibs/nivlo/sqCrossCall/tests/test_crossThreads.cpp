// A VM that runs a native call on its own thread cannot be copied from or into
// on another thread: the copy fails and pushes nothing.
#include "crossvm_fixture.h"
#include <atomic>
#include <functional>
#include <thread>

namespace
{
SQInteger thread_id() { return SQInteger(std::hash<std::thread::id>()(std::this_thread::get_id())); }

std::atomic<int> stage{0};
std::atomic<SQInteger> topsSeen[2];

// b's native function: waits while the main thread tries its copies.
SQInteger hold(HSRAVODIZVM vm)
{
  topsSeen[0] = sq_gettop(vm);
  stage = 1;
  while (stage.load() != 2)
    std::this_thread::yield();
  topsSeen[1] = sq_gettop(vm);
  return 0;
}
} // namespace

TEST_F(CrossVm, CopiesFailWhileAnotherThreadRunsTheVm)
{
  sq_set_thread_id_function(v, thread_id);
  sq_set_thread_id_function(b, thread_id);
  bindInB("hold", hold);
  const std::string src = "::hold()\nreturn {n = 1}";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(b, src.c_str(), SQInteger(src.size()), "hold.nut", SQTrue, nullptr)));
  const SQObjectPtr value = evalSource("return {n = [1, 2]}");
  stage = 0;
  std::thread runner(
    [this]
    {
      sq_pushroottable(b);
      EXPECT_TRUE(SQ_SUCCEEDED(sq_call(b, 1, SQTrue, SQTrue)));
      // The result copied back on b's own thread while the main thread waits.
      String err;
      EXPECT_TRUE(sq_cross_push(b, -1, v, &err)) << err.str();
      sq_settop(b, 0);
    });
  while (stage.load() != 1)
    std::this_thread::yield();
  const SQInteger topV = sq_gettop(v);
  sq_pushobj(v, value);
  String err;
  EXPECT_FALSE(sq_cross_push(v, -1, b, &err));
  EXPECT_STREQ(err.str(), "Can't access destination VM from this thread");
  EXPECT_EQ(sq_gettop(v), topV + 1);
  EXPECT_FALSE(sq_cross_push(b, 1, v, &err)) << "nor read from it";
  EXPECT_STREQ(err.str(), "Can't access source VM from this thread");
  EXPECT_EQ(sq_gettop(v), topV + 1) << "nothing is pushed";
  sq_settop(v, topV);
  stage = 2;
  runner.join();
  EXPECT_EQ(topsSeen[0].load(), topsSeen[1].load()) << "nothing reached b's stack";
  HSQOBJECT back{};
  sq_getstackobj(v, -1, &back);
  EXPECT_EQ(render(SQObjectPtr(back)), "{\"n\": 1}");
  sq_settop(v, topV);
  sq_set_thread_id_function(v, nullptr);
  sq_set_thread_id_function(b, nullptr);
}
