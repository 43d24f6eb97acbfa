// Token, link and logged-URL requests against the fake: each request from the fake's record, the answers in
// the session, the host rule of the logged URL, the Varnel signature recomputed here, and no secret in the
// verbose log.
#include "zv_sessionTestKit.h"
#include "zv_sessionTokens.h"
#include <zovix2Session/izovix2_results.h>
#include <regex>

using namespace sessiontest;

namespace
{
// Expected URLs are built with the library's own encoder, so those checks cover which parts are
// encoded and where they go, not the encoding itself.
std::string enc(const std::string &s) { return std::string(ZvUrl::urlencode(zv::string(s))); }

class TokenTest : public ServiceTest
{
protected:
  void TearDown() override
  {
    // Sessions made by signedIn are freed here, before the base class tears down, so tests must
    // not free them themselves.
    for (IZovix2Session *x : sessions)
      x->free();
    ServiceTest::TearDown();
  }
  // A signed-in session with token and JWT.
  IZovix2Session *signedIn(uint32_t appId = 0, const char *jwt = "jwt-1")
  {
    IZovix2Session *s = zovix2_create_app_game_session_distr("tokens", "game1", appId, nullptr);
    point_at(s, fake, certs.caCert);
    // Signs in without a request: token tok-1, the given JWT, the tag t1 and a lifetime of 60. The
    // tests below rely on these values when they compare forms and tags.
    static_cast<ZvSession *>(s)->onLogin("me", "nick", "5", "tok-1", jwt, "t1", "", 60, "", "", {});
    sessions.push_back(s);
    return s;
  }
  // Expects a single request to the path since the last clear, so a test that calls the same path
  // again has to clear the record first. With no request it returns an empty Seen, which lets the
  // test report the failure and go on instead of reading from an empty vector.
  wsfake::Seen only(const std::string &path)
  {
    const auto seen = fake.requestsTo(path);
    EXPECT_EQ(seen.size(), 1u) << path;
    return seen.empty() ? wsfake::Seen() : seen.back();
  }
  std::vector<IZovix2Session *> sessions;
};

class SessionTokens : public TokenTest, public ::testing::WithParamInterface<bool>
{
protected:
  // Every test of this suite runs twice, over HTTPS for true and over HTTP for false.
  void SetUp() override { startFake(GetParam()); }
};

// The kinds whose URL entries have no URL option: only the host groups (over HTTPS) reach the fake.
class SessionTokensHttps : public TokenTest
{
protected:
  void SetUp() override { startFake(true); }
};

INSTANTIATE_TEST_SUITE_P(Transports, SessionTokens, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "https" : "http"; });
} // namespace

TEST_P(SessionTokens, TokenRenewal)
{
  IZovix2Session *s = signedIn();
  fake.json("/login_token.php", R"({"status":"OK","token":"tok-2","tags":"a,b","token_exp":7200})");
  ASSERT_EQ(s->renewUserTokenSync(), 0u);
  // Renewal sends the old token alone; the JWT that the session also holds is left out.
  EXPECT_EQ(only("/login_token.php").form, (wsfake::Pairs{{"token", "tok-1"}}));
  zv::string text;
  s->getUserTokenSync(text);
  EXPECT_EQ(text, "tok-2");
  EXPECT_EQ(s->getUserTokenLifeTime(), 7200);
  // An OK answer without token and token_exp doesn't keep the former values: the token becomes
  // empty and the lifetime 0. The session still counts as signed in, since the next renewal is
  // sent and answered.
  fake.json("/login_token.php", R"({"status":"OK"})");
  ASSERT_EQ(s->renewUserTokenAsync(nullptr), 0u) << "a null call runs blocking";
  s->getUserTokenSync(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(s->getUserTokenLifeTime(), 0);
  fake.json("/login_token.php", R"({"status":"LOGINERROR"})");
  EXPECT_EQ(s->renewUserTokenSync(), 3u);
  // LOGINERROR signs the session out, which clears the lowest state bit. The following renewal is
  // therefore refused with ZOVIX2_NOT_SIGNED_IN.
  EXPECT_EQ(s->getStateSync() & 1, 0u);
  EXPECT_EQ(s->renewUserTokenSync(), ZOVIX2_NOT_SIGNED_IN);
}

TEST_P(SessionTokens, StokenAndTags)
{
  // With an empty JWT the form holds the token only; the second session below has one and sends
  // both fields.
  IZovix2Session *s = signedIn(0, "");
  fake.json("/user_stoken.php", R"({"status":"OK","stoken":"st-1"})");
  zv::string st;
  ASSERT_EQ(s->getUserStokenSync(st), 0u);
  EXPECT_EQ(st, "st-1");
  EXPECT_EQ(only("/user_stoken.php").form, (wsfake::Pairs{{"token", "tok-1"}}));
  IZovix2Session *j = signedIn();
  fake.clear();
  IZovix2String *out = nullptr;
  ASSERT_EQ(j->getUserStokenSync(&out), 0u);
  out->free();
  EXPECT_EQ(only("/user_stoken.php").form, (wsfake::Pairs{{"jwt", "jwt-1"}, {"token", "tok-1"}}));
  // An empty stoken counts as a failure even under status OK, and no string object is handed out.
  fake.json("/user_stoken.php", R"({"status":"OK","stoken":""})");
  out = nullptr;
  EXPECT_EQ(j->getUserStokenSync(&out), ZOVIX2_FAILED);
  EXPECT_EQ(out, nullptr);

  fake.json("/tag.php", R"({"status":"OK","tags":"t1,a,b"})");
  // The duplicate "b" is sent once, the tags are sorted, and "x,y" stays a single tag: a comma
  // inside a tag doesn't split it.
  const char *tags[] = {"b", "a", "b", "x,y"};
  ASSERT_EQ(s->user()->addUserTagsSync(tags, 4), 0u);
  EXPECT_EQ(only("/tag.php").form, (wsfake::Pairs{{"tags[0]", "a"}, {"tags[1]", "b"}, {"tags[2]", "x,y"}, {"token", "tok-1"}}));
  IZovix2UserInfo *u = nullptr;
  ASSERT_EQ(s->getUserInfoSync(&u), 0u);
  IZovix2Strings *list = u->getTags();
  // The three tags are those of the answer, t1, a and b. The "x,y" that was sent isn't among them,
  // so the session takes the server's list and not its own request.
  EXPECT_EQ(list->count(), 3u);
  list->free();
  u->free();
  fake.json("/tag.php", R"({"status":"ERROR","tags":"zzz"})");
  EXPECT_EQ(s->user()->addUserTagSync("c"), ZOVIX2_FAILED);
  ASSERT_EQ(s->getUserInfoSync(&u), 0u);
  list = u->getTags();
  EXPECT_EQ(list->count(), 3u) << "a failed tag request changes nothing";
  list->free();
  u->free();
}

TEST_P(SessionTokens, SteamLinkTicketAsRawBytes)
{
  IZovix2Session *s = signedIn();
  fake.json("/steam_link.php", R"({"status":"OK","token":"link-1"})");
  // The array has no terminator and starts with NUL, so its length can only come from sizeof. The
  // line break and dashes at the end resemble the start of a multipart boundary.
  const char ticket[] = {'\0', '\xff', 'a', '\r', '\n', '-', '-'};
  zv::string link;
  ASSERT_EQ(s->getSteamLinkTokenSync(ticket, sizeof(ticket), -5, link), 0u);
  EXPECT_EQ(link, "link-1");
  const wsfake::Seen r = only("/steam_link.php");
  // Three parts, so the JWT is not sent here although the session has one.
  ASSERT_EQ(r.parts.size(), 3u);
  // Collected by name so that the checks don't depend on the order of the parts.
  std::map<std::string, std::string> parts;
  for (const wsfake::Part &p : r.parts)
    parts[p.name] = p.bytes;
  EXPECT_EQ(parts["token"], "tok-1");
  EXPECT_EQ(parts["code"], std::string(ticket, sizeof(ticket)));
  EXPECT_EQ(parts["app_id"], "-5");
}

TEST_P(SessionTokens, TwoStepCode)
{
  IZovix2Session *s = signedIn();
  zv::string code = "kept";
  // Without an earlier two-step response there is no request id or user id to send, so the call
  // fails before any request and leaves code alone.
  EXPECT_EQ(s->getTwoStepCodeSync(code), ZOVIX2_FAILED);
  EXPECT_TRUE(fake.requests().empty());
  // Supplies the two ids that the query needs. The space and the ampersand in them show that both
  // values are encoded.
  static_cast<ZvSession *>(s)->onTwoStepResponse("req 1", "user&1", false, false, false);
  // Success depends on the Message member alone: an empty Message without a status succeeds with
  // an empty code, while status OK without Message fails further down.
  fake.json("/api/auth/requestTwoStep", R"({"Message":""})");
  ASSERT_EQ(s->getTwoStepCodeSync(code), 0u);
  EXPECT_EQ(code, "");
  const wsfake::Seen r = only("/api/auth/requestTwoStep");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.query, (wsfake::Pairs{{"requestId", "req 1"}, {"userId", "user&1"}}));
  fake.json("/api/auth/requestTwoStep", R"({"status":"OK"})");
  EXPECT_EQ(s->getTwoStepCodeSync(code), ZOVIX2_FAILED);
  fake.json("/api/auth/requestTwoStep", R"({"Message":"code-1"})");
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  ASSERT_EQ(s->getTwoStepCodeAsync(&call), 0u);
  // The result may only be read after this wait, as the call can return before its message
  // arrives.
  ASSERT_TRUE(rec.waitFor(1));
  auto *text = static_cast<IZovix2String *>(const_cast<void *>(rec.all()[0].result));
  EXPECT_STREQ(text->string(), "code-1");
  text->free();
}

TEST_F(SessionTokensHttps, LoggedUrlHostRule)
{
  IZovix2Session *s = signedIn();
  fake.json("/user_stoken.php", R"({"status":"OK","stoken":"s t"})");
  const std::string own = fake.hostPort();
  struct Case
  {
    std::string target, override_, host;
  };
  const Case cases[] = {{"https://" + own + "/page?x=1", "", own}, {"http://" + own + "/page", "", own},
    {"HTTPS://WWW.ZOVIX.LOCALHOST/a", "", "www.zovix.localhost"}, {"/just/a/path", "", "www.zovix.localhost"},
    {"https://evil.example/x", "", "www.zovix.localhost"}, {"javascript:alert(1)", "", "www.zovix.localhost"},
    {"//" + own + "/x", "", "www.zovix.localhost"}, {"https://" + own + "@evil.example/", "", "www.zovix.localhost"},
    {"https://www.zovix.localhost:8443/", "", "www.zovix.localhost"}, {"https://evil.example/x", own, own},
    {"https://" + own + "/x", "www.zovix.localhost", "www.zovix.localhost"}};
  for (const Case &c : cases)
  {
    zv::string url;
    ASSERT_EQ(s->getLoggedUrlSync(c.target.c_str(), url, c.override_.c_str()), 0u) << c.target;
    // The rule decides only which host receives the stoken. The target itself travels whole and
    // encoded in ret, even when its host was not accepted.
    EXPECT_EQ(url, "https://" + c.host + "/zovix/token_login.php?stoken=s+t&ret=" + enc(c.target)) << c.target;
  }
  fake.clear();
  zv::string url = "kept";
  // An override that isn't accepted is an error with status 2, not a reason to fall back. It is
  // found before the stoken is requested, so nothing is sent and url keeps its text.
  for (const char *bad : {"evil.example", "www.zovix.localhost.evil", "x@www.zovix.localhost"})
    EXPECT_EQ(s->getLoggedUrlSync("https://x/", url, bad), 2u) << bad;
  EXPECT_EQ(url, "kept");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SessionTokensHttps, SsoLoggedUrl)
{
  IZovix2Session *s = signedIn();
  fake.json("/en/sso/getShortToken", R"({"status":"OK","short_token":"sh/1"})");
  const std::string base = "https://" + fake.hostPort() + "/sso/loginByShortToken?short_token=" + enc("sh/1");
  // Null, the empty string and "any" all leave the service parameter out; any other name is added
  // in encoded form, so "my svc" becomes my+svc.
  const std::pair<const char *, std::string> cases[] = {{nullptr, ""}, {"", ""}, {"any", ""}, {"my svc", "&service=my+svc"}};
  for (const auto &c : cases)
  {
    zv::string url;
    // The host override has no effect on this kind of link: the expected base stays on the fake's
    // host.
    ASSERT_EQ(s->getSsoLoggedUrlSync("https://r/?a=b", url, "ignored.host", c.first), 0u);
    EXPECT_EQ(url, base + c.second + "&return_url=" + enc("https://r/?a=b"));
  }
  EXPECT_EQ(fake.requestsTo("/en/sso/getShortToken")[0].form, (wsfake::Pairs{{"token", "tok-1"}}));
  fake.json("/en/sso/getShortToken", R"({"status":"OK"})");
  IZovix2String *out = nullptr;
  EXPECT_EQ(s->getSsoLoggedUrlSync("https://r/", &out, nullptr, nullptr), ZOVIX2_FAILED);
  fake.json("/en/sso/getShortToken", R"({"status":"OK","short_token":"sh-2"})");
  ASSERT_EQ(s->getSsoShortTokenSync(&out), 0u);
  EXPECT_STREQ(out->string(), "sh-2");
  out->free();
}

TEST_F(SessionTokensHttps, JwtRenewalBody)
{
  fake.json("/api/permissions/refreshJwt", R"({"status":"OK","jwt":"new.jwt"})");
  // The JWT goes into a JSON body, so quotes, backslashes and control characters must be escaped.
  // In the last case the quotes would otherwise end the string early and add an admin member to
  // the body.
  const std::pair<std::string, std::string> cases[] = {{"aa.bb-_.cc", R"({"jwt":"aa.bb-_.cc"})"},
    {"a\"b\\c\x01", "{\"jwt\":\"a\\\"b\\\\c\\u0001\"}"}, {"x\",\"admin\":true", R"({"jwt":"x\",\"admin\":true"})"}};
  for (const auto &c : cases)
  {
    fake.clear();
    // Each round needs its own session because a successful renewal replaces the JWT under test
    // with new.jwt.
    IZovix2Session *s = signedIn(0, c.first.c_str());
    ASSERT_EQ(s->renewUserJwtSync(), 0u);
    EXPECT_EQ(only("/api/permissions/refreshJwt").body, c.second);
    zv::string jwt;
    s->getUserJwtSync(jwt);
    EXPECT_EQ(jwt, "new.jwt");
  }
}

TEST_F(SessionTokensHttps, OpenIdWebIdAndXboxLink)
{
  IZovix2Session *s = signedIn(0, "jwt-x");
  // The answer has no status at all: the id_token decides. Further down, status OK without it ends
  // in ZOVIX2_FAILED.
  fake.json("/proxy/oauth/exchange", R"({"id_token":"idt-1"})");
  zv::string text;
  ASSERT_EQ(s->getOpenIdJwtSync(text), 0u);
  EXPECT_EQ(text, "idt-1");
  wsfake::Seen r = only("/proxy/oauth/exchange");
  // The JWT travels in the header only, and the form stays empty.
  EXPECT_EQ(r.header("Authorization"), "Bearer jwt-x");
  EXPECT_TRUE(r.form.empty());
  fake.json("/proxy/oauth/exchange", R"({"status":"OK"})");
  EXPECT_EQ(s->getOpenIdJwtSync(text), ZOVIX2_FAILED);

  fake.json("/proxy/api/gameSession/getGsid", R"({"status":"OK","gsid":"g-1"})");
  ASSERT_EQ(s->getWebLoginSessionIdSync(text), 0u);
  EXPECT_EQ(text, "g-1");
  // The field nojwt=1 is sent for the session with app id 0. The one created with app id 9 below
  // sends none.
  EXPECT_EQ(only("/proxy/api/gameSession/getGsid").form, (wsfake::Pairs{{"game", "game1"}, {"nojwt", "1"}}));
  fake.json("/proxy/api/gameSession/getGsid", R"({"status":"OK","gsid":""})");
  // Set to a marker so that the check below shows a failed call leaves the caller's string alone.
  text = "kept";
  EXPECT_EQ(s->getWebLoginSessionIdSync(text), ZOVIX2_FAILED);
  EXPECT_EQ(text, "kept");
  IZovix2Session *app = signedIn(9);
  fake.clear();
  fake.json("/proxy/api/gameSession/getGsid", R"({"status":"OK","gsid":"g-2"})");
  // The null call has finished when it returns, so the record can be read at once.
  ASSERT_EQ(app->getWebLoginSessionIdAsync(nullptr), 0u);
  EXPECT_FALSE(only("/proxy/api/gameSession/getGsid").hasField("nojwt"));

  fake.json("/live_link.php", R"({"status":"OK"})");
  ASSERT_EQ(s->linkXboxSync("me", "XBL3.0 x=1;2", ""), 0u);
  r = only("/live_link.php");
  // The empty third argument adds no field, and the session's own token isn't sent. The Xbox token
  // goes unchanged into the Authorization header, with its semicolon and equals sign.
  EXPECT_EQ(r.form, (wsfake::Pairs{{"game", "game1"}, {"login", "me"}}));
  EXPECT_EQ(r.header("Authorization"), "XBL3.0 x=1;2");
}

TEST(SessionVarnel, SignedUrls)
{
  struct Case
  {
    const char *login;
    uint64_t wegame;
    const char *target, *option;
    std::string account, channel;
    bool carried;
  };
  // The account is the login unless a WeGame id is set, which then replaces it and makes the
  // channel weg. Otherwise a non-empty channelCode in the target comes first, then the option,
  // then 963. An empty channelCode in the target counts as none, so the channel is still appended
  // there.
  const Case cases[] = {{"me", 0, "https://v.localhost/p", "", "me", "963", false},
    {"me", 0, "https://v.localhost/p?a=1", "chan9", "me", "chan9", false},
    {"me", 77, "https://v.localhost/p?", "", "77", "weg", false},
    {"me", 0, "https://v.localhost/p?channelCode=abc&x=1", "opt", "me", "abc", true},
    {"me", 0, "https://v.localhost/p?channelCode=&x=1", "", "me", "963", false},
    {"a&b#c", 0, "https://v.localhost/p", "c&d", "a&b#c", "c&d", false}};
  for (const Case &c : cases)
  {
    const std::string url(
      VarnelLoggedUrlAction::signedUrl(c.login, c.wegame, c.target, c.option, "KEY1234567890", 1700000123));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(url, m, std::regex("timestamp=([0-9]+)&sign=([0-9a-f]{32})$"))) << url;
    // The timestamp is read back from the URL, and both the signature and the whole URL are then
    // rebuilt from it.
    const std::string ts = m[1];
    // The signature covers the plain values, joined without separators and with the key last. For
    // the login a&b#c the hash takes exactly that text, while the URL carries its encoded form;
    // signing the encoded form would not match.
    EXPECT_EQ(m[2].str(), md5_hex("accountId" + c.account + "channelCode" + c.channel + "timestamp" + ts + "KEY1234567890"));
    std::string query = "accountId=" + enc(c.account);
    // A channel that the target already carries must not appear a second time, though it is still
    // part of the signature.
    if (!c.carried)
      query += "&channelCode=" + enc(c.channel);
    const std::string t = c.target;
    // No separator follows a trailing ? or &, so "p?" continues directly with accountId. A target
    // without a query gets ?, and "p?a=1" gets &. The NUL character stands for none and is false
    // in the test below.
    const char sep = t.back() == '?' || t.back() == '&' ? '\0' : t.find('?') == std::string::npos ? '?' : '&';
    EXPECT_EQ(url, t + (sep ? std::string(1, sep) : "") + query + "&timestamp=" + ts + "&sign=" + m[2].str());
  }
}

TEST_F(SessionTokensHttps, VarnelLinkNeedsItsKey)
{
  IZovix2Session *s = signedIn();
  // A non-null start value, never dereferenced, so that the check below proves the failing call
  // set the pointer to null.
  IZovix2String *out = reinterpret_cast<IZovix2String *>(0x10);
  EXPECT_EQ(s->getVarnelLoggedUrlSync("https://v.localhost/p", &out), 2u);
  EXPECT_EQ(out, nullptr);
  // Starts before the key is set, so the log of the option call is searched as well.
  zvtest::LogCapture log;
  ASSERT_EQ(s->setOptionStringSync(ZOVIX2_OPT_VARNEL_KEY, "vkey-1a1a1a"), 0u);
  // With a WeGame id the link must carry account 42 and channel weg in place of the login "me".
  static_cast<ZvSession *>(s)->onWegameLogin(42);
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  ASSERT_EQ(s->getVarnelLoggedUrlAsync("https://v.localhost/p", &call), 0u);
  ASSERT_EQ(rec.all().size(), 1u) << "reported before the start returned";
  auto *url = static_cast<IZovix2String *>(const_cast<void *>(rec.all()[0].result));
  // Searching backwards from position 0 makes this a pure prefix check; the timestamp and the
  // signature after it differ from run to run.
  EXPECT_EQ(std::string(url->string()).rfind("https://v.localhost/p?accountId=42&channelCode=weg&timestamp=", 0), 0u);
  url->free();
  EXPECT_FALSE(log.has("vkey-1a1a1a"));
  // The link is built and signed locally, so the fake must not have seen a request.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SessionTokensHttps, VerboseLogCarriesNoTokenSecret)
{
  IZovix2Session *s = signedIn(0, "jwt-4c4c4c");
  // Signs in a second time to replace the fixture's tok-1 with a token that can't be confused with
  // other log text.
  static_cast<ZvSession *>(s)->onLogin("me", "n", "1", "tok-3b3b3b", "jwt-4c4c4c", "", "", 60, "", "", {});
  s->setOptionStringSync(ZOVIX2_OPT_VARNEL_KEY, "vkey-5d5d5d");
  // Without these ids getTwoStepCodeSync would fail before its request, and its code would never
  // pass through the session.
  static_cast<ZvSession *>(s)->onTwoStepResponse("r", "u", false, false, false);
  // The renewals return the same token and JWT as before, so one search text covers the value both
  // before and after.
  fake.json("/login_token.php", R"({"status":"OK","token":"tok-3b3b3b"})");
  fake.json("/api/permissions/refreshJwt", R"({"status":"OK","jwt":"jwt-4c4c4c"})");
  fake.json("/user_stoken.php", R"({"status":"OK","stoken":"stok-6e6e6e"})");
  fake.json("/en/sso/getShortToken", R"({"status":"OK","short_token":"short-7f7f7f"})");
  fake.json("/proxy/oauth/exchange", R"({"id_token":"idt-8a8a8a"})");
  fake.json("/proxy/api/gameSession/getGsid", R"({"status":"OK","gsid":"gsid-9b9b9b"})");
  fake.json("/api/auth/requestTwoStep", R"({"Message":"code-0c0c0c"})");
  fake.json("/steam_link.php", R"({"status":"OK","token":"link-1d1d1d"})");
  fake.json("/tag.php", R"({"status":"OK"})");
  zvtest::LogCapture log;
  s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 1);
  zv::string text;
  // Each call has to succeed, so that its secret really was sent or received while verbose logging
  // was on.
  EXPECT_EQ(s->renewUserTokenSync(), 0u);
  EXPECT_EQ(s->renewUserJwtSync(), 0u);
  EXPECT_EQ(s->getUserStokenSync(text), 0u);
  EXPECT_EQ(s->getSsoShortTokenSync(text), 0u);
  EXPECT_EQ(s->getOpenIdJwtSync(text), 0u);
  EXPECT_EQ(s->getWebLoginSessionIdSync(text), 0u);
  EXPECT_EQ(s->getTwoStepCodeSync(text), 0u);
  EXPECT_EQ(s->getSteamLinkTokenSync("t", 1, 1, text), 0u);
  EXPECT_EQ(s->getLoggedUrlSync("https://x/", text, nullptr), 0u);
  EXPECT_EQ(s->getSsoLoggedUrlSync("https://x/", text, nullptr, nullptr), 0u);
  EXPECT_EQ(s->getVarnelLoggedUrlSync("https://x/", text), 0u);
  EXPECT_EQ(s->user()->addUserTagSync("t"), 0u);
  s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 0);
  const std::string all = log.all();
  // Each secret is a distinct text, so a match in the log names the value that was written.
  for (const std::string secret : {"tok-3b3b3b", "jwt-4c4c4c", "vkey-5d5d5d", "stok-6e6e6e", "short-7f7f7f",
         "idt-8a8a8a", "gsid-9b9b9b", "code-0c0c0c", "link-1d1d1d"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}
