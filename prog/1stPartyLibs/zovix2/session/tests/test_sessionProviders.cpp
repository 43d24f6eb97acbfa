// The outside-provider sign-ins against the fake over HTTPS (the auth group moved to it): each provider's
// fields and headers, the values read back, the fallback rule per provider, the PSN time-outs, and the
// Tencent stand-in.
#include "zv_sessionTestKit.h"

using namespace sessiontest;

namespace
{
// The smallest answer that counts as a sign-in: no token, name or other value is needed.
const std::string OK = R"({"status":"OK"})";

// Without the common fields, which every provider sends too.
wsfake::Pairs own_fields(const wsfake::Seen &r)
{
  // The order of the form is kept, and the comparison depends on it, so expected lists have to be
  // written in that order, which is by field name in the tests below.
  wsfake::Pairs out;
  for (const auto &f : r.form)
    if (f.first != "game" && f.first != "gapp_id" && f.first != "distr" && f.first != "meta")
      out.push_back(f);
  return out;
}

// Runs each provider test against a fake HTTPS server with a fresh session for "game1", app 3 and
// distr "d1", the common fields expected unless a call names its own game. The session is freed
// before the base class tears down, so that it can't outlive the server it points to.
class SessionProviders : public ServiceTest
{
protected:
  void SetUp() override
  {
    // The server has to run first, because point_at needs its address and certificate to redirect
    // the session.
    startFake(true);
    s = zovix2_create_app_game_session_distr("providers", "game1", 3, "d1");
    point_at(s, fake, certs.caCert);
  }
  void TearDown() override
  {
    s->free();
    // The CA map belongs to the shared ZvHttp object, so the "localhost" entry that
    // withFallbackHost may add is emptied here.
    ZvHttp::self()->setCaFile("localhost", ZvPath());
    ServiceTest::TearDown();
  }
  // Expects exactly one request to the path. A wrong count is recorded but does not stop the test,
  // and with no request an empty record is returned, so callers can read fields without a check.
  wsfake::Seen only(const std::string &path)
  {
    const auto seen = fake.requestsTo(path);
    EXPECT_EQ(seen.size(), 1u) << path;
    return seen.empty() ? wsfake::Seen() : seen.back();
  }
  void withFallbackHost()
  {
    const char *hosts[] = {"localhost"};
    s->setOptionStringsSync(ZOVIX2_OPT_AUTH_FALLBACK_HOSTS, hosts, 1);
    // Both names need the CA file, or the TLS check of the fallback host would fail before the
    // request is seen. The 4 below counts strings, which makes two pairs.
    const char *pairs[] = {"127.0.0.1", certs.caCert.c_str(), "localhost", certs.caCert.c_str()};
    s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pairs, 4);
  }
  IZovix2Session *s = nullptr;
};
} // namespace

TEST_F(SessionProviders, FieldsOfEachProvider)
{
  // The Firebase row needs this key: its sign is the SHA-1 of the key followed by the ID, here of
  // "fkey" + "fid".
  s->setOptionStringSync(ZOVIX2_OPT_FIREBASE_KEY, "fkey");
  // The call is held in a function so that nothing is sent until the loop has prepared the server.
  // The last member is the game expected in the form: the one passed to the call if it takes one,
  // otherwise the session's.
  struct Row
  {
    const char *path;
    std::function<Zovix2Status()> op;
    wsfake::Pairs fields;
    const char *game;
  };
  // Rows that share a path vary one optional argument: "limited" and "firebase_id" are left out of
  // the form when unset, while the DMM flag changes no field.
  const Row rows[] = {
    {"/login_dmm.php", [&] { return s->dmmLoginSync(true, "i1", "t1", "a1", "g2"); }, {{"app_id", "a1"}, {"dmm_id", "i1"}, {"dmm_token", "t1"}}, "g2"},
    {"/login_dmm.php", [&] { return s->dmmLoginSync(false, "i1", "t1", "a1", "g2"); }, {{"app_id", "a1"}, {"dmm_id", "i1"}, {"dmm_token", "t1"}}, "g2"},
    {"/login_epic.php", [&] { return s->epicLoginSync("e1", "g3"); }, {{"epic_token", "e1"}}, "g3"},
    {"/login_apple.php", [&] { return s->appleLoginSync("ap"); }, {{"id_token", "ap"}}, "game1"},
    {"/login_samsung.php", [&] { return s->samsungLoginSync("sm"); }, {{"samsung_token", "sm"}}, "game1"},
    {"/login_huawei.php", [&] { return s->huaweiLoginSync("hw"); }, {{"hw_token", "hw"}}, "game1"},
    {"/login_nvidia.php", [&] { return s->nvidiaLoginSync("nv"); }, {{"nvidia_token", "nv"}}, "game1"},
    {"/login_vk.php", [&] { return s->vkLoginSync("vk", "c9"); }, {{"vk_client_id", "c9"}, {"vk_token", "vk"}}, "game1"},
    {"/login_facebook.php", [&] { return s->facebookLoginSync("fb", false); }, {{"fb_token", "fb"}}, "game1"},
    {"/login_facebook.php", [&] { return s->facebookLoginSync("fb", true); }, {{"fb_token", "fb"}, {"limited", "1"}}, "game1"},
    {"/login_googleplay.php", [&] { return s->googlePlayLoginSync("sc", nullptr); }, {{"code", "sc"}}, "game1"},
    {"/login_googleplay.php", [&] { return s->googlePlayLoginSync("sc", "fid"); }, {{"code", "sc"}, {"firebase_id", "fid"}}, "game1"},
    {"/login_firebase.php", [&] { return s->firebaseLoginSync("fid", true); },
      {{"firebase_id", "fid"}, {"known", "1"}, {"sign", sha1_hex("fkeyfid")}}, "game1"},
    {"/login_external.php", [&] { return s->externalLoginSync("ext"); }, {}, "game1"},
    {"/login_live.php", [&] { return s->xboxLoginSync("XBL3.0 x=a;b", ""); }, {}, "game1"},
  };
  for (const Row &r : rows)
  {
    // Paths repeat between rows, so the earlier requests have to go, or only() would count two.
    fake.clear();
    fake.json(r.path, OK);
    ASSERT_EQ(r.op(), 0u) << r.path;
    const wsfake::Seen seen = only(r.path);
    EXPECT_EQ(own_fields(seen), r.fields) << r.path;
    EXPECT_EQ(seen.field("game"), r.game) << r.path;
    EXPECT_EQ(seen.field("gapp_id"), "3");
    EXPECT_EQ(seen.field("distr"), "d1");
    // The external token travels in the header, which is why that row expects no fields of its
    // own.
    if (std::string(r.path) == "/login_external.php")
    {
      EXPECT_EQ(seen.header("Authorization"), "Bearer ext");
    }
  }
}

TEST_F(SessionProviders, SteamMultipart)
{
  fake.json("/login_steam.php", OK);
  // A zero byte, a byte above 127 and a line break would be cut or altered if the ticket were
  // handled as text or mixed up with the multipart framing. Its length is therefore passed along.
  const char ticket[] = {'\0', '\xff', '\r', '\n', 'x'};
  for (bool withToken : {false, true})
  {
    // Each successful sign-in replaces the record: the token is set again.
    static_cast<ZvSession *>(s)->onLogin("me", "n", "1", "tok-1", "", "", "", 60, "", "", {});
    fake.clear();
    // The "known" flag is the opposite of withToken, so two passes cover both values of both
    // flags.
    ASSERT_EQ(s->steamLoginSync(withToken, ticket, sizeof(ticket), -7, "nick", "en", !withToken), 0u);
    const wsfake::Seen r = only("/login_steam.php");
    std::map<std::string, std::string> parts;
    for (const wsfake::Part &p : r.parts)
      parts[p.name] = p.bytes;
    // The token part is sent even when it is empty. The count has to be checked before
    // parts["token"] is read, because operator[] adds a missing name.
    EXPECT_EQ(parts.count("token"), 1u);
    EXPECT_EQ(parts["token"], withToken ? "tok-1" : "");
    EXPECT_EQ(parts["code"], std::string(ticket, sizeof(ticket)));
    EXPECT_EQ(parts["app_id"], "-7");
    EXPECT_EQ(parts["lang"], "en");
    EXPECT_EQ(parts["nick"], "nick");
    // A false flag means no "known" part at all, not one with the value 0.
    EXPECT_EQ(parts.count("known"), withToken ? 0u : 1u);
    EXPECT_EQ(parts["game"], "game1");
    EXPECT_EQ(parts["gapp_id"], "3");
  }
}

TEST_F(SessionProviders, ConsoleValuesReadBack)
{
  fake.json("/login_psn.php", R"({"status":"OK","psn_plus":true})");
  ASSERT_EQ(s->psnLoginSync("c1", "g4", -2, nullptr, ""), 0u);
  const wsfake::Seen psn = only("/login_psn.php");
  // A null language is sent as an empty field, and the negative issuer keeps its sign.
  EXPECT_EQ(own_fields(psn), (wsfake::Pairs{{"code", "c1"}, {"issuer", "-2"}, {"lang", ""}}));
  EXPECT_EQ(psn.field("game"), "g4");
  EXPECT_TRUE(s->getPsnPlusStatusSync());

  fake.json("/login_live.php", R"({"status":"OK","game_pass":true})");
  ASSERT_EQ(s->xboxLoginSync("XBL3.0 x=1;t", "sig"), 0u);
  const wsfake::Seen xbox = only("/login_live.php");
  // The Xbox token is used as the complete header value, with no "Bearer" in front, unlike the
  // Nintendo token further down.
  EXPECT_EQ(xbox.header("Authorization"), "XBL3.0 x=1;t");
  EXPECT_EQ(xbox.header("Signature"), "sig");
  EXPECT_TRUE(s->getGamePassStatusSync());

  fake.json("/login_nintendo.php", R"({"status":"OK","eshop_error":12,"eshop_msg":"shop closed"})");
  ASSERT_EQ(s->nswitchLoginSync("nt", "nn", "g5"), 0u);
  const wsfake::Seen sw = fake.requestsTo("/login_nintendo.php")[0];
  EXPECT_EQ(sw.header("Authorization"), "Bearer nt");
  EXPECT_EQ(own_fields(sw), (wsfake::Pairs{{"lang", "en-US"}, {"nick", "nn"}}));
  EXPECT_EQ(sw.field("game"), "g5");
  EXPECT_EQ(s->getNswitchEshopErrorCodeSync(), 12);
  // The second answer has no shop fields, so the error 12 and its text from the first sign-in must
  // be gone. The preset "x" shows that the getter writes the empty message.
  fake.json("/login_nintendo.php", OK);
  ASSERT_EQ(s->nswitchLoginSync("", "", "g5"), 0u);
  EXPECT_EQ(s->getNswitchEshopErrorCodeSync(), 0);
  zv::string msg = "x";
  s->getNswitchEshopErrorMessageSync(msg);
  EXPECT_EQ(msg, "");
}

TEST_F(SessionProviders, FallbackRulePerProvider)
{
  withFallbackHost();
  // Two failures use up the main host and the fallback host, so the OK in third place is reached
  // only if the fixed address is tried too. The number of requests then tells the rule: 3 with the
  // address, 2 without it.
  const std::vector<wsfake::Answer> busy = {wsfake::Answer::text("busy", 503), wsfake::Answer::text("busy", 503),
    wsfake::Answer::json(OK)};
  // Bearer headers on every host tried, the address last.
  fake.route("/login_external.php", busy);
  ASSERT_EQ(s->externalLoginSync("ext-1"), 0u);
  auto seen = fake.requestsTo("/login_external.php");
  ASSERT_EQ(seen.size(), 3u);
  for (const wsfake::Seen &r : seen)
    EXPECT_EQ(r.header("Authorization"), "Bearer ext-1");
  // The second attempt went to the fallback host, as its Host header shows.
  EXPECT_EQ(seen[1].header("Host"), fake.hostPort("localhost"));
  // Xbox, Varnel and WeGame never use the address.
  fake.route("/login_live.php", busy);
  EXPECT_EQ(s->xboxLoginSync("xt", ""), ZOVIX2_FAILED);
  seen = fake.requestsTo("/login_live.php");
  ASSERT_EQ(seen.size(), 2u);
  for (const wsfake::Seen &r : seen)
    EXPECT_EQ(r.header("Authorization"), "xt");
  fake.route("/login.php", busy);
  EXPECT_EQ(s->varnelLoginSync("vt"), ZOVIX2_FAILED);
  // Varnel stops after the two hosts as well, so the waiting OK is never fetched.
  EXPECT_EQ(fake.count("/login.php"), 2u);
}

TEST_F(SessionProviders, VarnelAndWegame)
{
  fake.json("/login.php", R"({"status":"OK","fcm":2})");
  ASSERT_EQ(s->varnelLoginSync("vt"), 0u);
  wsfake::Seen r = only("/login.php");
  EXPECT_EQ(own_fields(r), (wsfake::Pairs{{"vn_token", "vt"}}));
  // Without a channel code the URL has no query; once the code is set below, it is added there and
  // not to the form.
  EXPECT_TRUE(r.query.empty());
  EXPECT_EQ(s->getVarnelFcmSync(), 2);
  zv::string id;
  s->getVarnelAccountIdSync(id);
  EXPECT_EQ(id, "");
  // The "&" and "=" would split the query if sent as they are: the server would see channelcode=ch
  // and a second parameter x=1.
  s->setOptionStringSync(ZOVIX2_OPT_CHANNEL_CODE, "ch&x=1");
  fake.clear();
  fake.json("/login.php", R"({"status":"FROZEN","msg":"locked out"})");
  // The status in the answer becomes the result of the call, and its text is kept for
  // getVarnelMsgSync.
  EXPECT_EQ(s->varnelLoginSync("vt"), ZOVIX2_FROZEN);
  r = only("/login.php");
  EXPECT_EQ(r.query, (wsfake::Pairs{{"channelcode", "ch&x=1"}})) << "encoded: no parameter of its own";
  zv::string msg;
  s->getVarnelMsgSync(msg);
  EXPECT_EQ(msg, "locked out");

  // WeGame: entry 46 has no default.
  EXPECT_EQ(s->wegameLoginSync(77, "tk", nullptr), ZOVIX2_FAILED);
  s->setOptionStringSync(ZOVIX2_OPT_WEGAME_LOGIN_URL, fake.url("/wegame").c_str());
  fake.json("/wegame", R"({"status":"FROZEN","msg":"wegame says no"})");
  EXPECT_EQ(s->wegameLoginSync(77, "tk", nullptr), ZOVIX2_FROZEN);
  // WeGame shares the message slot with Varnel, so the earlier "locked out" is replaced.
  s->getVarnelMsgSync(msg);
  EXPECT_EQ(msg, "wegame says no");
  fake.json("/wegame", R"({"status":"OK","token":"t"})");
  // The largest 64-bit value: handled as a signed number it would arrive as -1.
  ASSERT_EQ(s->wegameLoginSync(18446744073709551615ul, "tk", "wn"), 0u);
  EXPECT_EQ(own_fields(fake.requestsTo("/wegame").back()),
    (wsfake::Pairs{{"nick", "wn"}, {"ticket", "tk"}, {"wegame_id", "18446744073709551615"}}));
  // The Varnel link then names the WeGame account.
  s->setOptionStringSync(ZOVIX2_OPT_VARNEL_KEY, "k");
  zv::string url;
  ASSERT_EQ(s->getVarnelLoggedUrlSync("https://v.localhost/p", url), 0u);
  // The account ID is the WeGame number in full, and the channel code set earlier appears encoded:
  // "ch&x=1" becomes ch%26x%3d1.
  EXPECT_NE(url.find("accountId=18446744073709551615&channelCode=ch%26x%3d1"), zv::string::npos) << url;
}

TEST_F(SessionProviders, TencentSignInIsNotAvailable)
{
  EXPECT_EQ(s->tencentLoginSync(), ZOVIX2_FAILED);
  EXPECT_EQ(s->tencentLoginSync(), ZOVIX2_FAILED) << "the slot is free again";
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  // Starting the call succeeds with 0. The failure arrives only through the callback, as exactly
  // one record with message 25.
  ASSERT_EQ(s->tencentLoginAsync(&call), 0u);
  ASSERT_EQ(rec.all().size(), 1u);
  EXPECT_EQ(rec.all()[0].status, int(ZOVIX2_FAILED));
  EXPECT_EQ(rec.all()[0].msg, 25);
  EXPECT_TRUE(fake.requests().empty());
}

// Needs no fake server: a listener that does not answer leaves the time-out as the only way for
// the transfer to end.
TEST(SessionPsn, TimeOutsReachTheTransfer)
{
  SilentListener silent;
  IZovix2Session *s = zovix2_create_session("psn");
  s->setOptionStringSync(ZOVIX2_OPT_PSN_LOGIN_URL, silent.url("http", "/login_psn.php").c_str());
  // One second is far below the limit of 8 checked at the end, which leaves room for a slow
  // machine but still fails if the option is ignored and the wait runs long.
  s->setOptionIntSync(ZOVIX2_OPT_PSN_TIMEOUT, 1);
  // With the fallback address off, no further attempt there can add its own waiting time to the
  // measurement.
  s->setOptionIntSync(ZOVIX2_OPT_AUTH_FALLBACK, 0);
  // A steady clock, so that a change of the system time can't distort the measured span.
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(s->psnLoginSync("c", "g", 0, "en", nullptr), ZOVIX2_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
  s->free();
}
