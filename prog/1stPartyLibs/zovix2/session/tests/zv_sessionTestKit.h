// What the session tests share: request kinds of their own, a recording callback, starters, and the
// web-service fake with the options that point a session at it.
#pragma once
#include "zv_session.h"
#include "zv_sessionActions.h"
#include "zv_sessionDefaults.h"
#include "zv_test_support.h"
#include <zovix2/zv_http.h>
#include <loopbackServer/loopback_server.h>
#include <webServiceFake/web_service_fake.h>
#include <zovix2Session/izovix2_session.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sessiontest
{
using Id = ZvSession::ActionId;

// POSTs its fields to the URL entry of its id, over that id's fallback data.
class ProbeAction : public ZvSession::FallbackAction
{
public:
  ProbeAction(ZvSession &s, Id id, Zovix2Msg m, IZovix2Cb *cb) : FallbackAction(s, id, m, cb, s.fallbackFor(id)) {}
  bool run(const zv::string_map &fields) { return sendPost(session.urlOf(actionId), fields); }
  bool run(const zv::string_map &fields, const zv::string_map &headers)
  {
    return sendPost(session.urlOf(actionId), fields, headers);
  }
};

// One request straight through the client, to a URL of the test's choice.
class DirectAction : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool run(const zv::string &url) { return sendPost(url, zv::string_map{{"probe", "1"}}); }
  bool run(const zv::string &url, unsigned connect, unsigned total)
  {
    return sendPost(url, zv::string_map{{"probe", "1"}}, connect, total);
  }
  bool run(const zv::string &url, const zv::string_map &query) { return sendGet(url, query); }
};

// Reports inside run, as the kinds without network do.
class InstantAction : public ZvSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool run(const Zovix2Status &st)
  {
    done(st, &marker);
    completion.set();
    return true;
  }
  void stop() override {}
  static int marker;
};

template <typename Kind, Id id, bool signIn = false, typename... A>
Zovix2Status start(IZovix2Session *s, Zovix2AsyncCall *call, const A &...args)
{
  return static_cast<ZvSession *>(s)->doAction<signIn, Kind, id, A...>(call, nullptr, args...);
}

struct Message
{
  int msg;
  void *handle;
  int status;
  const void *result;
};

class Recorder : public IZovix2Cb
{
public:
  void onMessage(int msg, void *action, int status, const void *result) override
  {
    // The hook runs before the message counts, so a waiter sees what the hook did; the recorder is not
    // touched after the lock is released, so a waiter may destroy it at once.
    std::function<void(const Message &)> hook;
    const Message one{msg, action, status, result};
    {
      std::lock_guard<std::mutex> g(m);
      hook = then;
    }
    if (hook)
      hook(one);
    std::lock_guard<std::mutex> g(m);
    got.push_back(one);
    cv.notify_all();
  }
  bool waitFor(size_t n, int ms = 10000)
  {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
  }
  std::vector<Message> all()
  {
    std::lock_guard<std::mutex> g(m);
    return got;
  }
  std::function<void(const Message &)> then;

private:
  std::mutex m;
  std::condition_variable cv;
  std::vector<Message> got;
};

// Starts the same asynchronous kind again until the finished one has left its slot.
template <typename Kind, Id id, typename... A>
Zovix2Status start_when_free(IZovix2Session *s, Zovix2AsyncCall *call, const A &...args)
{
  for (int i = 0; i < 1000; i++)
  {
    const Zovix2Status st = start<Kind, id>(s, call, args...);
    if (st != ZOVIX2_BUSY)
      return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ZOVIX2_BUSY;
}

// A digest of the bytes as lowercase hexadecimal text, computed here independently of the session.
inline std::string digest_hex(const EVP_MD *md, const std::string &bytes)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
  static const char *hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++)
    out += {hex[d[i] >> 4], hex[d[i] & 15]};
  return out;
}
inline std::string sha1_hex(const std::string &bytes) { return digest_hex(EVP_sha1(), bytes); }
inline std::string md5_hex(const std::string &bytes) { return digest_hex(EVP_md5(), bytes); }

// Every URL option and the path its entry has.
inline void point_urls_at(IZovix2Session *s, const wsfake::Fake &fake)
{
  const int options[][2] = {{6, 0}, {7, 13}, {8, 16}, {9, 22}, {10, 4}, {11, 17}, {12, 18}, {13, 20}, {22, 23}, {23, 26},
    {26, 27}, {27, 28}, {28, 29}, {29, 30}, {39, 54}, {44, 55}};
  for (const auto &o : options)
    s->setOptionStringSync(Zovix2SessionOptions(o[0]), fake.url(zv_session_url_entry(o[1])->path).c_str());
}

// A session pointed at the fake through the real options: over HTTPS the four host groups move to the fake
// (options 40 to 43) and its CA is named by option 14; over HTTP the URL options name it. The fallback
// addresses stay on loopback.
inline void point_at(IZovix2Session *s, const wsfake::Fake &fake, const std::string &caFile = "")
{
  if (fake.tls())
  {
    for (int option = 40; option <= 43; option++)
      s->setOptionStringSync(Zovix2SessionOptions(option), fake.hostPort().c_str());
    const char *pair[] = {"127.0.0.1", caFile.c_str()};
    s->setOptionStringsSync(ZOVIX2_OPT_CA_FILES, pair, 2);
  }
  else
    point_urls_at(s, fake);
  for (int option : {17, 19, 21})
    s->setOptionStringSync(Zovix2SessionOptions(option), "127.0.0.1");
}

// A fake over HTTPS with a throw-away CA, or over HTTP.
class ServiceTest : public ::testing::Test
{
protected:
  void startFake(bool https)
  {
    if (https)
    {
      ASSERT_TRUE(certs.make(dir.path)) << certs.error;
      ASSERT_TRUE(fake.startTls(certs.serverCert, certs.serverKey)) << fake.lastError();
    }
    else
      ASSERT_TRUE(fake.start()) << fake.lastError();
  }
  IZovix2Session *newSession()
  {
    IZovix2Session *s = zovix2_create_session("session test");
    point_at(s, fake, certs.caCert);
    return s;
  }
  void TearDown() override
  {
    fake.stop();
    // The CA map is process-wide: the next test starts from the system store again.
    ZvHttp::self()->setCaFile("127.0.0.1", ZvPath());
  }

  zvtest::TempDir dir;
  loopback::TestCerts certs;
  wsfake::Fake fake;
};

// A socket that listens and never accepts: connections complete in the kernel and then hear nothing. With
// plainReply it accepts and answers whatever comes with a plain HTTP 400, as a plain server does to TLS.
class SilentListener
{
public:
  explicit SilentListener(int backlog = 16, bool plainReply = false);
  ~SilentListener();
  uint16_t port() const { return boundPort; }
  std::string url(const std::string &scheme, const std::string &path) const
  {
    return scheme + "://127.0.0.1:" + std::to_string(boundPort) + path;
  }

private:
  int fd = -1;
  int wake[2] = {-1, -1};
  uint16_t boundPort = 0;
  std::thread replier;
};
} // namespace sessiontest
