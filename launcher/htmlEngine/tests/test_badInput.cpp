// Pages and arguments the engine must take without harm: invalid UTF-8, broken markup, very deep nesting.
#include <gtest/gtest.h>
#include "engineFixture.h"

namespace
{
bool load_bytes(TestWindow &w, const std::string &bytes)
{
  return engine().loadHtml(w.hwnd, reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(bytes.size()), nullptr);
}

unsigned depth_of(HELEMENT he)
{
  unsigned d = 0;
  for (HELEMENT p = he; p; d++)
    engine().getParentElement(p, &p);
  return d;
}
} // namespace

TEST(HtmlEngineBadInput, InvalidUtf8AndNulBytes)
{
  TestWindow w;
  static const char bytes[] = "<body><p id=p>a\xff\xfe b\xc3</p><p id=n>x\0y</p><p id=l>\xe2\x82\xac\xf0\x9f\x98\x80</p></body>";
  const std::string page(bytes, sizeof bytes - 1);
  ASSERT_TRUE(load_bytes(w, page));
  EXPECT_EQ(w.text(w.byId("p")), "a\xef\xbf\xbd\xef\xbf\xbd b\xef\xbf\xbd");
  EXPECT_EQ(w.text(w.byId("n")), "x\xef\xbf\xbdy");
  EXPECT_EQ(w.text(w.byId("l")), "\xe2\x82\xac\xf0\x9f\x98\x80");
  // Unpaired UTF-16 surrogates from the host are replaced too.
  const char16_t broken[] = {0xD800, u'x', 0xDC00, 0};
  engine().setAttributeByName(w.byId("p"), "title", broken);
  EXPECT_EQ(w.attr(w.byId("p"), "title"), "\xef\xbf\xbdx\xef\xbf\xbd");
  ASSERT_TRUE(w.show());
}

TEST(HtmlEngineBadInput, BrokenMarkupLoads)
{
  TestWindow w;
  struct Case
  {
    const char *html;
    const char *id;  // an element that must be there
  };
  const Case cases[] = {
    {"<div id=a><span id=b>text<div id=c", "b"},
    {"<<<>>></div></p><p id=a>x</b></i>", "a"},
    {"<table><tr><td id=a>1<td>2</table></td></tr>", "a"},
    {"<p id=a title='unclosed>text", nullptr},
    {"<!-- never closed <div id=a>", nullptr},
    {"<script>never closed <div id=a>", nullptr},
    {"", nullptr},
  };
  for (const Case &c : cases)
  {
    EXPECT_TRUE(w.load(c.html)) << c.html;
    EXPECT_NE(w.root(), nullptr) << c.html;
    if (c.id)
    {
      EXPECT_NE(w.byId(c.id), nullptr) << c.html;
    }
    else
    {
      EXPECT_EQ(w.byId("a"), nullptr) << c.html;
    }
    EXPECT_GE(engine().getMinWidth(w.hwnd), 0u);
  }
}

// Sheets that import themselves or each other, early and late: each sheet of a cycle is taken once, and its
// rules apply.
TEST(HtmlEngineBadInput, StyleSheetImportCycles)
{
  TestWindow w;
  w.resources["self.css"] = "@import url(self.css); #s { width: 11px }";
  w.resources["a.css"] = "@import url(b.css); #a { width: 12px }";
  w.resources["b.css"] = "@import 'a.css'; @import url(self.css); #b { width: 13px }";
  ASSERT_TRUE(w.load("<style>@import url(self.css); @import url(a.css);</style><link rel=stylesheet href=late.css>"
                     "<body><div id=s></div><div id=a></div><div id=b></div><div id=l></div></body>"));
  const std::string late = "@import url(late.css); @import url(b.css); #l { width: 14px }";
  EXPECT_TRUE(engine().dataReady(w.hwnd, u"late.css", reinterpret_cast<const uint8_t *>(late.data()),
                                 uint32_t(late.size())));
  ASSERT_TRUE(w.show());
  const std::pair<const char *, int> widths[] = {{"s", 11}, {"a", 12}, {"b", 13}, {"l", 14}};
  for (const auto &[id, width] : widths)
  {
    const HeRect r = w.location(w.byId(id));
    EXPECT_EQ(r.right - r.left, width) << id;
  }
}

TEST(HtmlEngineBadInput, HundredThousandNestedElements)
{
  TestWindow w;
  std::string deep;
  for (int i = 0; i < 100000; i++)
    deep += "<div class=d>";
  deep += "<span id=leaf>leaf</span>";
  for (int i = 0; i < 100000; i++)
    deep += "</div>";
  ASSERT_TRUE(w.load("<body>" + deep + "<p id=after>after</p></body>"));
  // The tree is cut at the depth limit; the text and what follows survive.
  const std::vector<HELEMENT> divs = w.select(w.root(), ".d");
  ASSERT_GT(divs.size(), 250u);
  EXPECT_LT(divs.size(), 256u);
  EXPECT_LE(depth_of(divs.back()), 257u);
  EXPECT_NE(w.byId("after"), nullptr);
  EXPECT_NE(w.text(w.root()).find("leafafter"), std::string::npos);
  EXPECT_GT(w.html(w.root()).size(), 250u * 20);
  ASSERT_TRUE(w.show());

  // A fragment is cut as deep as its place allows.
  HELEMENT after = w.byId("after");
  ASSERT_EQ(engine().setElementHtml(after, reinterpret_cast<const uint8_t *>(deep.data()), uint32_t(deep.size()), 0), HE_OK);
  const std::vector<HELEMENT> inner = w.select(after, ".d");
  ASSERT_FALSE(inner.empty());
  EXPECT_LE(depth_of(inner.back()), 513u);
  EXPECT_NE(w.text(after).find("leaf"), std::string::npos);
  // Elements inserted one into the other stop at the limit.
  HELEMENT parent = w.byId("after");
  int inserted = 0;
  for (; inserted < 600; inserted++)
  {
    HELEMENT child = nullptr;
    engine().createElement("b", nullptr, &child);
    if (engine().insertElement(child, parent, 0) != HE_OK)
      break;
    parent = child;
  }
  EXPECT_LT(inserted, 600);
  EXPECT_LE(depth_of(parent), 513u);
  // Nor can a deep branch be moved below another deep one.
  EXPECT_EQ(engine().insertElement(w.byId("after"), divs.back(), 0), HE_FAILED);
  w.waitFrame();
}

TEST(HtmlEngineBadInput, CallsWithoutWindowOrWithNulls)
{
  EXPECT_EQ(engine().loadHtml(nullptr, reinterpret_cast<const uint8_t *>("x"), 1, nullptr), 0);
  EXPECT_EQ(engine().setHostCallback(nullptr, nullptr, nullptr), HE_INVALID_HANDLE);
  EXPECT_EQ(engine().windowAttachEventHandler(nullptr, Recorder::proc, nullptr, 1), HE_INVALID_HANDLE);
  HELEMENT out = nullptr;
  EXPECT_EQ(engine().getFocusElement(nullptr, &out), HE_INVALID_HANDLE);
  const HeRect frame{0, 0, 10, 10};
  EXPECT_EQ(engine().createWindow(HE_WF_CHILD, &frame, nullptr, nullptr, nullptr), nullptr);
  TestWindow w;
  // A window without a page has no root, and its sizes are 0.
  EXPECT_EQ(engine().getRootElement(w.hwnd, &out), HE_FAILED);
  EXPECT_EQ(engine().getMinWidth(w.hwnd), 0u);
  EXPECT_EQ(engine().loadHtml(w.hwnd, nullptr, 5, nullptr), 0);
  EXPECT_EQ(engine().windowAttachEventHandler(w.hwnd, nullptr, nullptr, 1), HE_BAD_PARAMETER);
  HeKeyParams key{};
  EXPECT_EQ(engine().traverseUiEvent(HE_HANDLE_KEY, &key, nullptr), HE_NOT_SUPPORTED);
  EXPECT_EQ(engine().traverseUiEvent(HE_HANDLE_MOUSE, nullptr, nullptr), HE_BAD_PARAMETER);
}
