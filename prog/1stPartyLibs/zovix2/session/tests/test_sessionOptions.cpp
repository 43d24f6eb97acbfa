// Options: URL entries, host groups, fallback data, the CA map, time-outs and switches.
#include "zv_sessionTestKit.h"
#include <zovix2/zv_http.h>
#include <zovix2/zv_zvpmaster.h>

using namespace sessiontest;

namespace
{
// Gives each test a session of its own, freed in TearDown, so URL and fallback options can't leak
// from one test to the next. Settings kept in ZvHttp::self() and ZvpmasterGetFile outlive the
// session, so a test that changes them has to put them back itself where others depend on them.
class SessionOptions : public ::testing::Test
{
protected:
  void SetUp() override { s = static_cast<ZvSession *>(zovix2_create_session("options")); }
  void TearDown() override { s->free(); }
  // Takes a plain number so that tables and loops can name entries by ID. The cast checks nothing:
  // stay from 0 to ACTION_COUNT - 1.
  std::string url(int id) const { return s->urlOf(ZvSession::ActionId(id)).str(); }
  ZvSession *s = nullptr;
};
} // namespace

TEST_F(SessionOptions, BuiltInTableAndGroups)
{
  int entries = 0;
  // Counts the IDs that have a table entry. The numbering has gaps, so 44 is less than
  // ACTION_COUNT, and a missing entry shows up as an empty URL, as with 24 and 1 below.
  for (int id = 0; id < ZvSession::ACTION_COUNT; id++)
    entries += zv_session_url_entry(id) ? 1 : 0;
  EXPECT_EQ(entries, 44);
  EXPECT_EQ(url(0), "https://auth.zovix.localhost/login.php");
  EXPECT_EQ(url(40), "https://login.zovix.localhost");
  EXPECT_EQ(url(24), "");
  EXPECT_EQ(url(1), "");
  // One row per HostGroup, in the order of its numeric values, with the IDs ascending because the
  // loop below collects them that way. A new group needs a row here, or groups[g] reads past the
  // end. The rows hold 22, 8, 8 and 3 IDs, and no ID appears twice.
  const std::vector<int> groups[] = {{0, 13, 16, 20, 23, 26, 27, 29, 31, 32, 35, 37, 43, 45, 47, 48, 50, 52, 54, 55, 57, 58},
    {30, 33, 34, 38, 39, 40, 42, 53}, {6, 8, 14, 17, 18, 49, 51, 56}, {4, 22, 28}};
  for (int g = 0; g < ZvSession::GROUP_COUNT; g++)
  {
    std::vector<int> got;
    for (int id = 0; id < ZvSession::ACTION_COUNT; id++)
      if (s->inGroup(ZvSession::HostGroup(g), ZvSession::ActionId(id)))
        got.push_back(id);
    EXPECT_EQ(got, groups[g]) << g;
  }
}

TEST_F(SessionOptions, UrlOptionsStoreLogAndRestore)
{
  // Ties an option number to the URL entry it changes. The line is a printf format whose single %s
  // takes the URL in force after the call.
  struct Case
  {
    int option, id;
    const char *line;
  };
  const Case cases[] = {{6, 0, "Overrided login URL: %s"}, {7, 13, "Overrided token login URL: %s"},
    {8, 16, "Overrided PSN login URL: %s"}, {9, 22, "Overrided game version URL: %s"},
    {10, 4, "Overrided .zvp download URL: %s"}, {11, 17, "Overrided short token URL: %s"},
    {12, 18, "Overrided short token login URL: %s"}, {13, 20, "Overrided tag user URL: %s"},
    {22, 23, "Overrided Steam login URL: %s"}, {23, 26, "Overrided Steam link URL: %s"},
    {26, 27, "Overrided DMM login URL: %s"}, {27, 28, "Overrided .zvp version check URL: %s"},
    {28, 29, "Overrided two step code URL: %s"}, {29, 30, "Overrided SSO short token login URL: %s"},
    {39, 54, "Overrided external login URL: %s"}, {44, 55, "Overrided huawei login URL: %s"}};
  for (const Case &c : cases)
  {
    const std::string builtin = url(c.id), mine = "http://127.0.0.1:9/x" + std::to_string(c.option);
    zvtest::LogCapture log;
    EXPECT_EQ(s->setOptionStringSync(Zovix2SessionOptions(c.option), mine.c_str()), ZOVIX2_OK);
    EXPECT_EQ(url(c.id), mine);
    char line[256];
    snprintf(line, sizeof(line), c.line, mine.c_str());
    EXPECT_TRUE(log.has(line)) << line;
    // An empty string restores the entry, and the log then names the built-in URL, not the empty
    // text.
    EXPECT_EQ(s->setOptionStringSync(Zovix2SessionOptions(c.option), ""), ZOVIX2_OK);
    EXPECT_EQ(url(c.id), builtin);
    snprintf(line, sizeof(line), c.line, builtin.c_str());
    EXPECT_TRUE(log.has(line)) << line;
    // Overrides once more, because the entry is already back at its built-in value and a null that
    // did nothing would otherwise pass.
    EXPECT_EQ(s->setOptionStringSync(Zovix2SessionOptions(c.option), "http://127.0.0.1:9/y"), ZOVIX2_OK);
    EXPECT_EQ(s->setOptionStringSync(Zovix2SessionOptions(c.option), nullptr), ZOVIX2_OK);
    EXPECT_EQ(url(c.id), builtin);
  }
  // Entries without a built-in URL: stored, and 24 and 25 answer 2.
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_TENCENT_BUY_GOLD_URL, "http://127.0.0.1:9/gold"), ZOVIX2_BAD_ARGUMENT);
  // The URL is in place although the call answered ZOVIX2_BAD_ARGUMENT, so for these two options
  // that status does not mean that nothing changed.
  EXPECT_EQ(url(24), "http://127.0.0.1:9/gold");
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_TENCENT_PAYMENT_CONF_URL, "http://127.0.0.1:9/conf"), ZOVIX2_BAD_ARGUMENT);
  EXPECT_EQ(url(25), "http://127.0.0.1:9/conf");
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_WEGAME_LOGIN_URL, "http://127.0.0.1:9/wg"), ZOVIX2_OK);
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_WEGAME_LOGIN_URL, ""), ZOVIX2_OK);
  // With no built-in URL to return to, restoring leaves the entry empty.
  EXPECT_EQ(url(46), "");
}

TEST_F(SessionOptions, GroupHostsMoveWholeGroups)
{
  // Sets an own host and an own path first, so that the next step shows which of the two the group
  // option replaces.
  s->setOptionStringSync(ZOVIX2_OPT_LOGIN_URL, "https://elsewhere.localhost/own/login.php");
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_AUTH_HOST, "127.0.0.1:4443"), ZOVIX2_OK);
  // Groups go by id: the overridden entry moves too, with its own path.
  EXPECT_EQ(url(0), "https://127.0.0.1:4443/own/login.php");
  // Entries 13 and 58 take the new host and port but keep their built-in paths, while 30 and 6
  // belong to other groups and must not move.
  EXPECT_EQ(url(13), "https://127.0.0.1:4443/login_token.php");
  EXPECT_EQ(url(58), "https://127.0.0.1:4443/login_vk.php");
  EXPECT_EQ(url(30), "https://login.zovix.localhost/sso/LoginByStoken");
  EXPECT_EQ(url(6), "https://api.zovix.localhost/item_purchase.php");
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_ZVPMASTER_HOST, "zvp.localhost"), ZOVIX2_OK);
  EXPECT_EQ(url(22), "https://zvp.localhost/zvitem/get_version.php");
  // An empty host returns the group to its built-in host.
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_ZVPMASTER_HOST, ""), ZOVIX2_OK);
  EXPECT_EQ(url(22), "https://zvpmaster.zovix.localhost/zvitem/get_version.php");
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_SSO_HOST, "sso.localhost"), ZOVIX2_OK);
  // Entry 40 is a bare host, so the new URL must not gain a path or a slash.
  EXPECT_EQ(url(40), "https://sso.localhost");
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_API_HOST, "api.localhost"), ZOVIX2_OK);
  EXPECT_EQ(url(17), "https://api.localhost/user_stoken.php");
}

TEST_F(SessionOptions, FallbackAddressesAndSwitches)
{
  zvtest::LogCapture log;
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_AUTH_FALLBACK_IP, "127.0.0.9"), ZOVIX2_OK);
  EXPECT_TRUE(log.has("Overrided fallback IP: 127.0.0.9"));
  // The address comes as a pointer, since an action may have none. LOGIN has one, so it can be
  // read without a null check here.
  EXPECT_EQ(*s->fallbackFor(ZvSession::LOGIN).address, "127.0.0.9");
  EXPECT_TRUE(s->fallbackFor(ZvSession::LOGIN).useAddress);
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_AUTH_FALLBACK_IP, ""), ZOVIX2_OK);
  // Emptying the option brings back the built-in address, not an empty one.
  EXPECT_EQ(*s->fallbackFor(ZvSession::LOGIN).address, "127.0.0.250");
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_IP, "127.0.0.8"), ZOVIX2_OK);
  EXPECT_TRUE(log.has("Overrided zvpmaster fallback IP: 127.0.0.8"));
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_API_FALLBACK_IP, "127.0.0.7"), ZOVIX2_OK);
  EXPECT_TRUE(log.has("Overrided Orvik.Net fallback IP: 127.0.0.7"));
  EXPECT_EQ(*s->fallbackFor(ZvSession::PURCHASE).address, "127.0.0.7");

  // The switch only clears useAddress: the fallback host list stays attached to the action.
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_AUTH_FALLBACK, 0), ZOVIX2_OK);
  EXPECT_FALSE(s->fallbackFor(ZvSession::LOGIN).useAddress);
  EXPECT_NE(s->fallbackFor(ZvSession::LOGIN).hosts, nullptr);
  // Rows without address, without list, and without fallback.
  EXPECT_EQ(s->fallbackFor(ZvSession::STOKEN_LOGIN).address, nullptr);
  EXPECT_EQ(s->fallbackFor(ZvSession::RENEW_TOKEN).hosts, nullptr);
  EXPECT_EQ(s->fallbackFor(ZvSession::RENEW_JWT).hosts, nullptr);
  EXPECT_EQ(s->fallbackFor(ZvSession::RENEW_JWT).address, nullptr);
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK, 0), ZOVIX2_OK);
  EXPECT_FALSE(s->fallbackFor(ZvSession::GET_VERSION).useAddress);
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_API_FALLBACK, 0), ZOVIX2_OK);
  EXPECT_FALSE(s->fallbackFor(ZvSession::ITEM_INFO).useAddress);
}

TEST_F(SessionOptions, FallbackHostLists)
{
  zvtest::LogCapture log;
  const char *two[] = {"127.0.0.3", "127.0.0.4"};
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_HOSTS, two, 2), ZOVIX2_OK);
  EXPECT_TRUE(log.has("2 zvpmaster fallback hosts added"));
  EXPECT_EQ(*s->fallbackFor(ZvSession::GET_VERSION).hosts, (zv::string_vector{"127.0.0.3", "127.0.0.4"}));
  const char *holed[] = {"127.0.0.5", ""};
  const char *nulled[] = {nullptr};
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_HOSTS, holed, 2), ZOVIX2_BAD_ARGUMENT);
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_HOSTS, nulled, 1), ZOVIX2_BAD_ARGUMENT);
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_HOSTS, nullptr, 2), ZOVIX2_BAD_ARGUMENT);
  EXPECT_EQ(*s->fallbackFor(ZvSession::GET_VERSION).hosts, (zv::string_vector{"127.0.0.3", "127.0.0.4"}));
  // A null array is fine with a count of 0, where it clears the list; with a count of 2 it was
  // refused above.
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_HOSTS, nullptr, 0), ZOVIX2_OK);
  EXPECT_TRUE(log.has("zvpmaster fallback hosts removed"));
  // A cleared list is empty, but its pointer is not null.
  EXPECT_TRUE(s->fallbackFor(ZvSession::GET_VERSION).hosts->empty());
  // The count decides how much is read: with 1, the second host in the array is left out.
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_AUTH_FALLBACK_HOSTS, two, 1), ZOVIX2_OK);
  EXPECT_TRUE(log.has("1 auth fallback hosts added"));
  EXPECT_EQ(*s->fallbackFor(ZvSession::TOKEN_LOGIN).hosts, (zv::string_vector{"127.0.0.3"}));
}

TEST_F(SessionOptions, CaFilesByPairs)
{
  ZvHttp *http = ZvHttp::self();
  // Host and file alternate, and the count given to the option is that of strings, not pairs: 8
  // strings are 4 pairs.
  const char *pairs[] = {"a.localhost", "/ca/a.pem", "b.localhost", nullptr, "", "/ca/c.pem", "d.localhost", "/ca/d.pem"};
  // Zero and odd counts are refused before anything is stored. With 3 the first pair is complete,
  // yet a.localhost still has no file afterwards.
  for (unsigned count : {0u, 1u, 3u})
    EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pairs, count), ZOVIX2_BAD_ARGUMENT) << count;
  EXPECT_EQ(http->caFileFor("a.localhost").str(), "");
  // An empty host mid-list stops there; the pairs before it stay.
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pairs, 8), ZOVIX2_BAD_ARGUMENT);
  // Unlike the host lists, a refused call can leave part of its work behind: the pair for
  // a.localhost is stored, b.localhost has a null file and reads back empty, and d.localhost comes
  // after the empty host and is not reached.
  EXPECT_EQ(http->caFileFor("a.localhost").str(), "/ca/a.pem");
  EXPECT_EQ(http->caFileFor("b.localhost").str(), "");
  EXPECT_EQ(http->caFileFor("d.localhost").str(), "");
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pairs, 2), ZOVIX2_OK);
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, nullptr, 2), ZOVIX2_BAD_ARGUMENT);

  const char *strings[] = {"one", "two", ""};
  // A count of 2 stops short of the empty third string; a count of 3 includes it and is refused. A
  // count of 0 is accepted here, although the CA files refuse it.
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_CLIENT_STRINGS, strings, 2), ZOVIX2_OK);
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_CLIENT_STRINGS, strings, 3), ZOVIX2_BAD_ARGUMENT);
  EXPECT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_CLIENT_STRINGS, nullptr, 0), ZOVIX2_OK);
  // Option 46 takes an integer, as the next test shows, but no list of strings.
  EXPECT_EQ(s->setOptionStringsSync(Zovix2SessionOptions(46), strings, 1), ZOVIX2_BAD_ARGUMENT);
}

TEST_F(SessionOptions, IntegerOptionsAndUnknownIds)
{
  ZvHttp *http = ZvHttp::self();
  // These time-outs are shared by the whole process, so the old values are kept here and written
  // back below; otherwise later tests would run with 7, 9 and 11 seconds.
  const uint32_t connect = http->connectTimeoutSec, total = http->timeoutSec;
  const uint32_t zvp = ZvpmasterGetFile::defaultTimeoutSec;
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_CONNECT_TIMEOUT, 7), ZOVIX2_OK);
  EXPECT_EQ(http->connectTimeoutSec.load(), 7u);
  // Until it has a value of its own, the PSN connect time-out follows the general one: 7 here,
  // then 3 once its option is set.
  EXPECT_EQ(s->psnConnectTimeout(), 7u);
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_PSN_CONNECT_TIMEOUT, 3), ZOVIX2_OK);
  EXPECT_EQ(s->psnConnectTimeout(), 3u);
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_TIMEOUT, 9), ZOVIX2_OK);
  EXPECT_EQ(http->timeoutSec.load(), 9u);
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_ZVPMASTER_TIMEOUT, 11), ZOVIX2_OK);
  EXPECT_EQ(ZvpmasterGetFile::defaultTimeoutSec.load(), 11u);
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 1), ZOVIX2_OK);
  EXPECT_TRUE(http->verbose.load());
  EXPECT_EQ(s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 0), ZOVIX2_OK);
  EXPECT_FALSE(http->verbose.load());
  // For these options only the status is checked.
  for (int option : {4, 31, 32, 37, 46})
    EXPECT_EQ(s->setOptionIntSync(Zovix2SessionOptions(option), 1), ZOVIX2_OK) << option;
  // The checks above are EXPECT, not ASSERT, so a failed one does not skip this restore.
  http->connectTimeoutSec = connect;
  http->timeoutSec = total;
  ZvpmasterGetFile::defaultTimeoutSec = zvp;

  // Option 6 is known but holds a URL: an option given to the setter of the wrong type is refused
  // just like an unknown number.
  for (int option : {0, 6, 14, 99, -1})
    EXPECT_EQ(s->setOptionIntSync(Zovix2SessionOptions(option), 1), ZOVIX2_BAD_ARGUMENT) << option;
  for (int option : {0, 1, 5, 14, 15, 45, 99})
    EXPECT_EQ(s->setOptionStringSync(Zovix2SessionOptions(option), "x"), ZOVIX2_BAD_ARGUMENT) << option;
}

TEST_F(SessionOptions, KeysAreNeverLoggedAndTheSystemIdPath)
{
  // Opened before the keys are set and searched again at the end, so it covers the log output of
  // the whole test.
  zvtest::LogCapture log;
  zvtest::TempDir dir;
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_FIREBASE_KEY, "firebase-key-7731"), ZOVIX2_OK);
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_GUEST_KEY, "guest-key-7732"), ZOVIX2_OK);
  // The channel code is logged with its value, in contrast to the two keys above.
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_CHANNEL_CODE, "chan"), ZOVIX2_OK);
  EXPECT_TRUE(log.has("Overrided channelCode: chan"));
  const std::string idFile = dir / "sysid";
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_SYSTEM_ID_PATH, idFile.c_str()), ZOVIX2_OK);
  EXPECT_TRUE(log.has("System ID path: " + idFile));
  // This path lies below "sysid", which has just been set as the ID file itself. The option fails,
  // and the log must not report the path as taken.
  const std::string below = dir / "sysid/below";
  EXPECT_EQ(s->setOptionStringSync(ZOVIX2_OPT_SYSTEM_ID_PATH, below.c_str()), ZOVIX2_FAILED);
  EXPECT_FALSE(log.has("System ID path: " + below));
  EXPECT_FALSE(log.has("firebase-key-7731"));
  EXPECT_FALSE(log.has("guest-key-7732"));
  // The ID path is not bound to this session, so it is reset before a later test can meet a path
  // inside this temporary directory.
  zvtest::reset_system_id();
}
