// Slots and starts: one action per kind, the signed-in check, asynchronous handles and their answers,
// collecting finished actions, stopping a kind, and the cases only a stand-in HTTP seam can produce.
#include "zv_sessionTestKit.h"
#include <atomic>

using namespace sessiontest;

namespace
{
// The HTTP seam for what no server can produce. A refused request: null handle. An early end: the whole
// exchange runs on its own thread and ends before the handle is returned. A resolver failure: code 6.
class StandInHttp : public IZvSessionHttp
{
public:
  // REFUSE gives no handle and makes no callback, END_EARLY delivers an OK answer, and
  // NOT_RESOLVED reports an error in place of the answer.
  enum Mode
  {
    REFUSE,
    END_EARLY,
    NOT_RESOLVED,
  };
  // Installs itself as the session's HTTP seam for as long as it lives, and the destructor takes
  // it out again. Two of them must not overlap, since the end of one would remove the other.
  explicit StandInHttp(Mode m) : mode(m) { zv_session_set_http(this); }
  ~StandInHttp() override { zv_session_set_http(nullptr); }

  // Runs the callbacks in their order of start, then answer or error, then end. When onHttpStart
  // returns false the middle step is skipped, but the end is still reported.
  void *start(const ZvSessionHttpCall &call, IHttpCallback *cb) override
  {
    if (mode == REFUSE)
      return nullptr;
    // Capturing by reference is sound because the thread is joined before start returns, so call
    // and cb outlive it.
    std::thread t([&] {
      if (cb->onHttpStart(call.url))
      {
        if (mode == NOT_RESOLVED)
          cb->onHttpError(call.url, 6);
        else
        {
          const std::string body = R"({"status":"OK"})";
          cb->onHttpResponse(call.url, zv::bytes(body.begin(), body.end()));
        }
      }
      cb->onHttpEnd(call.url);
    });
    t.join();
    // Any non-null address will do as a handle; by this time the exchange is already over.
    return &handleMark;
  }
  // Refuses in every mode, which is how a ProbeAction start fails under this seam.
  void *startFallback(ZvFallbackRequest &, const ZvSessionHttpCall &, IHttpCallback *) override { return nullptr; }
  bool cancel(void *) override
  {
    cancels++;
    return true;
  }

  Mode mode;
  int handleMark = 0;
  std::atomic<int> cancels{0};
};

class SessionDispatch : public ServiceTest
{
protected:
  void SetUp() override
  {
    startFake(false);
    s = newSession();
  }
  void TearDown() override
  {
    if (s)
      s->free();
    ServiceTest::TearDown();
  }
  IZovix2Session *s = nullptr;
};
} // namespace

TEST_F(SessionDispatch, BlockingStartReturnsTheFinalStatus)
{
  fake.json("/login.php", R"({"status":"NOTOWNER"})");
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma between the template arguments.
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{{"a", "1"}})), 13u);
  ASSERT_EQ(fake.requestsTo("/login.php").size(), 1u);
  EXPECT_EQ(fake.requestsTo("/login.php")[0].form, (wsfake::Pairs{{"a", "1"}}));
  EXPECT_EQ(fake.requestsTo("/login.php")[0].method, "POST");
  // The slot is free again at once.
  fake.json("/login.php", R"({"status":"OK"})");
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{})), 0u);
}

TEST_F(SessionDispatch, OneRunningActionPerKindAndTheSignedInCheck)
{
  // The held answer keeps the first login running, so the second start certainly meets an occupied
  // slot.
  auto gate = fake.hold("/login.php", wsfake::Answer::json(R"({"status":"OK"})"));
  Recorder rec;
  Zovix2AsyncCall first{&rec, nullptr}, second{&rec, nullptr}, third{&rec, nullptr};
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, &first, zv::string_map{})), ZOVIX2_OK);
  ASSERT_NE(first.action, nullptr);
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, &second, zv::string_map{})), ZOVIX2_BUSY);
  EXPECT_EQ(second.action, nullptr);
  // Another kind runs beside it; a kind that needs a user is refused before anything is made.
  EXPECT_EQ((start<InstantAction, ZvSession::USER_INFO>(s, nullptr, Zovix2Status(0))), 0u);
  EXPECT_EQ((start<InstantAction, ZvSession::BASIC_USER_INFO, true>(s, nullptr, Zovix2Status(0))), ZOVIX2_NOT_SIGNED_IN);
  // Signs the session in directly, without a request, so that the start refused just before now
  // succeeds.
  static_cast<ZvSession *>(s)->onLogin("l", "", "", "t", "", "", "", 0, "", "", {});
  EXPECT_EQ((start<InstantAction, ZvSession::BASIC_USER_INFO, true>(s, nullptr, Zovix2Status(0))), 0u);

  gate->release();
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(rec.all()[0].msg, 1);
  EXPECT_EQ(rec.all()[0].handle, first.action);
  EXPECT_EQ(rec.all()[0].status, 0);
  // The callback can arrive slightly before the action counts as finished, and a plain start could
  // still find the slot busy.
  EXPECT_EQ((start_when_free<ProbeAction, ZvSession::LOGIN>(s, &third, zv::string_map{})), ZOVIX2_OK);
  ASSERT_TRUE(rec.waitFor(2));
}

TEST_F(SessionDispatch, AnswerViewsOnlyForActionsInTheirSlots)
{
  fake.json("/login.php", R"({"status":"OK","nick":"n"})");
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  IZovix2Answer *seen = nullptr;
  rec.then = [&](const Message &m) { seen = s->answer(m.handle); };
  EXPECT_EQ(s->answer(nullptr), nullptr);
  ASSERT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, &call, zv::string_map{})), ZOVIX2_OK);
  ASSERT_TRUE(rec.waitFor(1));
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(seen->empty());
  // Begins with a key that the answer does not have. The iteration still starts at the first
  // member, "nick", although the body names "status" first.
  const char *key = "x";
  IZovix2AnswerValue *first = seen->iterateKey(&key);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(key, "nick");
  EXPECT_STREQ(first->getString(), "n");
  // Until the next start collects the finished action.
  while (!static_cast<ZvSession::AsyncAction *>(call.action)->finished())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(s->answer(call.action), seen);
  // Starting another kind is enough to collect the finished login. From here on its handle is
  // stale and may be passed to answer() but not dereferenced.
  EXPECT_EQ((start<InstantAction, ZvSession::USER_INFO>(s, nullptr, Zovix2Status(0))), 0u);
  EXPECT_EQ(s->answer(call.action), nullptr);
  // The address of an int was never an action, so answer() has to look handles up and not follow
  // them.
  int stale = 0;
  EXPECT_EQ(s->answer(&stale), nullptr);
}

// Reading an answer for its status and members adds nothing to it: the views show what the server sent.
TEST_F(SessionDispatch, AnswerViewsShowTheBodyAsReceived)
{
  struct Case
  {
    const char *body;
    Zovix2Status status;
    bool empty;
    std::vector<std::string> keys;
  };
  // {"x":1} has no status and fails, yet "x" must stay its sole key: looking for the status must
  // not insert one. [1,2] is not empty but has no keys, while null counts as empty.
  const Case cases[] = {{"[1,2]", ZOVIX2_FAILED, false, {}}, {"null", ZOVIX2_FAILED, true, {}},
    {R"({"x":1})", ZOVIX2_FAILED, false, {"x"}}, {R"({"status":"FROZEN"})", ZOVIX2_FROZEN, false, {"status"}}};
  for (const Case &c : cases)
  {
    fake.json("/login.php", c.body);
    Recorder rec;
    Zovix2AsyncCall call{&rec, nullptr};
    bool empty = false;
    std::vector<std::string> keys;
    // Copies what it needs into the test's own variables during the callback, while the action is
    // sure to be in its slot.
    rec.then = [&](const Message &m) {
      IZovix2Answer *a = s->answer(m.handle);
      ASSERT_NE(a, nullptr);
      empty = a->empty();
      const char *key = nullptr;
      while (a->iterateKey(&key))
        keys.push_back(key);
    };
    Zovix2Status st = ZOVIX2_BUSY;
    // The login of the previous round may still hold the slot, so a busy start is repeated up to
    // 1000 times with 5 ms between tries, about five seconds, before the test gives up.
    for (int i = 0; i < 1000 && (st = s->loginAsync("user", "secret", false, &call)) == ZOVIX2_BUSY; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(st, ZOVIX2_OK) << c.body;
    ASSERT_TRUE(rec.waitFor(1)) << c.body;
    EXPECT_EQ(Zovix2Status(rec.all()[0].status), c.status) << c.body;
    EXPECT_EQ(empty, c.empty) << c.body;
    EXPECT_EQ(keys, c.keys) << c.body;
  }
}

TEST_F(SessionDispatch, KindsThatReportInsideTheirRun)
{
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  void *handleSeen = nullptr;
  // Reads the caller's record from inside the callback, which shows that the handle is stored
  // before the action runs.
  rec.then = [&](const Message &) { handleSeen = call.action; };
  EXPECT_EQ((start<InstantAction, ZvSession::USER_INFO>(s, &call, Zovix2Status(5))), ZOVIX2_OK);
  // One outcome: the callback ran before the start returned and already saw the handle.
  ASSERT_EQ(rec.all().size(), 1u);
  EXPECT_EQ(rec.all()[0].status, 5);
  EXPECT_EQ(rec.all()[0].msg, 2);
  EXPECT_EQ(rec.all()[0].result, &InstantAction::marker);
  EXPECT_EQ(handleSeen, call.action);
  EXPECT_EQ(rec.all()[0].handle, call.action);
  const void *result = nullptr;
  // With a null call record the result comes back through the pointer argument in place of a
  // callback.
  EXPECT_EQ((static_cast<ZvSession *>(s)->doAction<false, InstantAction, ZvSession::USER_INFO>(nullptr, &result,
              Zovix2Status(0))),
    0u);
  EXPECT_EQ(result, &InstantAction::marker);
}

TEST_F(SessionDispatch, CallbackStartsAFollowUp)
{
  fake.json("/login.php", R"({"status":"OK"})");
  fake.json("/login_token.php", R"({"status":"EXPIRED"})");
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr}, next{&rec, nullptr};
  // Starts at 0xFFFE so that a callback that never made its start is told apart from a start that
  // gave 0. It is atomic because it is written from the callback and read by the test.
  std::atomic<Zovix2Status> followUp{0xFFFE};
  rec.then = [&](const Message &m) {
    // The recorder also gets the follow-up's own message, 18; without this test that message would
    // try to start yet another one.
    if (m.msg == 1)
      followUp = start<ProbeAction, ZvSession::TOKEN_LOGIN>(s, &next, zv::string_map{{"after", "login"}});
  };
  ASSERT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, &call, zv::string_map{})), ZOVIX2_OK);
  ASSERT_TRUE(rec.waitFor(2));
  EXPECT_EQ(followUp.load(), 0u);
  EXPECT_EQ(rec.all()[1].msg, 18);
  EXPECT_EQ(rec.all()[1].status, 9);
  EXPECT_EQ(fake.requestsTo("/login_token.php")[0].field("after"), "login");
}

TEST_F(SessionDispatch, StopActionEndsAHeldRequestAndKeepsTheSlot)
{
  auto gate = fake.hold("/login.php", wsfake::Answer::json(R"({"status":"OK"})"));
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  zvtest::LogCapture log;
  ASSERT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, &call, zv::string_map{})), ZOVIX2_OK);
  while (gate->arrived() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Called once the request has reached the server, so it ends an exchange under way. The callback
  // has run by the time it returns, which is why the next checks do not wait.
  static_cast<ZvSession *>(s)->stopAction(ZvSession::LOGIN);
  EXPECT_TRUE(log.has("Action 0 is active, stop it and wait"));
  ASSERT_EQ(rec.all().size(), 1u);
  EXPECT_EQ(rec.all()[0].status, 0xFFFF);
  // Stopped requests are never repeated elsewhere.
  EXPECT_FALSE(log.has("doing fallback call"));
  EXPECT_EQ(fake.requestsTo("/login.php").size(), 1u);
  EXPECT_NE(s->answer(call.action), nullptr);
  // Stopping an ended action does nothing.
  static_cast<ZvSession *>(s)->stopAction(ZvSession::LOGIN);
  static_cast<ZvSession::AsyncAction *>(call.action)->stop();
  EXPECT_EQ(log.count("stop it and wait"), 1u);
  // Released at the very end, so the 0xFFFF above cannot have come from the held answer.
  gate->release();
}

TEST_F(SessionDispatch, RefusedRequestLeavesTheSlotFree)
{
  StandInHttp refuse(StandInHttp::REFUSE);
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, &call, zv::string("http://127.0.0.1:9/x"))), ZOVIX2_FAILED);
  EXPECT_EQ(call.action, nullptr);
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, zv::string("http://127.0.0.1:9/x"))), ZOVIX2_FAILED);
  // A fallback request whose start gave nothing is destroyed by its action.
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, &call, zv::string_map{})), ZOVIX2_FAILED);
  EXPECT_TRUE(rec.all().empty());
  // The same kind starts again with a different action, which shows that the refused ones left
  // nothing in the slot.
  EXPECT_EQ((start<InstantAction, ZvSession::TAG_USER>(s, nullptr, Zovix2Status(0))), 0u);
}

TEST_F(SessionDispatch, EndBeforeTheHandleIsStored)
{
  StandInHttp early(StandInHttp::END_EARLY);
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  // The callback has already run inside this start, and the start must still report OK with a
  // usable handle.
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, &call, zv::string("http://127.0.0.1:9/x"))), ZOVIX2_OK);
  ASSERT_EQ(rec.all().size(), 1u);
  EXPECT_EQ(rec.all()[0].status, 0);
  // The late handle was dropped: a stop finds nothing to cancel.
  auto *action = static_cast<ZvSession::AsyncAction *>(call.action);
  EXPECT_TRUE(action->finished());
  action->stop();
  EXPECT_EQ(early.cancels.load(), 0);
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, zv::string("http://127.0.0.1:9/x"))), 0u);
}

TEST_F(SessionDispatch, UnresolvedHostIs24)
{
  StandInHttp resolver(StandInHttp::NOT_RESOLVED);
  // Code 6 from the seam comes out as 24, as in the curlError table, here through a whole blocking
  // start.
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, zv::string("http://127.0.0.1:9/x"))), 24u);
}
