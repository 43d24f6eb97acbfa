#include "gameVersionCheck.h"
#include "zvdownloadModule.h"
#include "scriptTestVm.h"
#include "versionTestKit.h"
#include <osApiWrappers/tmv_threads.h>
#include <scriptCb.h>
#include <sravodiz.h>
#include <zovix2/zv_thread.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

extern ZvEvent script_stopped_evt;
extern ZvBetterThreadPool running_threads;

using namespace zvpmtest;

namespace
{
// Records the answers it is given.
class Answers final : public IScriptCall
{
public:
  void callBool(bool ok, bool value) override
  {
    std::lock_guard<std::mutex> g(m);
    got.push_back({ok, value});
    cv.notify_all();
  }
  bool waitFor(size_t n)
  {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
  std::vector<std::pair<bool, bool>> got;
  std::mutex m;

private:
  std::condition_variable cv;
};

class GameVersion : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(svc.start(false)) << svc.fake.lastError();
    ASSERT_TRUE(session.start(svc));
    game.write("demo.zvp", manifest_of("demo", "1.0"));
    init_main_thread_id();
  }
  // The session holds a finished check's slot a moment after its answer and until then answers busy; a busy
  // answer sends no request, so the check is simply tried again.
  unsigned checkWhenFree(const char *tag)
  {
    unsigned r = 2;
    for (int i = 0; i < 400 && (r = check_game_update(game.path.c_str(), "demo", tag, nullptr)) == 2; i++)
      usleep(5000);
    return r;
  }
  // The callback form answers a busy session at once with (false, false).
  std::unique_ptr<Answers> answersWhenFree(const char *tag)
  {
    for (int i = 0;; i++)
    {
      auto a = std::make_unique<Answers>();
      EXPECT_EQ(check_game_update(game.path.c_str(), "demo", tag, a.get()), 0u);
      std::lock_guard<std::mutex> g(a->m);
      if (i == 400 || a->got.size() != 1 || a->got[0] != std::make_pair(false, false))
        return a;
      usleep(5000);
    }
  }
  Service svc;
  SessionAtFake session;
  GameFolder game;
};

} // namespace

TEST_F(GameVersion, OneCheckAgainstTheService)
{
  struct Case
  {
    const char *remote;
    int status;
    const char *tag;
    unsigned result;
    wsfake::Pairs query;
  };
  const wsfake::Pairs plain = {{"proj", "demo"}, {"tag", ""}}, tagged = {{"proj", "demo"}, {"tag", "beta"}};
  const Case cases[] = {{"1.0", 200, "", 0, plain}, {"2.0", 200, "", 1, plain}, {"2.0", 200, "beta", 1, tagged},
    {"1.0", 200, "beta", 0, tagged}, {"2.0\n", 200, "", 0, plain}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.remote) + " " + c.tag);
    svc.fake.text(VERSION_PATH, c.remote, c.status);
    svc.fake.clear();
    EXPECT_EQ(checkWhenFree(c.tag), c.result);
    const auto seen = svc.fake.requestsTo(VERSION_PATH);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].query, c.query);

    const auto a = answersWhenFree(c.tag);
    ASSERT_TRUE(a->waitFor(1));
    EXPECT_EQ(a->got[0], std::make_pair(true, c.result == 1));
  }
}

TEST_F(GameVersion, NoManifestNoRequestAndBadArguments)
{
  svc.fake.text(VERSION_PATH, "1.0");
  Answers a;
  EXPECT_EQ(check_game_update(game.path.c_str(), "other", "", &a), 1u);
  EXPECT_EQ(a.got, (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(check_game_update(game.path.c_str(), "other", "", nullptr), 1u);
  EXPECT_EQ(check_game_update("", "demo", "", &a), 0u);
  EXPECT_EQ(check_game_update(game.path.c_str(), "", "", &a), 0u);
  EXPECT_EQ(a.got.size(), 1u);
  EXPECT_EQ(svc.fake.count(VERSION_PATH), 0u);

  EXPECT_EQ(get_local_game_version(game.path.c_str(), "demo"), "1.0");
  EXPECT_EQ(get_local_game_version(game.path.c_str(), "other"), "");
  EXPECT_EQ(get_local_game_version("", "demo"), "");
}

TEST_F(GameVersion, BusySessionAndStoppedWaitsAnswerAtOnce)
{
  auto arrived = [&](const std::shared_ptr<wsfake::Gate> &g) {
    for (int i = 0; i < 400 && g->arrived() == 0; i++)
      usleep(5000);
    return g->arrived() > 0;
  };
  auto gate = svc.fake.hold(VERSION_PATH, wsfake::Answer::text("2.0"));
  Answers first;
  check_game_update(game.path.c_str(), "demo", "", &first);
  ASSERT_TRUE(arrived(gate));
  // The session refuses a second check of the kind while the first runs.
  Answers busy;
  EXPECT_EQ(check_game_update(game.path.c_str(), "demo", "", &busy), 0u);
  EXPECT_EQ(busy.got, (std::vector<std::pair<bool, bool>>{{false, false}}));
  EXPECT_EQ(check_game_update(game.path.c_str(), "demo", "", nullptr), 2u);
  gate->release();
  ASSERT_TRUE(first.waitFor(1));
  EXPECT_EQ(first.got[0], std::make_pair(true, true));

  // A waiting check ends at its own stop event and at the scripts' stop; the late answer finds its receiver.
  ZvEvent stop;
  for (ZvEvent *ends : {&stop, &script_stopped_evt})
  {
    gate = svc.fake.hold(VERSION_PATH, wsfake::Answer::text("2.0"));
    unsigned result = 9;
    // A busy answer (the previous check's slot still held) sent nothing: try again until the request is held.
    std::thread waiter([&] {
      while ((result = check_game_update(game.path.c_str(), "demo", "", nullptr, &stop)) == 2 && !gate->arrived() &&
             !ends->check())
        usleep(5000);
    });
    ASSERT_TRUE(arrived(gate));
    ends->set();
    waiter.join();
    EXPECT_EQ(result, 2u);
    ends->reset();
    gate->release();
  }
}

TEST_F(GameVersion, ScriptCallbackAndThePeriodicChecker)
{
  svc.fake.text(VERSION_PATH, "1.0");
  ScriptTestVm cb;
  ASSERT_EQ(cb.fn.GetType(), OT_CLOSURE);
  check_game_version(game.path.c_str(), "other", "", cb.fn, 0);
  ASSERT_TRUE(cb.runUntil(1));
  check_game_version(game.path.c_str(), "demo", "", cb.fn, 0);
  ASSERT_TRUE(cb.runUntil(2));
  checkWhenFree("");
  EXPECT_EQ(cb.bools(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(periodic_version_check_started());

  // Once the scripts stop, answers are dropped.
  script_stopped_evt.set();
  check_game_version(game.path.c_str(), "other", "", cb.fn, 0);
  cb.drain(std::chrono::milliseconds(200));
  script_stopped_evt.reset();
  EXPECT_EQ(cb.seen.size(), 2u);

  // The periodic check runs one period later; the game is then out of date.
  check_game_version(game.path.c_str(), "demo", "", cb.fn, 1);
  EXPECT_TRUE(periodic_version_check_started());
  ASSERT_TRUE(cb.runUntil(3));
  EXPECT_FALSE(needRestartLauncher);
  svc.fake.text(VERSION_PATH, "2.0");
  for (int i = 0; i < 100 && !needRestartLauncher; i++)
    cb.drain(std::chrono::milliseconds(50));
  EXPECT_TRUE(needRestartLauncher);
  EXPECT_GE(svc.fake.count(VERSION_PATH), 3u);
  running_threads.clear();
  // The flag is never cleared in a run; the other tests of this process see a fresh one.
  needRestartLauncher = false;
}
