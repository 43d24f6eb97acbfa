// Real exchanges with the web-service fake: TLS outcomes, time-outs, fallback hosts and the address, kinds
// side by side, free() in every phase of a transfer, and no secret in the verbose log.
#include "zv_sessionTestKit.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sessiontest;

namespace
{
// The body behind a status of 0 in these tests. It carries no token or other value, so a test that
// uses it checks the transfer and not the decoding.
const std::string OK = R"({"status":"OK"})";

// Keeps a list of the sessions a test makes, so that they are freed even when an ASSERT leaves the
// test body early.
class SessionTransfers : public ServiceTest
{
protected:
  // The sessions go first, so none of them is alive while the base fixture takes down its own
  // part.
  void TearDown() override
  {
    for (IZovix2Session *s : sessions)
      s->free();
    ServiceTest::TearDown();
  }
  // The list keeps the pointer and TearDown() calls free() on it. A test must therefore not free
  // such a session itself, or it would be freed twice.
  IZovix2Session *make()
  {
    sessions.push_back(newSession());
    return sessions.back();
  }
  std::vector<IZovix2Session *> sessions;
};
} // namespace

TEST_F(SessionTransfers, HttpsWithTheCaOfOption14)
{
  startFake(true);
  fake.json("/login.php", OK);
  IZovix2Session *s = make();
  // With a null call record start() blocks and returns the outcome of the transfer, so the fake's
  // request list can be read on the next line without waiting.
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{{"login", "me"}})), 0u);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_TRUE(fake.requests()[0].tls);
  EXPECT_EQ(fake.requests()[0].address, "127.0.0.1");
  EXPECT_EQ(fake.requests()[0].field("login"), "me");
}

TEST_F(SessionTransfers, TlsFailuresHaveTheirOwnStatus)
{
  startFake(true);
  fake.json("/login.php", OK);
  IZovix2Session *s = make();
  // Without the address as a last resort, the status comes from the handshake under test and not
  // from a further attempt.
  s->setOptionIntSync(ZOVIX2_OPT_AUTH_FALLBACK, 0);
  struct Case
  {
    const char *what;
    std::string ca;
    Zovix2Status status;
  };
  // Two ways of not trusting the fake's certificate share 25, while a CA file that can't be read
  // gives 26. A broken setup can so be told from a refused peer.
  const Case cases[] = {{"a CA that signed nothing here", certs.strangerCaCert, 25},
    {"the system store", "", 25}, {"an unreadable CA file", dir / "missing.pem", 26}};
  for (const Case &c : cases)
  {
    // The option takes a flat list of host and CA file in turn, and the last argument counts
    // strings, not pairs: 2 for one host, 4 for two.
    const char *pair[] = {"127.0.0.1", c.ca.c_str()};
    ASSERT_EQ(s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pair, 2), 0u);
    EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{})), c.status) << c.what;
  }
  // The handshake comes before the HTTP request, so a refused certificate means the fake never saw
  // a request line, a header or a form field.
  EXPECT_TRUE(fake.requests().empty());
  const char *pair[] = {"127.0.0.1", certs.caCert.c_str()};
  s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pair, 2);
}

TEST_F(SessionTransfers, TlsToAPlainServerIs27)
{
  startFake(false);
  SilentListener plain(16, true);
  IZovix2Session *s = make();
  // The URL asks for TLS from a listener that doesn't speak it. That is 27, apart from the 25 of a
  // handshake that fails over the certificate.
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, zv::string(plain.url("https", "/x")))), 27u);
}

TEST_F(SessionTransfers, SilentServerUnderAShortTotalTimeOut)
{
  startFake(false);
  SilentListener silent;
  IZovix2Session *s = make();
  // Nothing ever answers, so the blocking call can come back only through a time limit, which is
  // reported as 23.
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, zv::string(silent.url("http", "/x")), 1u, 1u)), 23u);
}

TEST_F(SessionTransfers, HostsInOrderThenTheAddress)
{
  // Each entry belongs to one address on which connections to the fake's port must be refused. The
  // fallback hosts are named without a port and are tried on the port of the first URL, so one
  // port number has to serve for all four addresses.
  loopback::RefusedPort refused[2];
  ASSERT_TRUE(fake.startOnAll({"127.0.0.1", "127.0.0.4"}, "", "", {{&refused[0], "127.0.0.2"}, {&refused[1], "127.0.0.3"}}))
    << fake.lastError();
  fake.route("/login.php", {wsfake::Answer::text("busy", 503), wsfake::Answer::json(OK)});
  IZovix2Session *s = make();
  // The entry on an address where nothing listens, then two list hosts, then the address.
  s->setOptionStringSync(ZOVIX2_OPT_LOGIN_URL, fake.url("/login.php", "127.0.0.2").c_str());
  const char *hosts[] = {"127.0.0.3", "127.0.0.4"};
  s->setOptionStringsSync(ZOVIX2_OPT_AUTH_FALLBACK_HOSTS, hosts, 2);
  zvtest::LogCapture log;
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{{"f", "v"}})), 0u);
  const std::vector<wsfake::Seen> seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The list host answered 503; the address keeps the first URL and only takes the connection.
  EXPECT_EQ(seen[0].address, "127.0.0.4");
  EXPECT_EQ(seen[0].header("Host"), fake.hostPort("127.0.0.4"));
  EXPECT_EQ(seen[1].address, "127.0.0.1");
  EXPECT_EQ(seen[1].header("Host"), fake.hostPort("127.0.0.2"));
  // Each attempt must send the whole form again, also after an earlier host has already read it.
  for (const wsfake::Seen &r : seen)
    EXPECT_EQ(r.form, (wsfake::Pairs{{"f", "v"}}));
  EXPECT_EQ(log.count("doing fallback call"), 3u);
  const std::string all = log.all();
  // Refused hosts leave no trace in the fake, so their order is read from the positions of their
  // lines in the log.
  EXPECT_LT(all.find("Couldn't work with " + fake.url("/login.php", "127.0.0.2")),
    all.find("Couldn't work with " + fake.url("/login.php", "127.0.0.3")));

  // Switched off, the address is left out and the last list host's failure is the outcome.
  fake.clear();
  fake.route("/login.php", {wsfake::Answer::text("busy", 503)});
  s->setOptionIntSync(ZOVIX2_OPT_AUTH_FALLBACK, 0);
  // A 503 has no status of its own and ends as the general failure 0xFFFF.
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{})), 0xFFFFu);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].address, "127.0.0.4");
}

TEST_F(SessionTransfers, AddressOverHttpsKeepsTheNameCheck)
{
  ASSERT_TRUE(certs.make(dir.path)) << certs.error;
  // The certificate names service.localhost only; the fake stands on 127.0.0.7.
  loopback::RefusedPort refused;
  ASSERT_TRUE(fake.startOnAll({"127.0.0.7"}, certs.localNameCert, certs.localNameKey, {{&refused, "127.0.0.1"}}))
    << fake.lastError();
  fake.json("/login.php", OK);
  IZovix2Session *s = make();
  const std::string name = "service.localhost:" + std::to_string(fake.port());
  s->setOptionStringSync(ZOVIX2_OPT_AUTH_HOST, name.c_str());
  s->setOptionStringSync(ZOVIX2_OPT_AUTH_FALLBACK_IP, "127.0.0.7");
  // The CA is set for the name and for the bare address. The 25 further down then comes from the
  // name that doesn't match, not from an unknown signer.
  const char *ca[] = {"service.localhost", certs.caCert.c_str(), "127.0.0.7", certs.caCert.c_str()};
  s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, ca, 4);
  // service.localhost itself maps to 127.0.0.1, where nothing listens on that port.
  zvtest::LogCapture log;
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{})), 0u);
  ASSERT_EQ(fake.requests().size(), 1u) << log.all();
  EXPECT_EQ(fake.requests()[0].header("Host"), name);

  // The same address in the URL fails the name check.
  s->setOptionStringSync(ZOVIX2_OPT_AUTH_HOST, fake.hostPort().c_str());
  s->setOptionIntSync(ZOVIX2_OPT_AUTH_FALLBACK, 0);
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{})), 25u);
  // Still the one request from before: the failed name check ended the connection before a second
  // could be sent.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(SessionTransfers, KindsSideBySide)
{
  startFake(true);
  std::vector<std::shared_ptr<wsfake::Gate>> gates;
  const std::pair<ZvSession::ActionId, const char *> kinds[] = {{ZvSession::LOGIN, "/login.php"},
    {ZvSession::TOKEN_LOGIN, "/login_token.php"}, {ZvSession::PSN_LOGIN, "/login_psn.php"},
    {ZvSession::STEAM_LOGIN, "/login_steam.php"}};
  // Every route is held before the first start, so none of the four can finish early and hide that
  // they have to wait for each other.
  for (const auto &k : kinds)
    gates.push_back(fake.hold(k.second, wsfake::Answer::json(OK)));
  IZovix2Session *s = make();
  Recorder rec;
  // The recorder may be shared, but each start needs a record of its own, since the handle of the
  // running action is stored in it.
  Zovix2AsyncCall calls[4] = {{&rec, nullptr}, {&rec, nullptr}, {&rec, nullptr}, {&rec, nullptr}};
  const zv::string_map none;
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, &calls[0], none)), 0u);
  EXPECT_EQ((start<ProbeAction, ZvSession::TOKEN_LOGIN>(s, &calls[1], none)), 0u);
  EXPECT_EQ((start<ProbeAction, ZvSession::PSN_LOGIN>(s, &calls[2], none)), 0u);
  EXPECT_EQ((start<ProbeAction, ZvSession::STEAM_LOGIN>(s, &calls[3], none)), 0u);
  // Passes only when all four requests are open at once. If one kind had to wait for another to
  // finish, the fourth would never arrive while the gates are closed.
  while (fake.requests().size() < 4)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(rec.all().empty());
  // Released last to first, so the order of finishing is not the order of starting.
  for (auto it = gates.rbegin(); it != gates.rend(); ++it)
    (*it)->release();
  ASSERT_TRUE(rec.waitFor(4));
  std::set<int> msgs;
  for (const Message &m : rec.all())
  {
    EXPECT_EQ(m.status, 0);
    msgs.insert(m.msg);
  }
  // The order of the reports is not fixed, hence a set. Four reports with four different numbers
  // mean that each kind reported once.
  EXPECT_EQ(msgs, (std::set<int>{1, 18, 21, 27}));
}

TEST_F(SessionTransfers, FreeEndsRequestsInEveryPhase)
{
  startFake(true);
  auto gate = fake.hold("/login.php", wsfake::Answer::json(OK));
  wsfake::Answer slow = wsfake::Answer::json(std::string(4000, ' ') + OK);
  // The body is 4000 spaces and 15 bytes of JSON. At 10 bytes every 200 ms that is 402 pieces,
  // about 80 seconds, so free() meets this transfer in the middle of its body.
  slow.dripBytes = 10;
  slow.dripIntervalMs = 200;
  fake.route("/login_token.php", {slow});
  // Takes the connection but never answers the TLS greeting, which keeps the https request below
  // in its handshake.
  SilentListener handshake;
  // A listener with its queue full: new connections stay in their connect.
  SilentListener connecting(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; i++)
  {
    // Non-blocking, because once the queue is full a blocking connect() would hang the test
    // itself.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(connecting.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)!connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    // The descriptors stay open until the end, as closing them could make room in the queue.
    fillers.push_back(fd);
  }

  // Not made with make(), since this test calls free() itself and TearDown() would do it again.
  IZovix2Session *s = zovix2_create_session("free");
  point_at(s, fake, certs.caCert);
  s->setOptionIntSync(ZOVIX2_OPT_AUTH_FALLBACK, 0);
  Recorder rec;
  Zovix2AsyncCall calls[4] = {{&rec, nullptr}, {&rec, nullptr}, {&rec, nullptr}, {&rec, nullptr}};
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, &calls[0], zv::string_map{})), 0u);
  EXPECT_EQ((start<ProbeAction, ZvSession::TOKEN_LOGIN>(s, &calls[1], zv::string_map{})), 0u);
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, &calls[2], zv::string(handshake.url("https", "/x")))), 0u);
  EXPECT_EQ((start<DirectAction, ZvSession::RENEW_JWT>(s, &calls[3], zv::string(connecting.url("http", "/x")))), 0u);
  // Only these two phases can be seen from the fake. The requests stuck in a handshake and in a
  // connect never reach it, so there is nothing to wait for.
  while (gate->arrived() == 0 || fake.requestsTo("/login_token.php").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

  zvtest::LogCapture log;
  s->free();
  sessions.clear();
  // Read without waitFor(): by the time free() returns, all four reports must have been delivered.
  const std::vector<Message> got = rec.all();
  ASSERT_EQ(got.size(), 4u);
  for (const Message &m : got)
    EXPECT_EQ(m.status, 0xFFFF) << m.msg;
  // These are action ids, a numbering apart from the message numbers that KindsSideBySide expects.
  for (int id : {0, 13, 20, 42})
    EXPECT_TRUE(log.has("Action " + std::to_string(id) + " is active, stop it")) << id;
  // The gate opens only now, which shows that free() did not wait for the server's answer.
  gate->release();
  for (int fd : fillers)
    close(fd);
}

TEST_F(SessionTransfers, VerboseLogCarriesNoSecret)
{
  startFake(true);
  // Together they cover the ways a secret travels: a form field, two request headers, and four
  // values of the answer's JSON.
  const std::vector<std::string> secrets = {"pw-5f1c2a", "tok-8e3d71", "Bearer-b7a2e9", "jwt-c4d9e1", "stok-1a2b3c",
    "code-913377", "cookie-77aa11"};
  fake.json("/login.php", R"({"status":"OK","token":"tok-8e3d71","jwt":"jwt-c4d9e1","stoken":"stok-1a2b3c",)"
                          R"("Message":"code-913377"})");
  fake.json("/tag.php", OK);
  IZovix2Session *s = make();
  zvtest::LogCapture log;
  s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 1);
  EXPECT_EQ((start<ProbeAction, ZvSession::LOGIN>(s, nullptr, zv::string_map{{"login", "someone"}, {"password", "pw-5f1c2a"}},
              zv::string_map{{"Authorization", "Bearer Bearer-b7a2e9"}, {"Cookie", "sid=cookie-77aa11"}})),
    0u);
  s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 0);
  const std::string all = log.all();
  // Proves that the headers were logged at all. Without it the search below would also pass on an
  // empty log.
  EXPECT_NE(all.find("Authorization: <hidden>"), std::string::npos) << all;
  for (const std::string &secret : secrets)
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  ASSERT_EQ(fake.requests().size(), 1u);
  // The value is hidden in the log only, and the server still gets it unchanged.
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer Bearer-b7a2e9");
}

// The same rule for a DirectAction, which takes its URL from the caller and its parameters from a
// map.
TEST_F(SessionTransfers, VerboseLogOfAQuery)
{
  startFake(true);
  fake.json("/q", OK);
  IZovix2Session *s = make();
  zvtest::LogCapture log;
  s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 1);
  EXPECT_EQ((start<DirectAction, ZvSession::TAG_USER>(s, nullptr, zv::string(fake.url("/q")),
              zv::string_map{{"token", "qtok-5e5e5e"}})),
    0u);
  s->setOptionIntSync(ZOVIX2_OPT_VERBOSE, 0);
  EXPECT_EQ(log.all().find("qtok-5e5e5e"), std::string::npos) << log.all();
}
