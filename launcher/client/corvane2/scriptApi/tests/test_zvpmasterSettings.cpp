/*
 * Checks that the script settings for the manifest service, its URL, fallback hosts and fallback
 * address, are filtered and then really used by the session. Each fixture test swaps the global
 * session for a new one, changes a setting and runs a version query; the addresses that the fake
 * service saw tell which setting took effect. The settings are globals of the process, so TearDown
 * puts the defaults back for the tests that follow.
 */
#include "zvpmasterSettings.h"
#include "zvpmasterTestKit.h"
#include <debug/tmv_logCapture.h>
#include <sravodiz.h>
#include <zovix2Session/izovix2_itemProc.h>
#include <zovix2Session/izovix2_session.h>

extern IZovix2Session *zovix2;

using zvpmtest::Service;
using Strings = std::vector<std::string>;

namespace
{
const char *const VERSION_PATH = "/zvitem/get_version.php";

class ZvpmasterSettings : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(svc.start(false)) << svc.fake.lastError();
    svc.fake.text(VERSION_PATH, "1.2.3");
    before = zovix2;
    zovix2 = zovix2_create_session(nullptr);
    ASSERT_NE(zovix2, nullptr);
    // The session's own fallback address is not on this machine.
    zvpmaster_set_fallback_ip("");
  }
  void TearDown() override
  {
    // The test's own session is freed while the global still points to it; only then does the
    // earlier one return.
    zovix2->free();
    zovix2 = before;
    zvpmaster_url = zvpmaster_default_url();
    zvpmaster_fallback_ip = zvpmaster_default_fallback_ip();
    zvpmaster_hosts.clear();
  }
  // The session's remote version query, and the addresses it reached.
  Strings versionQuery(bool expectOk)
  {
    // Earlier queries are forgotten first, so the returned addresses belong to this query alone.
    svc.fake.clear();
    zv::string v;
    EXPECT_EQ(zovix2->item()->getRemoteVersionSync("demo", nullptr, v) == 0, expectOk);
    if (expectOk)
    {
      EXPECT_EQ(v, "1.2.3");
    }
    return svc.arrivals(VERSION_PATH);
  }
  Service svc;
  IZovix2Session *before = nullptr;
};

// A script array made of the values, for the hosts setter.
struct ScriptArray
{
  HSRAVODIZVM vm = sq_open(1024);
  Sqbind::Object array;
  ScriptArray(const std::vector<std::pair<const char *, int>> &items)
  {
    sq_newarray(vm, 0);
    for (const auto &[text, number] : items)
    {
      if (text)
        sq_pushstring(vm, text, -1);
      else
        sq_pushinteger(vm, number);
      sq_arrayappend(vm, -2);
    }
    HSQOBJECT o;
    sq_getstackobj(vm, -1, &o);
    // The object has to take hold of the array before the pop, since after it the stack no longer
    // keeps the array alive.
    array = Sqbind::Object(o, vm);
    sq_pop(vm, 1);
  }
  ~ScriptArray()
  {
    // Released by hand because the member's own destructor runs after this body, when the VM would
    // already be closed.
    array.Release();
    sq_close(vm);
  }
};
} // namespace

TEST(ZvpmasterUrl, SchemesAndHostsTaken)
{
  const std::pair<const char *, const char *> cases[] = {{"master.example", "https://master.example"},
    {"master.example:8443", "https://master.example:8443"}, {"https://master.example/api", "https://master.example/api"},
    {"HTTPS://master.example", "HTTPS://master.example"}, {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
    {"http://localhost", "http://localhost"}, {"http://master.example", ""}, {"ftp://master.example", ""},
    {"https://", ""}, {"", ""}};
  for (const auto &[in, out] : cases)
    EXPECT_EQ(zvpmaster_checked_url(in), out) << in;
}

TEST_F(ZvpmasterSettings, OverrideMovesTheSessionsVersionAndManifestUrls)
{
  const std::string root = svc.fake.url("");
  zvpmaster_override_url(root.c_str());
  EXPECT_EQ(zvpmaster_url, root);
  EXPECT_EQ(versionQuery(true), Strings{"127.0.0.1"});

  // A plain http service elsewhere is refused and changes nothing.
  LogCapture log;
  zvpmaster_override_url("http://master.example");
  EXPECT_EQ(zvpmaster_url, root);
  EXPECT_EQ(log.count("Refused manifest service URL http://master.example"), 1);
  EXPECT_EQ(versionQuery(true), Strings{"127.0.0.1"});

  zvpmaster_override_url("master.example");
  EXPECT_EQ(zvpmaster_url, "https://master.example");
  // An empty override is no refusal: it brings back the default URL, passed through the same
  // check.
  zvpmaster_override_url("");
  EXPECT_EQ(zvpmaster_url, zvpmaster_checked_url(zvpmaster_default_url()));
}

TEST_F(ZvpmasterSettings, FallbackHostsAndAddressReachTheSession)
{
  // Nothing answers at the main URL, so a query can succeed only through a fallback.
  zvpmaster_override_url(svc.fake.url("", "127.0.0.4").c_str());
  // Only the strings of the array count, in order; a value that is no array changes nothing.
  {
    // The first host has no port and is still reached below, so the port comes from the service
    // URL; the second names its port itself. The integer between them is dropped.
    ScriptArray hosts({{"127.0.0.3", 0}, {nullptr, 5}, {svc.fake.hostPort("127.0.0.2").c_str(), 0}});
    zvpmaster_set_fallback_hosts(hosts.array);
    EXPECT_EQ(zvpmaster_hosts, (Strings{"127.0.0.3", svc.fake.hostPort("127.0.0.2")}));
    // An object made from the VM alone holds no array, so the two hosts set before must stay.
    zvpmaster_set_fallback_hosts(Sqbind::Object(hosts.vm));
    EXPECT_EQ(zvpmaster_hosts.size(), 2u);
  }
  EXPECT_EQ(versionQuery(true), Strings{"127.0.0.3"});

  zvpmaster_set_fallback_host_list({});
  zvpmaster_set_fallback_ip("127.0.0.1");
  EXPECT_EQ(zvpmaster_fallback_ip, "127.0.0.1");
  EXPECT_EQ(versionQuery(true), Strings{"127.0.0.1"});

  zvpmaster_set_fallback_ip("");
  EXPECT_EQ(zvpmaster_fallback_ip, "");
  // With neither hosts nor an address left the query fails, and the service sees no request at
  // all.
  EXPECT_EQ(versionQuery(false), Strings{});
}
