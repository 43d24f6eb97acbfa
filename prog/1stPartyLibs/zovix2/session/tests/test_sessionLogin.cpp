// The sign-in framework and the maker's own sign-ins against the fake, over HTTPS and HTTP: the fields of every
// request from the fake's record, the answers written into the session, the two-step branch, the refusals,
// the fallback hosts, and no secret in the verbose log.
#include "zv_sessionTestKit.h"
#include <zovix2/zv_system.h>
#include <zovix2Session/izovix2_results.h>

using namespace sessiontest;

namespace
{
const std::string OK = R"({"status":"OK"})";

std::string system_id() { return std::string(ZvSystem::getSystemId()); }

// Runs every test twice, over HTTPS (true) and over plain HTTP (false). Sessions come from make(),
// which keeps them for TearDown to free, so a test must not free one itself.
class SessionLogin : public ServiceTest, public ::testing::WithParamInterface<bool>
{
protected:
  void SetUp() override { startFake(GetParam()); }
  void TearDown() override
  {
    for (IZovix2Session *x : sessions)
      x->free();
    // ZvHttp::self() is shared between tests, so the CA file for "localhost" is cleared here.
    ZvHttp::self()->setCaFile("localhost", ZvPath());
    ServiceTest::TearDown();
  }
  // The factory takes the game before the app id, the reverse of this helper's order.
  IZovix2Session *make(uint32_t appId = 0, const char *game = nullptr, const char *distr = nullptr)
  {
    IZovix2Session *x = zovix2_create_app_game_session_distr("login test", game, appId, distr);
    point_at(x, fake, certs.caCert);
    sessions.push_back(x);
    return x;
  }
  // Expects exactly one request on the path and gives a blank Seen if there was none, so that
  // callers can go on comparing fields.
  wsfake::Seen only(const std::string &path)
  {
    const auto seen = fake.requestsTo(path);
    EXPECT_EQ(seen.size(), 1u) << path;
    return seen.empty() ? wsfake::Seen() : seen.back();
  }
  std::vector<IZovix2Session *> sessions;
};

INSTANTIATE_TEST_SUITE_P(Transports, SessionLogin, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "https" : "http"; });
} // namespace

TEST_P(SessionLogin, PasswordAndTwoStepFields)
{
  fake.json("/login.php", OK);
  struct Case
  {
    uint32_t appId;
    const char *game, *distr, *gameArg;
    bool meta, client;
    wsfake::Pairs expected; // besides login, password and client/declient
  };
  // App id 0 sends "nojwt" and no "gapp_id"; 0xFFFFFFFF sends neither; 4000000000 must go out as
  // an unsigned number. An empty distr is left out, whereas a missing game is sent as an empty
  // field. The game argument "other" replaces the session's "ownGame", but an empty argument
  // leaves "g" in place.
  const Case cases[] = {
    {0, nullptr, nullptr, nullptr, false, true, {{"game", ""}, {"nojwt", "1"}, {"v", "2"}}},
    {7, "ownGame", "steam", nullptr, true, false, {{"distr", "steam"}, {"game", "ownGame"}, {"gapp_id", "7"}, {"meta", "1"}, {"v", "2"}}},
    {0xFFFFFFFFu, "ownGame", "", "other", false, true, {{"game", "other"}, {"v", "2"}}},
    {4000000000u, "g", nullptr, "", false, false, {{"game", "g"}, {"gapp_id", "4000000000"}, {"v", "2"}}},
  };
  for (const Case &c : cases)
  {
    fake.clear();
    IZovix2Session *s = make(c.appId, c.game, c.distr);
    s->setOptionIntSync(ZOVIX2_OPT_META, c.meta);
    // The space, "&" and "=" in the password would break the form if it were not encoded.
    ASSERT_EQ(s->loginSync("someone", "pa ss&=", c.client, c.gameArg), 0u);
    wsfake::Seen r = only("/login.php");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.tls, GetParam());
    wsfake::Pairs want = c.expected;
    // The same system id is sent under one of two names, chosen by the client flag.
    want.push_back({c.client ? "client" : "declient", system_id()});
    want.push_back({"login", "someone"});
    want.push_back({"password", "pa ss&="});
    // Both sides are sorted, since the three common fields were appended after the row's own and
    // the order of fields does not matter here.
    std::sort(want.begin(), want.end());
    wsfake::Pairs got = r.form;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << c.appId;
    EXPECT_FALSE(r.hasField(c.client ? "declient" : "client"));

    // The two-step sign-in: the same endpoint, the code, no "v", and no game override.
    fake.clear();
    ASSERT_EQ(s->twoStepLoginSync("someone", "pa ss&=", "123456", c.client), 0u);
    r = only("/login.php");
    EXPECT_EQ(r.field("2step"), "123456");
    EXPECT_FALSE(r.hasField("v"));
    // In the third row the password sign-in sent "other", but this one goes back to the session's
    // "ownGame".
    EXPECT_EQ(r.field("game"), c.game ? c.game : "");
    EXPECT_EQ(r.hasField("nojwt"), c.appId == 0);
    EXPECT_EQ(r.field(c.client ? "client" : "declient"), system_id());
  }
}

TEST_P(SessionLogin, SuccessfulAnswerFillsTheSession)
{
  fake.json("/login.php", R"({"status":"OK","login":"me@x","nick":"Nick#7","user_id":"4321","token":"tk","jwt":"jw",)"
                          R"("country":"DE","token_exp":3600,"nickorig":"Nick","nicksfx":"#7","tags":"b,a",)"
                          R"("meta":{"level":5,"name":"n"},"fcm":3})");
  // The same answer is read with the meta option off and on; its "meta" object may reach the user
  // info only when the option is on.
  for (bool meta : {false, true})
  {
    IZovix2Session *s = make();
    s->setOptionIntSync(ZOVIX2_OPT_META, meta);
    ASSERT_EQ(s->loginSync("me", "pw", true, nullptr), 0u);
    // Bit 0 of the state is the signed-in flag.
    EXPECT_EQ(s->getStateSync() & 1, 1u);
    zv::string text;
    s->getUserTokenSync(text);
    EXPECT_EQ(text, "tk");
    s->getUserJwtSync(text);
    EXPECT_EQ(text, "jw");
    s->getCountryCodeSync(text);
    EXPECT_EQ(text, "DE");
    EXPECT_EQ(s->getUserTokenLifeTime(), 3600);
    // The expiry is the moment of sign-in plus 3600 seconds; the margin of 5 covers the time
    // between that moment and this line.
    EXPECT_NEAR(double(s->getUserTokenExpirationTime()), double(time(nullptr) + 3600), 5.0);
    EXPECT_EQ(s->getVarnelFcmSync(), 3);
    IZovix2UserInfo *u = nullptr;
    ASSERT_EQ(s->getUserInfoSync(&u), 0u);
    EXPECT_EQ(u->getId(), 4321);
    EXPECT_STREQ(u->getLogin(), "me@x");
    EXPECT_STREQ(u->getOriginalNick(), "Nick");
    EXPECT_STREQ(u->getNickSuffix(), "#7");
    const char *k, *v;
    // Each getNextMeta call moves on to the next pair, and the number 5 comes back as the text
    // "5". The call after this block must return false: after two pairs with the option on, at
    // once with it off.
    if (meta)
    {
      ASSERT_TRUE(u->getNextMeta(k, v));
      EXPECT_STREQ(k, "level");
      EXPECT_STREQ(v, "5");
      ASSERT_TRUE(u->getNextMeta(k, v));
      EXPECT_STREQ(v, "n");
    }
    EXPECT_FALSE(u->getNextMeta(k, v));
    u->free();
  }
  // Without "fcm" the stored value is -1; members of other types read as the value model gives them.
  fake.json("/login.php", R"({"status":"OK","token_exp":"120","meta":[1],"tags":["x"],"token":"t2"})");
  IZovix2Session *s = make();
  s->setOptionIntSync(ZOVIX2_OPT_META, 1);
  ASSERT_EQ(s->loginSync("me", "pw", true, nullptr), 0u);
  EXPECT_EQ(s->getVarnelFcmSync(), -1);
  IZovix2UserInfo *u = nullptr;
  ASSERT_EQ(s->getUserInfoSync(&u), 0u);
  const char *k, *v;
  EXPECT_FALSE(u->getNextMeta(k, v)) << "a meta that is no object gives none";
  // The "tags" array is not the comma-separated text of the first answer, so it gives an empty
  // list and not a failure. The list is the caller's to free.
  IZovix2Strings *tags = u->getTags();
  EXPECT_EQ(tags->count(), 0u);
  tags->free();
  u->free();
}

TEST_P(SessionLogin, TwoStepAnswers)
{
  IZovix2Session *s = make();
  // Each flag is mapped separately: "hasZqPass" and "hasQmR" are true and "hasTwoStepEmail" is
  // false, and the three getters must follow. The "fcm" of 9 must not be stored, because the user
  // is not signed in yet.
  fake.json("/login.php", R"({"status":"2STEP","userId":"u1","requestId":"r1","hasZqPass":true,"hasTwoStepEmail":false,)"
                          R"("hasQmR":true,"fcm":9})");
  EXPECT_EQ(s->loginSync("me", "pw", false, nullptr), ZOVIX2_TWO_STEP);
  EXPECT_TRUE(s->isHasTwoStepRequest());
  EXPECT_TRUE(s->isHasOrvikPassTwoStepTypeSync());
  EXPECT_FALSE(s->isHasEmailTwoStepTypeSync());
  EXPECT_TRUE(s->isHasQmAssistantTwoStepTypeSync());
  EXPECT_EQ(s->getVarnelFcmSync(), -1) << "fcm untouched";
  EXPECT_EQ(s->getStateSync() & 1, 0u);

  // The two-step sign-in neither reads nor clears the state; its own words map as every sign-in's.
  for (const std::pair<const char *, Zovix2Status> &w : {std::pair<const char *, Zovix2Status>{"2STEPERROR", 22},
         {"NEED_2STEP", 32}, {"2STEP", 18}})
  {
    // None of these answers carries the user or request id, yet the request kept from the password
    // sign-in must still be pending after each of them.
    fake.json("/login.php", std::string(R"({"status":")") + w.first + R"("})");
    EXPECT_EQ(s->twoStepLoginSync("me", "pw", "000111", false), w.second) << w.first;
    EXPECT_TRUE(s->isHasTwoStepRequest());
  }
  // A "2STEP" to a token sign-in stores nothing.
  IZovix2Session *t = make();
  // Has the same kind of members as the password answer above, to show that it is the type of
  // sign-in that decides whether they are kept.
  fake.json("/login_token.php", R"({"status":"2STEP","userId":"u2","requestId":"r2","hasZqPass":true})");
  EXPECT_EQ(t->tokenLoginSync("tok"), ZOVIX2_TWO_STEP);
  EXPECT_FALSE(t->isHasTwoStepRequest());
  // The next password sign-in forgets the pending request, whatever its answer.
  fake.json("/login.php", R"({"status":"LOGINERROR"})");
  // Even a refusal drops the pending request and its flags.
  EXPECT_EQ(s->loginSync("me", "pw", false, nullptr), ZOVIX2_LOGIN_REFUSED);
  EXPECT_FALSE(s->isHasTwoStepRequest());
  EXPECT_FALSE(s->isHasOrvikPassTwoStepTypeSync());
}

TEST_P(SessionLogin, RefusalsAndMessages)
{
  IZovix2Session *s = make();
  struct Case
  {
    const char *answer;
    Zovix2Status status;
    const char *msg; // what getVarnelMsgSync holds afterwards
  };
  // The rows depend on their order. "bad password" is stored by the fourth row and stays through
  // the later ones, whose answers have no "msg"; the "msg" of a FROZEN answer is not stored. The
  // brute-force text turns 11 into 12, while an "error" of 7 is ignored. The restricted tag must
  // match a whole list entry: "x,psnrestricted,y" gives 16, but "psnrestricted " with its trailing
  // space signs in.
  const Case cases[] = {{R"({"status":"FROZEN","error":"Account bruteforce detected, wait"})", 12, ""},
    {R"({"status":"FROZEN"})", 11, ""}, {R"({"status":"FROZEN","error":7,"msg":"frozen msg"})", 11, ""},
    {R"({"status":"LOGINERROR","msg":"bad password"})", 3, "bad password"},
    {R"({"status":"LOGINERROR"})", 3, "bad password"}, {R"({"status":"OK","tags":"x,psnrestricted,y"})", 16, "bad password"},
    {R"({"status":"OK","tags":"psnrestricted "})", 0, "bad password"}, {"not json", 0xFFFF, "bad password"}};
  for (const Case &c : cases)
  {
    // Clears the sign-in left by an earlier row, so that the state bit reflects this answer alone.
    // The stored message survives it, as the expected values show.
    static_cast<ZvSession *>(s)->logoff();
    fake.json("/login.php", c.answer);
    EXPECT_EQ(s->loginSync("me", "pw", false, nullptr), c.status) << c.answer;
    EXPECT_EQ(s->getStateSync() & 1, c.status == 0 ? 1u : 0u) << c.answer;
    zv::string msg;
    s->getVarnelMsgSync(msg);
    EXPECT_EQ(msg, c.msg) << c.answer;
  }
  // The same restricted tags through a sign-in without the check sign the user in.
  fake.json("/login_token.php", R"({"status":"OK","tags":"x,psnrestricted,y","token":"t"})");
  static_cast<ZvSession *>(s)->logoff();
  ASSERT_EQ(s->tokenLoginSync("tok"), 0u);
  IZovix2UserInfo *u = nullptr;
  ASSERT_EQ(s->getUserInfoSync(&u), 0u);
  IZovix2Strings *tags = u->getTags();
  EXPECT_EQ(tags->count(), 3u);
  tags->free();
  u->free();
  // A refused token signs the session off.
  fake.json("/login_token.php", R"({"status":"LOGINERROR"})");
  EXPECT_EQ(s->tokenLoginSync("tok"), ZOVIX2_LOGIN_REFUSED);
  EXPECT_EQ(s->getStateSync() & 1, 0u);
  // Filled beforehand so that the empty result is known to come from the getter.
  zv::string token = "x";
  s->getUserTokenSync(token);
  EXPECT_EQ(token, "");
}

TEST_P(SessionLogin, TokenSignInsSendOnlyTheirOwnFields)
{
  fake.json("/login_token.php", OK);
  fake.json("/login_stoken.php", OK);
  fake.json("/sso/LoginByStoken", OK);
  // The session has an app id, a game, a distr and the meta option. The exact form comparisons
  // below show that none of them is added to a token sign-in.
  IZovix2Session *s = make(5, "g", "d");
  s->setOptionIntSync(ZOVIX2_OPT_META, 1);
  ASSERT_EQ(s->tokenLoginSync("tok-1"), 0u);
  EXPECT_EQ(only("/login_token.php").form, (wsfake::Pairs{{"token", "tok-1"}}));
  ASSERT_EQ(s->stokenLoginSync("st-1"), 0u);
  EXPECT_EQ(only("/login_stoken.php").form, (wsfake::Pairs{{"stoken", "st-1"}}));
  ASSERT_EQ(s->ssoStokenLoginSync("st-2"), 0u);
  EXPECT_EQ(only("/sso/LoginByStoken").form, (wsfake::Pairs{{"format", "auth"}, {"stoken", "st-2"}}));
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  ASSERT_EQ(s->tokenLoginAsync("tok-2", &call), 0u);
  // The callback comes from another thread, so the record is read only after the message has
  // arrived.
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(rec.all()[0].msg, 18);
  EXPECT_EQ(rec.all()[0].status, 0);
  EXPECT_EQ(rec.all()[0].result, nullptr);
}

TEST_P(SessionLogin, GuestFields)
{
  fake.json("/login_guest.php", OK);
  IZovix2Session *s = make(3, "g");
  EXPECT_EQ(s->guestLoginSync("0123456789", nullptr, false), 2u) << "no guest key yet";
  s->setOptionStringSync(ZOVIX2_OPT_GUEST_KEY, "guest-key-55aa");
  // Nine characters stay refused once the key is set, and neither refusal may send a request.
  EXPECT_EQ(s->guestLoginSync("012345678", nullptr, false), 2u);
  EXPECT_TRUE(fake.requests().empty());
  // The guest entry has no URL option of its own: only the host group (over HTTPS) reaches the fake.
  if (!GetParam())
    return;
  const std::string device = "device-0123456789";
  // The guest id is the SHA-1 of the device id in hex, 40 characters long. The signature is the
  // SHA-1 of the key followed directly by that guest id, so neither the device id nor the key
  // appears in the request.
  const std::string guestId = sha1_hex(device);
  ASSERT_EQ(s->guestLoginSync(device.c_str(), nullptr, false), 0u);
  EXPECT_EQ(only("/login_guest.php").form, (wsfake::Pairs{{"game", "g"}, {"gapp_id", "3"}, {"guest_id", guestId},
                                              {"sign", sha1_hex("guest-key-55aa" + guestId)}}));
  fake.clear();
  // Unlike the call above, this one passes a nick and the known flag, which add "nick" and
  // "known=1". The exact form above shows that both are left out otherwise.
  ASSERT_EQ(s->guestLoginAsync(device.c_str(), nullptr, "Nick", true), 0u) << "a null call runs blocking";
  const wsfake::Seen r = only("/login_guest.php");
  EXPECT_EQ(r.field("nick"), "Nick");
  EXPECT_EQ(r.field("known"), "1");
  EXPECT_EQ(r.field("guest_id").size(), 40u);
  EXPECT_EQ(r.body.find(device), std::string::npos);
  EXPECT_EQ(r.body.find("guest-key-55aa"), std::string::npos);
}

TEST_P(SessionLogin, EveryFallbackHostGetsTheSameRequest)
{
  // The answers are used in order: two 503s push the sign-in on to its third destination, which
  // accepts it.
  fake.route("/login.php", {wsfake::Answer::text("busy", 503), wsfake::Answer::text("busy", 503), wsfake::Answer::json(OK)});
  IZovix2Session *s = make(2, "g", "d");
  const char *hosts[] = {"localhost"};
  s->setOptionStringsSync(ZOVIX2_OPT_AUTH_FALLBACK_HOSTS, hosts, 1);
  if (GetParam())
  {
    // Host and CA file alternate, and the count passed is that of the strings, so two pairs make
    // 4.
    const char *pairs[] = {"127.0.0.1", certs.caCert.c_str(), "localhost", certs.caCert.c_str()};
    s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pairs, 4);
  }
  ASSERT_EQ(s->loginSync("me", "pw", true, nullptr), 0u);
  const auto seen = fake.requestsTo("/login.php");
  // One request each for the main host, the listed fallback host and the fallback address.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].header("Host"), fake.hostPort("localhost"));
  EXPECT_EQ(seen[2].header("Host"), fake.hostPort());
  for (const wsfake::Seen &r : seen)
  {
    EXPECT_EQ(r.form, seen[0].form);
    EXPECT_EQ(r.header("Content-Type"), seen[0].header("Content-Type"));
    EXPECT_EQ(r.header("User-Agent"), seen[0].header("User-Agent"));
  }
  // The short-token sign-ins use the list but never the address.
  fake.route("/login_stoken.php", {wsfake::Answer::text("busy", 503)});
  EXPECT_EQ(s->stokenLoginSync("st"), ZOVIX2_FAILED);
  // Two requests where the password sign-in made three: the main host and the one listed host.
  EXPECT_EQ(fake.count("/login_stoken.php"), 2u);
}

TEST_P(SessionLogin, WebSignInSendsNothing)
{
  IZovix2Session *s = make();
  zvtest::LogCapture log;
  EXPECT_EQ(s->webLoginSync("sid"), ZOVIX2_BAD_ARGUMENT);
  EXPECT_TRUE(log.has("In-browser web auth not implemented on this platform"));
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  // The blocking call returned the refusal itself, but here the start succeeds and the refusal
  // comes through the callback. It has already been delivered when the start returns, which is why
  // nothing waits for it.
  ASSERT_EQ(s->webLoginAsync("sid", &call), 0u);
  EXPECT_NE(call.action, nullptr);
  ASSERT_EQ(rec.all().size(), 1u);
  EXPECT_EQ(rec.all()[0].msg, 42);
  EXPECT_EQ(rec.all()[0].status, 2);
  // The action handle is filled in although no request is made, and the message must carry the
  // same one.
  EXPECT_EQ(rec.all()[0].handle, call.action);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_P(SessionLogin, VerboseLogCarriesNoSignInSecret)
{
  // Every secret in the answers and arguments is a distinct string, so a match in the log tells
  // which value leaked and from which sign-in.
  fake.json("/login.php", R"({"status":"OK","token":"tok-9d8c7b","jwt":"jwt-6a5b4c","login":"acc-1f2e3d"})");
  fake.json("/login_token.php", R"({"status":"OK","token":"tok-2b3c4d"})");
  fake.json("/login_stoken.php", R"({"status":"OK"})");
  fake.json("/login_guest.php", R"({"status":"OK"})");
  IZovix2Session *s = make();
  s->setOptionStringSync(ZOVIX2_OPT_GUEST_KEY, "gkey-7e7e7e");
  zvtest::LogCapture log;
  s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 1);
  EXPECT_EQ(s->loginSync("someone", "pw-3c3c3c", false, nullptr), 0u);
  EXPECT_EQ(s->twoStepLoginSync("someone", "pw-3c3c3c", "code-4d4d4d", false), 0u);
  EXPECT_EQ(s->tokenLoginSync("ltok-5e5e5e"), 0u);
  EXPECT_EQ(s->stokenLoginSync("stok-6f6f6f"), 0u);
  // As in the guest test, that endpoint can be reached on the fake only over HTTPS.
  if (GetParam())
  {
    EXPECT_EQ(s->guestLoginSync("dev-8a8a8a8a8a", nullptr, false), 0u);
  }
  s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 0);
  const std::string all = log.all();
  // Covers both what was sent and what was received. The account name "acc-1f2e3d" is not listed,
  // so the log may contain it.
  for (const std::string secret : {"pw-3c3c3c", "code-4d4d4d", "ltok-5e5e5e", "stok-6f6f6f", "gkey-7e7e7e",
         "dev-8a8a8a8a8a", "tok-9d8c7b", "jwt-6a5b4c", "tok-2b3c4d"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}
