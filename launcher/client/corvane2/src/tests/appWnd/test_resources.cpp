// The page's resources: style sheets and images from the file space by the forms of file URI the pages use, and
// images over verified https from a loopback server, handed to the engine on the main thread while the page that
// asked is shown. Plain http, missing files, 404s and bodies that are no image give nothing.
#include <gtest/gtest.h>
#include "windowFixture.h"
#include <debug/tmv_logCapture.h>
#include <fetchLimits.h>
#include <launcherGlobals.h>
#include <loopbackServer/loopback_hostile.h>
#include <loopbackServer/loopback_server.h>
#include <util/tmv_delayedAction.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>
#include <atomic>

namespace
{
// Gives the bytes of a one-colour PNG of the given size. The tests recognise an image by its
// width, so the sizes they pick differ from the 0 of an image without data.
std::string png(int w, int h)
{
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x2060a0ff);
  gchar *buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr);
  // The length is passed because PNG data holds zero bytes. The string takes a copy, so the GLib
  // buffer can be freed next.
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// A small PNG whose header says 65535 x 65535 (the CRC of the header made right).
std::string png_claiming_huge()
{
  std::string b = png(20, 20);
  // Bytes 16 to 23 of a PNG are its width and height, four bytes each with the highest first. The
  // loop writes 00 00 ff ff twice, which is 65535 for both.
  for (int i = 0; i < 8; i++)
    b[16 + i] = char(i % 4 < 2 ? 0 : 0xff);
  // The CRC-32 that PNG uses, taken over the chunk's type and data: 4 + 13 bytes, from 12 to 28.
  // Without a matching sum a decoder could reject the header for its checksum before its size
  // mattered.
  uint32_t c = 0xffffffffu;
  for (int i = 12; i < 29; i++)
  {
    c ^= uint8_t(b[i]);
    for (int k = 0; k < 8; k++)
      c = c & 1 ? (c >> 1) ^ 0xedb88320u : c >> 1;
  }
  c = ~c;
  // The sum is stored right after the data, highest byte first, with shifts of 24, 16, 8 and 0.
  for (int i = 0; i < 4; i++)
    b[29 + i] = char(c >> (24 - 8 * i));
  return b;
}

// The laid-out width of an element. The tests read 0 as an image that has not arrived or was
// refused.
int width_of(const char *id)
{
  const HeRect r = WindowTest::box(AppWindow::findElement(id));
  return r.right - r.left;
}

// A TLS server on the loopback address with certificates made for the test in a temporary
// directory. start must succeed before the server's URLs are used, and the destructor cleans up.
struct Https
{
  bool start()
  {
    char tmpl[] = "/tmp/appwndcaXXXXXX";
    // mkdtemp fills in the X characters of tmpl in place and makes the directory.
    dir = mkdtemp(tmpl);
    if (!certs.make(dir) || !server.startTls({certs.serverCert, certs.serverKey, "", false}))
      return false;
    // Makes the client accept the test's own CA for this address, without which no request to the
    // server would pass verification.
    ZvHttp::self()->setCaFile("127.0.0.1", ZvPath(certs.caCert));
    return true;
  }
  ~Https()
  {
    // The server is stopped before the directory with its certificate and key goes.
    server.stop();
    // dir stays empty when start was never called, and then there is nothing to remove.
    if (!dir.empty())
      ZvFs::removeTree(ZvPath(dir), false);
  }
  std::string dir;
  loopback::TestCerts certs;
  loopback::Server server;
};
} // namespace

TEST_F(WindowTest, FileResourcesByEveryUriForm)
{
  put("a.css", "#a { width: 77px; height: 4px }");
  put("b.css", "#b { width: 55px; height: 4px }");
  put("img/i.png", png(9, 3));
  LogCapture log;
  // Covers a scheme in capitals with three slashes, one with two slashes and plain relative paths,
  // next to two missing files and a plain http sheet. The widths 77 and 55 come only from the two
  // sheets, so they prove that each was applied.
  ASSERT_TRUE(load("<html><head><link rel=stylesheet href='FILE:///a.css'><link rel=stylesheet href='file://b.css'>"
                   "<link rel=stylesheet href='missing.css'><link rel=stylesheet href='http://127.0.0.1:9/x.css'>"
                   "</head><body><div id=a></div><div id=b></div><img id=i src='img/i.png'><img id=m src='no.png'>"
                   "</body></html>"));
  EXPECT_TRUE(pump_until([] { return width_of("a") == 77 && width_of("b") == 55 && width_of("i") == 9; }))
    << width_of("a") << " " << width_of("b") << " " << width_of("i");
  EXPECT_EQ(log.count("Resource missing.css not found"), 1);
  EXPECT_EQ(log.count("Resource no.png not found"), 1);
  EXPECT_EQ(log.count("Resource http://127.0.0.1:9/x.css refused: plain http"), 1);
  // The engine is told which requests have no data.
  auto answer = [](const char16_t *uri) {
    const std::u16string u(uri);
    // A load request built by hand, so that the return value of loadData can be checked directly.
    // Its length counts UTF-16 units without the closing zero.
    HeLoadDataNotification n{{HE_NOTIFY_LOAD_DATA, AppWindow::getAppWnd()}, uri, uint32_t(u.size()), HE_RT_STYLE, nullptr};
    return app_window()->loadData(&n);
  };
  EXPECT_EQ(answer(u"missing.css"), uint32_t(HE_LOAD_DISCARD));
  EXPECT_EQ(answer(u"HTTP://127.0.0.1:9/x.css"), uint32_t(HE_LOAD_DISCARD));
  // DEFAULT is the answer for URIs that are not the file space's, and below also for a file that
  // exists, so it does not tell these cases apart.
  EXPECT_EQ(answer(u"sciter:built-in.css"), uint32_t(HE_LOAD_DEFAULT));
  EXPECT_EQ(answer(u"Data:text/css,p{}"), uint32_t(HE_LOAD_DEFAULT));
  EXPECT_EQ(answer(u"File:///a.css"), uint32_t(HE_LOAD_DEFAULT));
  // Bytes for a URI nobody asked for are refused.
  const std::string body = png(2, 2);
  EXPECT_FALSE(sciter::api()->dataReady(AppWindow::getAppWnd(), u"file://other.png",
    reinterpret_cast<const uint8_t *>(body.data()), uint32_t(body.size())));
}

TEST_F(WindowTest, DataUriImagesShowInPagesAndNews)
{
  // The pointer comes from one encoding and the length from another. Both temporaries live until
  // the end of the statement, and the two encodings of the same image must be equally long.
  gchar *b64 = g_base64_encode(reinterpret_cast<const guchar *>(png(9, 3).data()), png(9, 3).size());
  const std::string uri = std::string("data:image/png;base64,") + b64;
  g_free(b64);
  LogCapture log;
  ASSERT_TRUE(load("<body><img id=p src='" + uri + "'><div id=news></div></body>"));
  EXPECT_TRUE(pump_until([] { return width_of("p") == 9; })) << width_of("p");
  // News text comes through setHtml, with an image of its own.
  const std::string news = "<img id=n src='" + uri + "'>";
  ASSERT_EQ(sciter::api()->setElementHtml(AppWindow::findElement("news"), reinterpret_cast<const uint8_t *>(news.data()),
                                          uint32_t(news.size()), HE_SIH_REPLACE_CONTENT), HE_OK);
  EXPECT_TRUE(pump_until([] { return width_of("n") == 9; })) << width_of("n");
  // A data URI must not be looked up as a file, which would log it as not found.
  EXPECT_EQ(log.count("not found"), 0);
}

TEST_F(WindowTest, HttpsImagesArriveOnTheMainThread)
{
  Https https;
  ASSERT_TRUE(https.start()) << https.certs.error << https.server.lastError();
  const std::string image = png(7, 5);
  std::atomic<int> slowServed{0};
  std::atomic<bool> release{false};
  // Holds its answer back until the test sets release, so the page is known to be waiting while
  // the width is checked to be 0. The flag is atomic because the handler waits in it while the
  // test thread goes on.
  https.server.route("/i.png", [&](const loopback::Request &) {
    while (!release)
      usleep(2000);
    return loopback::Response::text(200, image, "image/png");
  });
  https.server.route("/text.png", [](const loopback::Request &) { return loopback::Response::text(200, "no image"); });
  https.server.route("/slow.png", [&](const loopback::Request &) {
    auto r = loopback::Response::text(200, image, "image/png");
    // The delay leaves time to replace the page after slowServed has shown that the request
    // arrived but before its body does.
    r.delayMs = 300;
    slowServed++;
    return r;
  });
  LogCapture log;
  ASSERT_TRUE(load("<body><img id=r src='" + https.server.url("/i.png") + "'><img id=t src='" +
                   https.server.url("/text.png") + "'><img id=n src='" + https.server.url("/404.png") + "'></body>"));
  // GTK alone never gets the body: it waits for the main loop's delayed actions.
  ASSERT_TRUE(pump_until([&] { return https.server.requestCount() == 3; }));
  pump(100);
  EXPECT_EQ(width_of("r"), 0);
  release = true;
  // Runs only GTK's events for at least 300 ms (30 turns of 10 ms). The body is free to arrive in
  // that time, yet the width must stay 0 until pump_until also runs the delayed actions.
  for (int i = 0; i < 30; i++)
  {
    while (gtk_events_pending())
      gtk_main_iteration();
    g_usleep(10000);
  }
  EXPECT_EQ(width_of("r"), 0);
  EXPECT_TRUE(pump_until([] { return width_of("r") == 7; })) << width_of("r");
  pump(100);
  EXPECT_EQ(width_of("t"), 0);
  EXPECT_EQ(width_of("n"), 0);

  // A body whose page was replaced meanwhile is dropped.
  ASSERT_TRUE(load("<body><img id=s src='" + https.server.url("/slow.png") + "'></body>"));
  // The page is replaced only once the request has reached the server; otherwise there might be no
  // body to drop.
  ASSERT_TRUE(pump_until([&] { return slowServed == 1; }));
  // The added x makes this a different URL, so the late body cannot count as an answer to the new
  // page.
  ASSERT_TRUE(load("<body><img id=s src='" + https.server.url("/slow.png") + "x'></body>", "other.html"));
  EXPECT_TRUE(pump_until([&] { return log.count("Resource " + https.server.url("/slow.png") + " dropped: its page is gone") == 1; }));
  EXPECT_EQ(width_of("s"), 0);
}

TEST_F(WindowTest, HttpsResourcesAreVerified)
{
  Https https;
  ASSERT_TRUE(https.start()) << https.certs.error << https.server.lastError();
  // A server whose certificate names another host.
  loopback::Server other;
  ASSERT_TRUE(other.startTls({https.certs.otherNameCert, https.certs.otherNameKey, "", false}));
  const std::string image = png(7, 5);
  other.fallback([&](const loopback::Request &) { return loopback::Response::text(200, image, "image/png"); });
  https.server.fallback([&](const loopback::Request &) { return loopback::Response::text(200, image, "image/png"); });
  ASSERT_TRUE(load("<body><img id=bad src='" + other.url("/i.png") + "'><img id=good src='" +
                   https.server.url("/i.png") + "'></body>"));
  // The good image shows that fetching works, so the bad one's absence is not due to a general
  // failure.
  ASSERT_TRUE(pump_until([] { return width_of("good") == 7; }));
  ASSERT_TRUE(pump_until([&] { return other.connectionCount() > 0; }));
  pump(300);
  EXPECT_EQ(width_of("bad"), 0);
  // There was a connection but no request: the fetch ended at the certificate, before anything was
  // asked for.
  EXPECT_EQ(other.requestCount(), 0u);
  // Stopped while image, which the handler refers to, still exists.
  other.stop();
}

TEST_F(WindowTest, HostileHttpsResourcesEndAtTheirLimits)
{
  Https https;
  ASSERT_TRUE(https.start()) << https.certs.error << https.server.lastError();
  loopback::route_hostile(https.server);
  const std::string small = png(7, 5);
  https.server.route("/small.png", [&](const loopback::Request &) {
    return loopback::Response::text(200, small, "image/png");
  });
  // The sink in use until now is kept, so that it can be put back after the waits.
  auto prevSink = ZvDebug::redirectDebug(zvDebug);
  LogCapture log;
  // Images end at the image limit and the style sheet at the page resource limit, with the window going on.
  std::string page = "<html><head><link rel=stylesheet href='" + https.server.url("/endless-chunked") +
    "'></head><body><img id=ok src='" + https.server.url("/small.png") + "'>";
  for (const char *path : {"/endless", "/gzip-chunked", "/deflate"})
    page += "<img src='" + https.server.url(path) + "'>";
  ASSERT_TRUE(load(page + "</body></html>"));
  // Three images stop at 67108864 bytes (64 MiB) and the one sheet at 8388608 (8 MiB). The result
  // is kept in a variable and checked later, so that a failure does not skip putting the sink and
  // the timeout back.
  const bool refused = pump_until([&] {
    return log.count("passed its limit of 67108864 bytes") == 3 && log.count("passed its limit of 8388608 bytes") == 1;
  }, 120000);
  EXPECT_TRUE(pump_until([] { return width_of("ok") == 7; }));
  // A drip and a silence end at the fetch time limit.
  const uint32_t before = launcher_fetch_timeout_sec;
  // Shortened to 2 seconds for this page only, since both of its requests have to run into the
  // limit.
  launcher_fetch_timeout_sec = 2;
  ASSERT_TRUE(load("<body><img src='" + https.server.url("/drip") + "'><img src='" + https.server.url("/silent") +
                   "'></body>", "other.html"));
  // One error is expected for each of the two images.
  const bool timedOut = pump_until([&] { return log.count("Error code 28") == 2; }, 60000);
  ZvDebug::redirectDebug(prevSink);
  launcher_fetch_timeout_sec = before;
  EXPECT_TRUE(refused) << log.count("passed its limit") << " refusals";
  EXPECT_TRUE(timedOut) << log.count("Error code 28") << " time-outs";
  // Ends the transfers still running before the server is stopped at the end of the test.
  ZvHttp::self()->stopAll();
}

TEST_F(WindowTest, ImagesPastThePixelBudgetShowAsMissingByFileAndHttps)
{
  Https https;
  ASSERT_TRUE(https.start()) << https.certs.error << https.server.lastError();
  const std::string huge = png_claiming_huge(), small = png(7, 5);
  https.server.route("/huge.png", [&](const loopback::Request &) {
    return loopback::Response::text(200, huge, "image/png");
  });
  https.server.route("/small.png", [&](const loopback::Request &) {
    return loopback::Response::text(200, small, "image/png");
  });
  put("logo.png", huge);
  put("ok.png", small);
  // The refusals are looked for on stderr here and not through LogCapture, so the capture has to
  // start before the page loads.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load("<body><img id=f src='logo.png'><img id=fok src='ok.png'><img id=h src='" +
                   https.server.url("/huge.png") + "'><img id=hok src='" + https.server.url("/small.png") + "'></body>"));
  // The two small images show that both ways of loading work and serve as the sign that the page
  // has got its resources.
  const bool arrived = pump_until([] { return width_of("fok") == 7 && width_of("hok") == 7; });
  pump(100);
  // Ends the capture before anything is asserted, so an early return cannot leave stderr
  // redirected.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(width_of("f"), 0);
  EXPECT_EQ(width_of("h"), 0);
  // The size in the message is the one the header claims, not that of the 20 x 20 pixels in the
  // data. A file is named by its path and a fetched image by its full URL.
  const std::string refused = " refused: 65535 x 65535 pixels, past the budget";
  EXPECT_NE(log.find("htmlEngine: image logo.png" + refused), std::string::npos) << log;
  EXPECT_NE(log.find("htmlEngine: image " + https.server.url("/huge.png") + refused), std::string::npos) << log;
}
