// The engine alone under Xvfb: pages drawn into a real window and read back from the X server.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include <gdk/gdkx.h>

namespace
{
const Rgb WHITE{255, 255, 255};
const Rgb RED{255, 0, 0};
const Rgb GREEN{0, 255, 0};
const Rgb BLUE{0, 0, 255};

// A 20x20 PNG of one colour.
std::string png(guint32 rgba)
{
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 20, 20);
  gdk_pixbuf_fill(pb, rgba);
  gchar *buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr);
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}
} // namespace

TEST(HtmlEngineRender, BlockOfKnownColourAndFirstFrame)
{
  TestWindow w;
  ASSERT_NE(w.hwnd, nullptr);
  ASSERT_TRUE(w.load("<html><body style='margin:0'>"
                     "<div style='position:absolute; left:10px; top:20px; width:100px; height:50px;"
                     " background-color: rgb(255,0,0)'></div>"
                     "<div style='margin-left:200px; width:40px; height:40px; border: 5px solid rgb(0,0,255);"
                     " border-radius: 10px'></div></body></html>"));
  EXPECT_EQ(w.firstFrames, 0);  // not drawn before it is shown
  ASSERT_TRUE(w.show());
  EXPECT_EQ(w.firstFrames, 1);
  EXPECT_EQ(w.pixel(50, 40), RED);
  EXPECT_EQ(w.pixel(10, 20), RED);
  EXPECT_EQ(w.pixel(109, 69), RED);
  EXPECT_EQ(w.pixel(110, 40), WHITE);
  EXPECT_EQ(w.pixel(50, 70), WHITE);
  // A rounded border: the side is drawn, the corner outside the radius is not, the inside stays white.
  EXPECT_EQ(w.pixel(202, 25), BLUE);
  EXPECT_EQ(w.pixel(200, 0), WHITE);
  EXPECT_EQ(w.pixel(225, 25), WHITE);
  // Changes after the first frame draw again, without another first-frame notice.
  HELEMENT div = w.select(w.root(), "div")[0];
  engine().setStyleAttribute(div, "background-color", u"rgb(0,255,0)");
  EXPECT_EQ(w.pixel(50, 40), GREEN);
  EXPECT_EQ(w.firstFrames, 1);
  // A new page gets its own notice.
  ASSERT_TRUE(w.load("<body style='background-color: rgb(0,0,255)'></body>"));
  ASSERT_TRUE(pump_until([&] { return w.firstFrames == 2; }));
  EXPECT_EQ(w.pixel(5, 5), BLUE);
}

TEST(HtmlEngineRender, TextIsDrawnInsideItsBox)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<body style='margin:0'><div style='padding: 30px'>"
                     "<span id=t style='font-size: 20px; color: black'>Hello HTML</span></div></body>"));
  ASSERT_TRUE(w.show());
  const HeRect r = w.location(w.byId("t"));
  ASSERT_GT(r.right - r.left, 40);
  ASSERT_GT(r.bottom - r.top, 10);
  EXPECT_GT(w.inkIn(r.left, r.top, r.right, r.bottom), 40);
  // Nothing is drawn around the text's box.
  EXPECT_EQ(w.inkIn(0, 0, 400, r.top - 1), 0);
  EXPECT_EQ(w.inkIn(r.right + 2, 0, 400, 300), 0);
  EXPECT_EQ(w.inkIn(0, r.bottom + 2, 400, 300), 0);
  EXPECT_EQ(w.text(w.byId("t")), "Hello HTML");
}

TEST(HtmlEngineRender, StateBitsRestyleThroughPseudoClasses)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<style>#c { width: 60px; height: 60px; background-color: rgb(0,0,255) }"
                     " #c:checked { background-color: rgb(0,255,0) }"
                     " #c:current .in { background-color: rgb(255,0,0) }"
                     " .in { width: 20px; height: 20px }</style>"
                     "<body style='margin:0'><div id=c><div class=in></div></div></body>"));
  ASSERT_TRUE(w.show());
  HELEMENT c = w.byId("c");
  EXPECT_EQ(w.pixel(40, 40), BLUE);
  ASSERT_EQ(engine().setElementState(c, HE_STATE_CHECKED, 0, 1), HE_OK);
  EXPECT_EQ(w.state(c) & HE_STATE_CHECKED, uint32_t(HE_STATE_CHECKED));
  EXPECT_EQ(w.pixel(40, 40), GREEN);
  // A descendant's rule that depends on the ancestor's state.
  EXPECT_EQ(w.pixel(5, 5), GREEN);
  engine().setElementState(c, HE_STATE_CURRENT, HE_STATE_CHECKED, 1);
  EXPECT_EQ(w.pixel(40, 40), BLUE);
  EXPECT_EQ(w.pixel(5, 5), RED);
}

TEST(HtmlEngineRender, WindowAtThePageMinimumSize)
{
  TestWindow w(200, 100, HE_WF_TITLEBAR | HE_WF_CONTROLS);
  ASSERT_TRUE(w.load("<body style='margin: 4px'><div style='width: 333px; height: 50px; background-color: rgb(255,0,0)'>"
                     "</div><p style='margin:0'>words that wrap when the page is narrow</p>"
                     "<div style='height: 120px; background-color: rgb(0,0,255)'></div></body>"));
  // What cannot shrink: the left margin and the fixed block (the document's extent, without the right margin).
  const uint32_t minW = engine().getMinWidth(w.hwnd);
  EXPECT_EQ(minW, 337u);
  const uint32_t minH = engine().getMinHeight(w.hwnd, minW);
  // 4 + 50 + one line of text + 120 + 4.
  EXPECT_GT(minH, 178u + 10);
  EXPECT_LT(minH, 178u + 40);
  // A narrower width wraps the text into more lines.
  EXPECT_GT(engine().getMinHeight(w.hwnd, 60), minH);
  gtk_window_resize(GTK_WINDOW(w.toplevel()), int(minW), int(minH));
  ASSERT_TRUE(w.show());
  ASSERT_TRUE(pump_until([&] {
    int cw = 0, ch = 0;
    gtk_window_get_size(GTK_WINDOW(w.toplevel()), &cw, &ch);
    return cw == int(minW) && ch == int(minH);
  }));
  // The X server's window has that size, and the page fills it to its bottom-right corner.
  Window rootWin;
  int x, y;
  unsigned int width, height, border, depth;
  XGetGeometry(gdk_x11_display_get_xdisplay(gdk_display_get_default()), w.xid(), &rootWin, &x, &y, &width, &height,
               &border, &depth);
  EXPECT_EQ(width, minW);
  EXPECT_EQ(height, minH);
  EXPECT_EQ(w.pixel(int(minW) - 5, int(minH) - 6), BLUE);
  EXPECT_EQ(w.pixel(int(minW) - 1, 10), RED);
  EXPECT_EQ(w.pixel(2, 10), WHITE);
}

TEST(HtmlEngineRender, ResourcesComeThroughRequestsAndDataReady)
{
  TestWindow w;
  w.resources["FILE:///early.css"] = "#e { background-color: rgb(0,0,255) }";
  ASSERT_TRUE(w.load("<link rel=stylesheet href='FILE:///early.css'><link rel=stylesheet href='late.css'>"
                     "<body style='margin:0'><div id=e style='height:20px'></div>"
                     "<div id=l style='height:20px'></div><img id=i src='pics/a.png'><img id=bad src='b.png'>"
                     "</body>"));
  // Every resource is asked for as the page names it.
  EXPECT_EQ(w.requested, (std::vector<std::string>{"FILE:///early.css", "late.css", "pics/a.png", "b.png"}));
  ASSERT_TRUE(w.show());
  EXPECT_EQ(w.pixel(5, 5), BLUE);
  EXPECT_EQ(w.pixel(5, 25), WHITE);
  HELEMENT img = w.byId("i");
  EXPECT_EQ(w.location(img).right - w.location(img).left, 0);

  // A late style sheet and a late image restyle and relayout the page.
  const std::string css = "#l { background-color: rgb(255,0,0) }";
  EXPECT_TRUE(engine().dataReady(w.hwnd, u"late.css", reinterpret_cast<const uint8_t *>(css.data()), uint32_t(css.size())));
  EXPECT_EQ(w.pixel(5, 25), RED);
  const std::string green = png(0x00ff00ff);
  EXPECT_TRUE(engine().dataReady(w.hwnd, u"pics/a.png", reinterpret_cast<const uint8_t *>(green.data()), uint32_t(green.size())));
  w.waitFrame();
  const HeRect r = w.location(img);
  EXPECT_EQ(r.right - r.left, 20);
  EXPECT_EQ(r.bottom - r.top, 20);
  EXPECT_EQ(w.pixel(r.left + 10, r.top + 10), GREEN);

  // Bodies that are no image are taken and show nothing; data nobody waits for is refused.
  const std::string junk = "<html>404 not found</html>";
  const auto *junkBytes = reinterpret_cast<const uint8_t *>(junk.data());
  EXPECT_TRUE(engine().dataReady(w.hwnd, u"b.png", junkBytes, uint32_t(junk.size())));
  EXPECT_EQ(w.location(w.byId("bad")).right - w.location(w.byId("bad")).left, 0);
  EXPECT_FALSE(engine().dataReady(w.hwnd, u"b.png", junkBytes, uint32_t(junk.size())));
  EXPECT_FALSE(engine().dataReady(w.hwnd, u"never-asked.css", junkBytes, uint32_t(junk.size())));
  EXPECT_FALSE(engine().dataReady(w.hwnd, u"late.css", junkBytes, uint32_t(junk.size())));
  EXPECT_FALSE(engine().dataReady(w.hwnd, nullptr, junkBytes, uint32_t(junk.size())));
  EXPECT_EQ(w.pixel(5, 25), RED);
}

TEST(HtmlEngineRender, DiscardedAndLateDataAfterReloadOrClose)
{
  TestWindow w;
  w.onLoadData = [](HeLoadDataNotification *n) {
    return std::u16string(n->uri) == u"gone.css" ? uint32_t(HE_LOAD_DISCARD) : uint32_t(HE_LOAD_DEFAULT);
  };
  ASSERT_TRUE(w.load("<link rel=stylesheet href='gone.css'><link rel=stylesheet href='slow.css'><body></body>"));
  const std::string css = "body { background-color: rgb(255,0,0) }";
  const auto *bytes = reinterpret_cast<const uint8_t *>(css.data());
  // A discarded request takes nothing later.
  EXPECT_FALSE(engine().dataReady(w.hwnd, u"gone.css", bytes, uint32_t(css.size())));
  // A request of the previous page is nobody's after a reload.
  ASSERT_TRUE(w.load("<body></body>"));
  EXPECT_FALSE(engine().dataReady(w.hwnd, u"slow.css", bytes, uint32_t(css.size())));
  ASSERT_TRUE(w.load("<link rel=stylesheet href='slow.css'><body></body>"));
  HWINDOW closed = w.hwnd;
  w.destroy();
  EXPECT_FALSE(engine().dataReady(closed, u"slow.css", bytes, uint32_t(css.size())));
  EXPECT_FALSE(engine().loadHtml(closed, bytes, uint32_t(css.size()), nullptr));
  EXPECT_EQ(engine().getMinWidth(closed), 0u);
  HELEMENT root = nullptr;
  EXPECT_EQ(engine().getRootElement(closed, &root), HE_INVALID_HANDLE);
}

TEST(HtmlEngineRender, RelativeResourcesFollowTheBaseUrl)
{
  TestWindow w;
  const std::string page = "<body style='margin:0'><img id=i src='pics/x.png'></body>";
  ASSERT_TRUE(engine().loadHtml(w.hwnd, reinterpret_cast<const uint8_t *>(page.data()), uint32_t(page.size()),
                                u"skin/main.html"));
  EXPECT_EQ(w.requested, std::vector<std::string>{"skin/pics/x.png"});
  ASSERT_TRUE(w.show());
  const std::string green = png(0x00ff00ff);
  EXPECT_TRUE(engine().dataReady(w.hwnd, u"skin/pics/x.png", reinterpret_cast<const uint8_t *>(green.data()),
                                 uint32_t(green.size())));
  EXPECT_EQ(w.pixel(10, 10), GREEN);
}
