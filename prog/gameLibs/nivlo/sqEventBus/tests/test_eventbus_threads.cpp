// Sends from real threads: native senders while the main thread delivers, a
// second VM sending from its own thread, and unbinding or clearing while
// workers keep sending.
#include "eventbus_fixture.h"
#include <atomic>
#include <chrono>
#include <json/value.h>
#include <sqstdlib/sqstdaux.h>
#include <thread>
#include <vector>

namespace
{
// A slot of a table the script made, as an integer.
SQInteger slot_int(const SQObjectPtr &table, SQSharedState *ss, const char *name)
{
  SQObjectPtr val;
  if (!_table(table)->Get(SQObjectPtr(ss, name, -1), val) || sq_type(val) != OT_INTEGER)
    return -1;
  return _integer(val);
}

const char *const recorder = R"(
let state = { count = 0, bad = 0, once = 0 }
let last = {}
eventbus.subscribe("tick", function(p) {
  if ((last?[p.w] ?? -1) + 1 != p.i)
    state.bad++
  last[p.w] <- p.i
  state.count++
})
eventbus.subscribe_onehit("once", @(_) state.once++)
return state
)";

// Delivers until the script's count reaches n or a generous time has passed.
void deliver_until(HSRAVODIZVM v, const SQObjectPtr &state, SQSharedState *ss, SQInteger n)
{
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (slot_int(state, ss, "count") < n && std::chrono::steady_clock::now() < limit)
  {
    sqeventbus::process_events(v);
    std::this_thread::yield();
  }
}
} // namespace

TEST_F(EventBusFixture, WorkersSendWhileTheMainThreadDelivers)
{
  const SQObjectPtr state = evalSource(recorder, "recorder.nut");
  ASSERT_EQ(sq_type(state), OT_TABLE);
  constexpr int workers = 4, perWorker = 10000;
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; w++)
    threads.emplace_back(
      [w]
      {
        for (int i = 0; i < perWorker; i++)
        {
          Json::Value p(Json::objectValue);
          p["w"] = w;
          p["i"] = i;
          if (i % 2)
            sqeventbus::send_event("tick", std::move(p), "worker");
          else
            sqeventbus::send_event("tick", p, "worker");
          if (i % 2500 == 0)
            sqeventbus::send_event("once", nullptr);
        }
      });
  deliver_until(v, state, ss, workers * perWorker);
  for (std::thread &t : threads)
    t.join();
  sqeventbus::process_events(v);
  EXPECT_EQ(slot_int(state, ss, "count"), workers * perWorker);
  EXPECT_EQ(slot_int(state, ss, "bad"), 0) << "each sender's order is kept";
  EXPECT_EQ(slot_int(state, ss, "once"), 1) << "a one-hit subscription is consumed once";
  EXPECT_FALSE(sqeventbus::has_pending(v));
}

TEST_F(EventBusFixture, UnbindAndClearWhileWorkersSend)
{
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; w++)
    threads.emplace_back(
      [&stop]
      {
        Json::Value p(Json::objectValue);
        p["w"] = 9; // the recorder reads w and i; its order check does not matter here
        p["i"] = 0;
        while (!stop.load())
        {
          sqeventbus::send_event("tick", p, "worker");
          sqeventbus::has_listeners("tick", "worker");
        }
      });
  for (int round = 0; round < 20; round++)
  {
    const SQObjectPtr state = evalSource(recorder, "recorder.nut");
    // The workers never stop sending, so the new subscription is soon delivered to.
    for (int k = 0; k < 100000 && slot_int(state, ss, "count") == 0; k++)
    {
      sqeventbus::process_events(v);
      std::this_thread::yield();
    }
    if (slot_int(state, ss, "count") == 0)
    {
      ADD_FAILURE() << "no event is delivered in round " << round;
      break; // the workers are still stopped and joined below
    }
    if (round % 2)
      sqeventbus::clear_on_reload(v);
    else
    {
      sqeventbus::unbind(v); // pending entries go undelivered
      useMemory({});         // a new manager: the module is registered once per manager
      sqeventbus::bind(&manager(), "ui", false, false);
    }
    sqeventbus::process_events(v);
    const SQInteger before = slot_int(state, ss, "count");
    sqeventbus::process_events(v);
    EXPECT_EQ(slot_int(state, ss, "count"), before) << "no subscription is left after round " << round;
  }
  stop = true;
  for (std::thread &t : threads)
    t.join();
  const std::vector<std::string> asserts = takeAsserts();
  EXPECT_TRUE(asserts.empty()) << asserts.front();
}

// VM "b" with its own module manager, used only on its own thread.
class TwoVmBus : public EventBusFixture
{
protected:
  // Runs on b's thread: opens b, binds it, sends {n = 7} to "e" from b's module
  // function `send` twice, unbinds and closes b.
  static void runB(int sends)
  {
    HSRAVODIZVM b = sq_open(1024);
    sqstd_seterrorhandlers(b);
    {
      sqmtest::MemoryFileAccess files;
      SqModules mods(b, &files);
      sqeventbus::bind(&mods, "b", false, false);
      const Sqbind::Object *exports = mods.findNativeModule("eventbus");
      Sqbind::Object send = exports->GetSlot("send");
      for (int i = 0; i < sends; i++)
      {
        const SQInteger top = sq_gettop(b);
        sq_pushobj(b, send.GetObject());
        sq_pushroottable(b);
        sq_pushstring(b, "e", -1);
        sq_newtable(b);
        sq_pushstring(b, "n", -1);
        sq_pushinteger(b, 7 + i);
        sq_newslot(b, -3, SQFalse);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(b, 3, SQFalse, SQTrue)));
        sq_settop(b, top);
      }
      send.Release();
      sqeventbus::unbind(b);
    }
    sq_close(b);
  }

  void sendFromB(bool mtsafe, const char *expect)
  {
    sqeventbus::set_mtsafe_mode(mtsafe);
    const SQObjectPtr got = evalSource("let got = []\n"
                                       "eventbus.subscribe(\"e\", @(p) got.append(p.n), \"b\")\n"
                                       "eventbus.subscribe(\"e\", @(p) got.append(-1), \"ui\")\n"
                                       "return got",
      "a.nut");
    std::thread(runB, 2).join();
    sqeventbus::process_events(v);
    EXPECT_EQ(render(got), expect);
    sqeventbus::set_mtsafe_mode(false);
  }
};

TEST_F(TwoVmBus, SendsFromAnotherThreadWithMtsafeMode)
{
  sendFromB(true, "[7, 8]");
  EXPECT_EQ(errors("in !mtsafe mode"), 0);
}

TEST_F(TwoVmBus, SendsFromAnotherThreadWithoutMtsafeModeAreLoggedAndCarriedOut)
{
  sendFromB(false, "[7, 8]");
  EXPECT_EQ(errors("Attempt to send sravodiz event <e> in !mtsafe mode"), 2) << "once per send";
}
