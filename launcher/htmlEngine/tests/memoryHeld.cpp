// What a page holds over time: news set again and again with its own style sheets and images keeps as many
// sheets, resources and decoded images as the last news needs, and a page's decoded images stay within their
// budget of bytes. Counted in the engine's own accounts of a real window's page.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include "imageBytes.h"
#include "heWindow.h"
#include <algorithm>

namespace
{
const Rgb GREEN{0, 255, 0};

htmlengine::PageHeld held(const TestWindow &w) { return htmlengine::Window::find(w.hwnd)->page()->held(); }

bool set_html(HELEMENT he, const std::string &html)
{
  return engine().setElementHtml(he, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()),
                                 HE_SIH_REPLACE_CONTENT) == HE_OK;
}

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

size_t count_of(const std::string &text, const std::string &needle)
{
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    n++;
  return n;
}

constexpr int SETS = 300;
} // namespace

TEST(HtmlEngineHeld, NewsSetAgainHoldsTheSheetsOfTheLastNewsOnly)
{
  struct Case
  {
    const char *name;
    std::string news;  // N: the number of the set
    const char *late = nullptr;  // a sheet the news imports and the host serves after the news is set
  };
  const Case cases[] = {
    {"the same sheet each time", "<style>p.k { padding-left: 30px }</style><p class=k>x</p>"},
    {"a new sheet each time", "<style>p.k { padding-left: 30px } .n{N} { color: red }</style><p class=k>x</p>"},
    {"a sheet with media each time", "<style media='screen'>p.k { padding-left: 30px } .n{N} { top: 1px }</style>"},
    {"two sheets in nested elements",
     "<div><style>p.k { padding-left: 30px }</style><div><style>.n{N} { top: 1px }</style></div></div>"},
    {"a linked data: sheet, new each time",
     "<link rel=stylesheet href='data:text/css,p.k%20%7B%20padding-left:%2030px%20%7D%20.n{N}%7Btop:1px%7D'>"},
    {"a sheet importing a data: sheet, new each time",
     "<style>@import url('data:text/css,p.k%20%7B%20padding-left:%2030px%20%7D%20.n{N}%7Btop:1px%7D');</style>"},
    {"a sheet importing a sheet served later, new each time", "<style>@import url('late{N}.css');</style>",
     "late{N}.css"},
  };
  // The page's own sheet stays, and its rule with it.
  const std::string page = "<html><head><style>#out { margin-left: 7px }</style></head>"
                           "<body><p id=out class=k>o</p><div id=news></div></body></html>";
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TestWindow w;
    ASSERT_TRUE(w.load(page));
    ASSERT_TRUE(w.show());
    const HELEMENT out = w.byId("out"), news = w.byId("news");
    const size_t own = held(w).sheets;
    ASSERT_EQ(own, 1u);
    size_t after = 0, resources = 0;
    for (int n = 0; n < SETS; n++)
    {
      ASSERT_TRUE(set_html(news, replaced(c.news, "{N}", std::to_string(n))));
      const std::string sheet = "p.k { padding-left: 30px } .n" + std::to_string(n) + " { top: 1px }";
      if (c.late)
      {
        ASSERT_TRUE(engine().dataReady(w.hwnd, u16(replaced(c.late, "{N}", std::to_string(n))).c_str(),
                                       reinterpret_cast<const uint8_t *>(sheet.data()), uint32_t(sheet.size())));
      }
      if (n == 0)
        after = held(w).sheets;
      ASSERT_EQ(held(w).sheets, after) << "after " << n + 1 << " sets";
      resources = std::max(resources, held(w).resources);
      if (n % 50 == 0)
        pump();
    }
    EXPECT_GT(after, own);
    // The sheets that linked or imported sheets came from are released with them.
    EXPECT_LT(resources, 80u);
    // The news sheet's rule reaches the page's element while the news stands, and goes with it.
    EXPECT_EQ(w.style(out, "padding-left"), "30px");
    EXPECT_EQ(w.style(out, "margin-left"), "7px");
    ASSERT_TRUE(set_html(news, "<p>plain</p>"));
    EXPECT_EQ(held(w).sheets, own);
    EXPECT_EQ(w.style(out, "padding-left"), "");
    EXPECT_EQ(w.style(out, "margin-left"), "7px");
    // A removed style element takes its sheet along too.
    ASSERT_TRUE(set_html(news, "<style id=s>p.k { padding-left: 30px }</style>"));
    EXPECT_EQ(w.style(out, "padding-left"), "30px");
    ASSERT_EQ(engine().detachElement(w.byId("s")), HE_OK);
    EXPECT_EQ(held(w).sheets, own);
    EXPECT_EQ(w.style(out, "padding-left"), "");
  }
}

TEST(HtmlEngineHeld, NewsSetAgainHoldsTheImagesOfTheLastNewsOnly)
{
  struct Case
  {
    const char *name;
    std::string news;  // SRC: an image that is new each time
  };
  const Case cases[] = {
    {"an image", "<img src='SRC'>"},
    {"a background", "<div style='width:4px; height:4px; background-image:url(\"SRC\")'></div>"},
    {"a list marker", "<ul style='list-style-image:url(\"SRC\")'><li>&nbsp;</li></ul>"},
    {"an image by a style sheet", "<style>.b { background-image: url(\"SRC\") }</style><div class=b style='width:4px; height:4px'></div>"},
  };
  const std::string green = saved("png", 20, 20);
  // The page's own images, in every form an element takes one, stay and are drawn.
  const std::string page = "<body style='margin:0'><img src='own.png'>"
                           "<div style='position:absolute; left:100px; top:0; width:20px; height:20px;"
                           " background-image:url(bg.png)'></div>"
                           "<ul style='position:absolute; left:200px; top:0; margin:0; list-style-image:url(mark.png)'>"
                           "<li>&nbsp;</li></ul><div id=news style='position:absolute; top:100px'></div></body>";
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TestWindow w;
    for (const char *name : {"own.png", "bg.png", "mark.png"})
      w.resources[name] = green;
    ASSERT_TRUE(w.load(page));
    ASSERT_TRUE(w.show());
    const HELEMENT news = w.byId("news");
    const htmlengine::PageHeld own = held(w);
    ASSERT_EQ(own.images, 3u);
    htmlengine::PageHeld most;
    for (int n = 0; n < SETS; n++)
    {
      // A data: URI with a parameter that makes each one new.
      const std::string src = "data:image/png;v=" + std::to_string(n) + ";base64," + data_uri("image/png", green).substr(22);
      ASSERT_TRUE(set_html(news, replaced(c.news, "SRC", src)));
      const htmlengine::PageHeld now = held(w);
      most.resources = std::max(most.resources, now.resources);
      most.resourceBytes = std::max(most.resourceBytes, now.resourceBytes);
      most.images = std::max(most.images, now.images);
      most.imageBytes = std::max(most.imageBytes, now.imageBytes);
      if (n % 50 == 0)
        pump();
    }
    // What the page holds stays within a share of what the sets since the last release asked for.
    EXPECT_LT(most.resources, own.resources + 80) << most.resources;
    EXPECT_LT(most.images, own.images + 80) << most.images;
    EXPECT_LT(most.imageBytes, (own.images + 80) * own.imageBytes / own.images);
    EXPECT_LT(most.resourceBytes, 80 * (green.size() * 2 + 100)) << most.resourceBytes;
    // The last news's image is shown (the engine decodes the data: URI), and so are the page's own.
    ASSERT_TRUE(w.waitFrame());
    EXPECT_EQ(w.pixel(5, 5), GREEN);
    EXPECT_EQ(w.pixel(105, 5), GREEN);
    EXPECT_GT(w.inkIn(200, 0, 240, 20), 0);
    EXPECT_GT(w.inkIn(0, 100, 60, 130), 0);
  }
}

TEST(HtmlEngineHeld, DecodedImagesOfAPageStayWithinTheirBudget)
{
  // 40 pictures at the pixel budget: each one small in its file and 64 MB decoded.
  const std::string big = saved("png", 4096, 4096);
  const std::string small = saved("png", 10, 10);
  TestWindow w;
  std::string page = "<body style='margin:0'><div id=news>";
  for (int i = 0; i < 40; i++)
  {
    const std::string name = "big" + std::to_string(i) + ".png";
    w.resources[name] = big;
    page += "<img style='width:2px; height:2px' src='" + name + "'>";
  }
  page += "</div><img id=small src='small.png'><img id=missing src='none.png'></body>";
  w.resources["small.png"] = small;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(w.load(page));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(w.show());
  htmlengine::PageHeld h = held(w);
  const size_t budget = size_t(256) << 20, one = size_t(4096) * 4096 * 4;
  EXPECT_LE(h.imageBytes, budget);
  EXPECT_EQ(h.images, budget / one);
  EXPECT_EQ(count_of(log, "htmlEngine: image big4.png missing: the page's images hold 268435456 bytes, past the budget "
                          "of 268435456 bytes"), 1u) << log;
  EXPECT_EQ(count_of(log, "htmlEngine: "), 1u) << log;
  // An image that does not fit is drawn as missing; the small one after them was refused too.
  auto width = [&](const char *id) { return w.location(w.byId(id)).right - w.location(w.byId(id)).left; };
  EXPECT_EQ(width("small"), width("missing"));
  EXPECT_NE(width("small"), 10);

  // Images of elements gone make room for new ones: news of other big images shows them all.
  std::string news;
  for (int i = 0; i < 4; i++)
  {
    const std::string name = "other" + std::to_string(i) + ".png";
    w.resources[name] = big;
    news += "<img style='width:2px; height:2px' src='" + name + "'>";
  }
  testing::internal::CaptureStderr();
  ASSERT_TRUE(set_html(w.byId("news"), news));
  log = testing::internal::GetCapturedStderr();
  h = held(w);
  EXPECT_EQ(h.images, budget / one);
  EXPECT_EQ(count_of(log, "htmlEngine: "), 0u) << log;
}
