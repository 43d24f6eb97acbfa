// The session object: factories, copies, cached values, getters and the setters of the actions.
#include "zv_sessionTestKit.h"
#include <zovix2/zv_http.h>
#include <time.h>

using namespace sessiontest;

namespace
{
// The tests drive the on... methods directly, which the public interface does not offer.
// static_cast does no check at run time, so pass only sessions made by the zovix2_create_...
// factories, and never null.
ZvSession *as_session(IZovix2Session *s) { return static_cast<ZvSession *>(s); }

// Takes over the string a getter returned: the pointer must not be null and must not be used or
// freed again after this call.
std::string text_of(IZovix2String *s)
{
  // The bytes are copied by length, so a zero byte inside would survive, and before free(), after
  // which the buffer may no longer be read.
  std::string t(s->string(), s->length());
  s->free();
  return t;
}
} // namespace

TEST(SessionObject, FactoriesLogTheirIdentityAndNameTheClient)
{
  // A known suffix shows that the two rows without a name leave the client name as it was.
  ZvHttp::self()->setUserAgentSuffix("before");
  struct Case
  {
    std::function<IZovix2Session *()> make;
    const char *line;
    std::string agent;
  };
  // Row order matters: the suffix lives in the shared ZvHttp object, so the rows expecting
  // "before" must run ahead of the first row with a name, which replaces it.
  const Case cases[] = {
    {[] { return zovix2_create_session(nullptr); }, "Created zovix2 session for  / 0 / ", "before"},
    {[] { return zovix2_create_session(""); }, "Created zovix2 session for  / 0 / ", "before"},
    {[] { return zovix2_create_app_session("app", 7); }, "Created zovix2 session for app / 7 / ", "app"},
    {[] { return zovix2_create_session_distr("d", "steam"); }, "Created zovix2 session for d / 0 / steam", "d"},
    {[] { return zovix2_create_app_session_distr("ad", 3, "x"); }, "Created zovix2 session for ad / 3 / x", "ad"},
    {[] { return zovix2_create_app_game_session_distr("g", "game", 9, nullptr); }, "Created zovix2 session for g / 9 / ", "g"},
  };
  for (const Case &c : cases)
  {
    // A fresh capture for each row, opened before make(). The first two rows expect the same line,
    // so a shared capture would let the second pass on the first one's output.
    zvtest::LogCapture log;
    IZovix2Session *s = c.make();
    EXPECT_TRUE(log.has(c.line)) << c.line << "\n" << log.all();
    EXPECT_EQ(ZvHttp::self()->getUserAgentSuffix(), c.agent) << c.line;
    EXPECT_EQ(s->getStateSync(), 0u);
    s->free();
  }
}

TEST(SessionObject, CopiesKeepTheIdentityOnly)
{
  IZovix2Session *first = zovix2_create_app_game_session_distr("n", "g", 5, "dist");
  // Gives the source an overridden URL, a token and a signed-in state, so that the checks below
  // can fail if a copy takes any of them along.
  first->setOptionStringSync(ZOVIX2_OPT_LOGIN_URL, "http://127.0.0.1:1/other");
  as_session(first)->onLogin("l", "n", "1", "tok", "jwt", "t", "de", 60, "", "", {});

  // Both copies are made before the body first runs, because the list is built first. Each pass
  // then frees its own copy, and the source is freed at the end of the test.
  for (IZovix2Session *copy : {zovix2_create_session_from_session(first), zovix2_create_session_from_session_app(first, 8)})
  {
    zvtest::LogCapture log;
    zv::string distr;
    copy->getDistrSync(distr);
    EXPECT_EQ(distr, "dist");
    EXPECT_EQ(copy->getStateSync(), 0u);
    EXPECT_EQ(text_of(copy->getUserTokenSync()), "");
    EXPECT_EQ(as_session(copy)->urlOf(ZvSession::LOGIN).str(), "https://auth.zovix.localhost/login.php");
    copy->free();
  }
  // A null source still gives a usable session, which has to be freed. The preset "left" proves
  // that the getter really writes the empty value.
  IZovix2Session *none = zovix2_create_session_from_session_app(nullptr, 4);
  zv::string distr = "left";
  none->getDistrSync(distr);
  EXPECT_EQ(distr, "");
  none->free();
  first->free();
}

TEST(SessionObject, SignInValuesAndTheirRenewals)
{
  IZovix2Session *s = zovix2_create_session("values");
  ZvSession *z = as_session(s);
  // The clock is read on both sides of the sign-in, since the second may change during the call.
  // The expiry must lie from before + 3600 to after + 3600.
  const int64_t before = time(nullptr);
  z->onLogin("login", "nick", "42", "token-1", "jwt-1", "tags", "NL", 3600, "orig", "sfx", {{"k", "v"}});
  const int64_t after = time(nullptr);
  EXPECT_EQ(s->getStateSync(), 1u);
  EXPECT_EQ(s->getUserTokenLifeTime(), 3600);
  EXPECT_GE(s->getUserTokenExpirationTime(), before + 3600);
  EXPECT_LE(s->getUserTokenExpirationTime(), after + 3600);
  EXPECT_EQ(text_of(s->getUserJwtSync()), "jwt-1");
  zv::string country;
  s->getCountryCodeSync(country);
  EXPECT_EQ(country, "NL");

  // A lifetime of 0 replaces the 3600 and puts the expiry at the moment of renewal, so it can't be
  // later than the current time.
  z->onNewToken("token-2", 0);
  EXPECT_LE(s->getUserTokenExpirationTime(), int64_t(time(nullptr)));
  EXPECT_EQ(s->getUserTokenLifeTime(), 0);
  z->onNewJwt("jwt-2");
  EXPECT_EQ(text_of(s->getUserJwtSync()), "jwt-2");

  // Signing off resets the state and the token, but the country code of the last sign-in stays
  // readable.
  z->logoff();
  EXPECT_EQ(s->getStateSync(), 0u);
  EXPECT_EQ(text_of(s->getUserTokenSync()), "");
  EXPECT_EQ(text_of(s->getCountryCodeSync()), "NL");
  s->free();
}

TEST(SessionObject, PlatformValuesAndTwoStepState)
{
  IZovix2Session *s = zovix2_create_session("platform");
  ZvSession *z = as_session(s);
  // The preset text shows whether the getter wrote anything: without an account ID it leaves the
  // caller's string alone.
  zv::string id = "untouched";
  EXPECT_EQ(s->getVarnelFcmSync(), -1);
  s->getVarnelAccountIdSync(id);
  EXPECT_EQ(id, "untouched");
  z->onLogin("vlogin", "", "", "", "", "", "", 0, "", "", {});
  // The value -1 does not yet make the ID available. After the 0 below, the getter answers with
  // the login name given to onLogin, "vlogin".
  z->onVarnelLogin(-1);
  s->getVarnelAccountIdSync(id);
  EXPECT_EQ(id, "untouched");
  z->onVarnelLogin(0);
  s->getVarnelAccountIdSync(id);
  EXPECT_EQ(id, "vlogin");
  z->onVarnelLoginFail("refused");
  zv::string msg;
  s->getVarnelMsgSync(msg);
  EXPECT_EQ(msg, "refused");

  // The two calls differ only in the second argument: with an empty one, no request counts as
  // pending. The flags true, false, true are then read back in the order Orvik pass, email, QM
  // assistant.
  z->onTwoStepResponse("req", "", true, false, true);
  EXPECT_FALSE(s->isHasTwoStepRequest());
  z->onTwoStepResponse("req", "user", true, false, true);
  EXPECT_TRUE(s->isHasTwoStepRequest());
  EXPECT_TRUE(s->isHasOrvikPassTwoStepTypeSync());
  EXPECT_FALSE(s->isHasEmailTwoStepTypeSync());
  EXPECT_TRUE(s->isHasQmAssistantTwoStepTypeSync());

  z->onNswitchLogin(12, "eshop");
  z->onPsnLogin(true);
  z->onXboxLogin(true);
  z->onTencentZoneId(3);
  z->onTencentAppData("app");
  EXPECT_EQ(s->getNswitchEshopErrorCodeSync(), 12);
  EXPECT_EQ(text_of(s->getNswitchEshopErrorMessageSync()), "eshop");
  EXPECT_TRUE(s->getPsnPlusStatusSync());
  EXPECT_TRUE(s->getGamePassStatusSync());
  EXPECT_EQ(s->getTencentZoneIdSync(), 3u);
  EXPECT_EQ(text_of(s->getTencentAppDataSync()), "app");
  EXPECT_EQ(text_of(s->getXboxLoginUrlSync()), "https://auth.zovix.localhost/login_live.php");
  zv::string link;
  s->getXboxLinkUrlSync(link);
  EXPECT_EQ(link, "https://auth.zovix.localhost/live_link.php");
  // The session itself implements both interfaces, so these pointers are not separate objects to
  // free. The casts are needed because a base part may have another address than the whole object.
  EXPECT_EQ(s->user(), static_cast<IZovix2UserProc *>(z));
  EXPECT_EQ(s->item(), static_cast<IZovix2ItemProc *>(z));
  s->free();
}

TEST(SessionObject, ManifestPathOfAProject)
{
  zvtest::TempDir dir;
  ZvPath out;
  // The path is written even when the answer is false: the result tells only whether the file is
  // there.
  EXPECT_FALSE(ZvSession::getDescFilePath(ZvPath("/a/b"), "proj", out));
  EXPECT_EQ(out.str(), "/a/b/proj.zvp");
  FILE *f = fopen((dir / "p.zvp").c_str(), "w");
  fclose(f);
  EXPECT_TRUE(ZvSession::getDescFilePath(ZvPath(dir.path), "p", out));
}

TEST(SessionObject, IdleFreeNeedsOnePass)
{
  zvtest::LogCapture log;
  // The capture is already open here, so it sees what free() logs while no call is running.
  zovix2_create_session("idle")->free();
  EXPECT_FALSE(log.has("waiting more"));
  EXPECT_FALSE(log.has("stop it"));
}

TEST(SessionObject, RequestsToNoServerFailAndTouchNothing)
{
  IZovix2Session *s = zovix2_create_session("later");
  Recorder rec;
  Zovix2AsyncCall call{&rec, nullptr};
  // The built-in hosts of the tests lead nowhere: the blocking forms fail and write nothing.
  IZovix2ItemInfo *info = nullptr;
  EXPECT_EQ(s->item()->openItemPageSync("item"), ZOVIX2_FAILED);
  // On failure the out pointer keeps its null, so there is no item info to release.
  EXPECT_EQ(s->item()->getItemInfoSync("item", &info), ZOVIX2_FAILED);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(call.action, nullptr);
  EXPECT_TRUE(rec.all().empty());
  s->free();
}
