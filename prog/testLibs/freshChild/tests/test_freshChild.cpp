// A body in a fresh child: its arguments and result, a child that ends otherwise, the limit, and a lock that another
// thread of the parent holds.
#include <freshChild/freshChild.h>
#include <gtest/gtest.h>
#include <fstream>
#include <future>
#include <mutex>
#include <signal.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace
{
std::mutex held; // locked by a thread of the parent while a child runs
} // namespace

FRESH_CHILD_BODY(args_are)
{
  return args == fresh_child::Args{"a b", "", "x\ny=z"} && !getenv("FRESH_CHILD_BODY");
}

FRESH_CHILD_BODY(refuses)
{
  reply = "why not";
  return false;
}

FRESH_CHILD_BODY(joins)
{
  for (const std::string &a : args)
    reply += a + "|";
  return true;
}

FRESH_CHILD_BODY(killed_by_itself)
{
  raise(SIGKILL);
  return true;
}

FRESH_CHILD_BODY(takes_the_lock)
{
  std::lock_guard<std::mutex> g(held); // a fork would inherit it locked by a thread it does not have
  return true;
}

FRESH_CHILD_BODY(never_ends)
{
  std::ofstream(args.at(0)) << getpid() << "\n";
  for (;;)
    pause();
}

TEST(FreshChild, TheBodysResultAndHowTheChildEnded)
{
  const struct
  {
    const char *body;
    fresh_child::Args args;
    bool ok;
    std::string reply, why;
  } cases[] = {
    {"args_are", {"a b", "", "x\ny=z"}, true, "", ""},
    {"args_are", {"a b"}, false, "", "body args_are exited with 1"},
    {"joins", {"1", std::string(5000, 'l'), "\n"}, true, "1|" + std::string(5000, 'l') + "|\n|", ""},
    {"refuses", {}, false, "why not", "body refuses exited with 1"},
    {"killed_by_itself", {}, false, "", "body killed_by_itself ended by signal 9"},
    {"no_such_body", {}, false, "", "body no_such_body exited with 3"},
  };
  for (const auto &c : cases)
  {
    const fresh_child::Result r = fresh_child::run(c.body, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.reply, c.reply) << c.body;
    EXPECT_EQ(r.why, c.why) << c.body;
  }
}

TEST(FreshChild, ALockHeldByAnotherThreadOfTheParentIsFreeInTheChild)
{
  std::promise<void> locked, release;
  std::thread holder([&] {
    std::lock_guard<std::mutex> g(held);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  const fresh_child::Result r = fresh_child::run("takes_the_lock");
  EXPECT_TRUE(r.ok) << r.why;
  release.set_value();
  holder.join();
}

TEST(FreshChild, AChildStillRunningAtTheLimitIsKilled)
{
  char tmpl[] = "/tmp/freshchildXXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string pidFile = std::string(tmpl) + "/pid";
  const fresh_child::Result r = fresh_child::run("never_ends", {pidFile}, 3);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.why, "body never_ends still ran after 3 s and was killed");
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid; // none when the limit came before the body started
  if (pid > 0)
  {
    EXPECT_NE(kill(pid, 0), 0); // killed and reaped
  }
  unlink(pidFile.c_str());
  rmdir(tmpl);
}
