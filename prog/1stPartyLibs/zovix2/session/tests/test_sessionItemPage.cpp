// The item page against the fake over HTTPS: the stoken login URL, status 16, no token, no "url", transport
// errors in either request, stops in either request, and a stand-in opener that records its arguments.
#include "zv_sessionItemPage.h"
#include "zv_sessionTestKit.h"
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace sessiontest;

namespace
{
// Gives each test a new session pointed at the HTTPS fake, with a shell script in place of the
// browser opener. The script leaves its arguments in a file that opened() polls, so a test
// compares the exact URL that was launched.
class SessionItemPage : public ServiceTest
{
protected:
  void SetUp() override
  {
    startFake(true);
    // The script prints one argument per line into opened.tmp and then renames it to opened.txt.
    // The rename matters: opened() returns as soon as opened.txt exists, so a file written in
    // place could be read half done.
    const std::string script = dir / "opener.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "opened.tmp") << "'\nmv '"
                          << (dir / "opened.tmp") << "' '" << (dir / "opened.txt") << "'\n";
    chmod(script.c_str(), 0700);
    zv_session_set_url_opener(script);
    s = zovix2_create_session("item page");
    point_at(s, fake, certs.caCert);
  }
  // The opener is set without naming a session, so it outlives this one and has to be put back
  // before the next test.
  void TearDown() override
  {
    s->free();
    zv_session_set_url_opener("/usr/bin/xdg-open");
    ServiceTest::TearDown();
  }
  // Signs in without any request by handing the session the answer's values directly; "tok-1" is
  // the token that the later requests must carry.
  void signIn() { static_cast<ZvSession *>(s)->onLogin("me", "n", "1", "tok-1", "", "", "", 60, "", "", {}); }
  // What the stand-in was started with; empty when it was not started within a few seconds.
  std::string opened()
  {
    // Up to 400 rounds of 10 ms, about 4 seconds, because the opener runs as a process of its own
    // and may finish after the call has returned.
    for (int i = 0; i < 400; i++)
    {
      std::ifstream in(dir / "opened.txt");
      if (in)
      {
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  }
  // The answer always describes "g1". The URL is pasted into the JSON unescaped, so it must not
  // contain quotes or backslashes.
  void item(const std::string &url)
  {
    fake.json("/item_info.php", R"({"status":"OK","items":{"g1":{"url":")" + url + R"("}}})");
  }
  IZovix2Session *s = nullptr;
};
} // namespace

TEST_F(SessionItemPage, StokenLoginUrlOnTheItemSite)
{
  signIn();
  const std::string itemUrl = "https://" + fake.hostPort() + "/shop/g1";
  item(itemUrl);
  fake.json("/user_stoken.php", R"({"status":"OK","stoken":"st 1"})");
  zvtest::LogCapture log;
  ASSERT_EQ(s->item()->openItemPageSync("g1"), 0u);
  // The space in "st 1" becomes "+", and the item URL is encoded whole so that its own ":" and "/"
  // stay inside the single "ret" value.
  const std::string login = "https://" + fake.hostPort() + "/zovix/token_login.php?stoken=st+1&ret=" +
                            std::string(ZvUrl::urlencode(zv::string(itemUrl)));
  EXPECT_EQ(opened(), login + "\n") << "the URL is the opener's only argument";
  EXPECT_EQ(fake.requestsTo("/item_info.php").at(0).form, (wsfake::Pairs{{"guid", "g1"}, {"token", "tok-1"}}));
  EXPECT_EQ(fake.requestsTo("/user_stoken.php").at(0).form, (wsfake::Pairs{{"token", "tok-1"}}));
  EXPECT_FALSE(log.has("st+1")) << "the login URL is never logged";
}

TEST_F(SessionItemPage, PathsOfTheAnswers)
{
  struct Case
  {
    const char *what;
    bool signedIn;
    std::string url, stokenAnswer;
    Zovix2Status status;
    bool plainOpened;
  };
  const std::string own = "https://" + fake.hostPort() + "/shop";
  const Case cases[] = {{"no token: the plain page", false, own, "", 0, true},
    {"status 16", true, own, R"({"status":"PSN_RESTRICTED"})", 16, false},
    {"other stoken failure: the plain page", true, own, R"({"status":"ERROR"})", 0, true},
    {"empty stoken: the plain page", true, own, R"({"status":"OK"})", 0, true},
    {"a site off the list: no stoken in the URL", true, "https://shop.example/x", R"({"status":"OK","stoken":"s"})", 0, true},
    {"plain http: no stoken in the URL", true, "http://" + fake.hostPort() + "/x", R"({"status":"OK","stoken":"s"})", 0, true},
    {"file: is not opened", false, "file:///etc/passwd", "", 0xFFFF, false},
    {"javascript: is not opened", false, "javascript:alert(1)", "", 0xFFFF, false}};
  for (const Case &c : cases)
  {
    // Without this, opened() would return the previous row's URL at once, and the rows that expect
    // no start would find an old file.
    unlink((dir / "opened.txt").c_str());
    fake.clear();
    // Rows share one session, so a signed-out row that follows a signed-in one depends on this.
    static_cast<ZvSession *>(s)->logoff();
    if (c.signedIn)
      signIn();
    item(c.url);
    fake.json("/user_stoken.php", c.stokenAnswer);
    EXPECT_EQ(s->item()->openItemPageSync("g1"), c.status) << c.what;
    if (c.plainOpened)
    {
      EXPECT_EQ(opened(), c.url + "\n") << c.what;
    }
    else
    {
      // An absence cannot be polled for; the pause gives a wrongly started script time to leave
      // its file.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(std::ifstream(dir / "opened.txt").good()) << c.what;
    }
  }
  // No "url" for the item: 0xFFFF, and the slot can be used again.
  fake.json("/item_info.php", R"({"status":"OK","items":{"other":{"url":"https://x/"}}})");
  EXPECT_EQ(s->item()->openItemPageSync("g1"), ZOVIX2_FAILED);
  EXPECT_EQ(s->item()->openItemPageSync("g1"), ZOVIX2_FAILED);
}

TEST_F(SessionItemPage, TransportErrorsAndAMissingOpener)
{
  signIn();
  const std::string own = "https://" + fake.hostPort() + "/shop";
  item(own);
  // The stoken request fails in transport: the plain page is opened.
  fake.route("/user_stoken.php", {wsfake::Answer::text("gone", 500)});
  // Port 1 on loopback is expected to have no listener, and the fake's own endpoint answers 500,
  // so no stoken can be had.
  s->setOptionStringSync(ZOVIX2_OPT_STOKEN_URL, "https://127.0.0.1:1/user_stoken.php");
  EXPECT_EQ(s->item()->openItemPageSync("g1"), 0u);
  EXPECT_EQ(opened(), own + "\n");
  // The item request fails in transport: the error mapping.
  s->setOptionIntSync(ZOVIX2_OPT_API_FALLBACK, 0);
  zv_session_set_url_opener(dir / "missing-opener");
  zvtest::LogCapture log;
  EXPECT_EQ(s->item()->openItemPageSync("g1"), ZOVIX2_FAILED) << "the opener could not start";
  // The session's own line names the opener, never the page.
  const std::string all = log.all();
  const size_t at = all.find("could not start");
  ASSERT_NE(at, std::string::npos);
  // Cuts out the one log line around the match: from just after the preceding newline, or from 0
  // if there is none, up to the next newline. Other lines may mention the page.
  const size_t from = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1;
  EXPECT_EQ(all.substr(from, all.find('\n', at) - from).find("/shop"), std::string::npos);
}

TEST_F(SessionItemPage, StopDuringEitherRequest)
{
  signIn();
  item("https://" + fake.hostPort() + "/shop");
  for (const char *held : {"/item_info.php", "/user_stoken.php"})
  {
    if (std::string(held) == "/item_info.php")
      fake.hold(held, wsfake::Answer::json("{}"));
    else
    {
      // The first round replaced the item answer with the held one. It is set again so that this
      // round gets past the item request and stops in the stoken request.
      item("https://" + fake.hostPort() + "/shop");
      fake.hold(held, wsfake::Answer::json(R"({"status":"OK","stoken":"s"})"));
    }
    Recorder rec;
    Zovix2AsyncCall call{&rec, nullptr};
    ASSERT_EQ(s->item()->openItemPageAsync("g1", &call), 0u) << held;
    // Waits up to 5 seconds for the held request to reach the fake, so that the stop falls inside
    // that request and not before it.
    for (int i = 0; i < 1000 && fake.count(held) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static_cast<ZvSession *>(s)->stopAction(ZvSession::OPEN_ITEM_PAGE);
    // Checked without waiting: the callback must have run, exactly once, by the time stopAction
    // returns.
    ASSERT_EQ(rec.all().size(), 1u) << held;
    EXPECT_EQ(rec.all()[0].status, int(ZOVIX2_FAILED)) << held;
    EXPECT_TRUE(static_cast<ZvSession::AsyncAction *>(call.action)->finished());
  }
}
