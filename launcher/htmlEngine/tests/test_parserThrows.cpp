// Style sheets and markup that litehtml's own parsers throw on: the screen keeps the rules that throw out, so a page
// shows, a fragment goes in and a late sheet applies, each without them; nothing ends the process.
#include <gtest/gtest.h>
#include "engineFixture.h"

namespace
{
// Sheets on which litehtml 0.6 throws std::out_of_range (a media query with an empty bracket).
const char *const throwing_sheets[] = {
  "@media ( { p { color: red } }",
  "@media (,) { p { color: red } }",
  "@media screen and ( { p { color: red } }",
  "@media ( , screen { p { color: red } }",
  "@media (\t{ p { color: red } }",
  "@import url(more.css) screen and ( ;",
};

// Markup that carries a throwing sheet or media list in the other places litehtml reads them.
std::vector<std::string> throwing_markup()
{
  // Each sheet gets its own entry, so a round that fails names a single culprit. The markup holds
  // no `body` or `p` of its own, which lets the tests put it in a page head or at the start of a
  // fragment.
  std::vector<std::string> out;
  for (const char *sheet : throwing_sheets)
    out.push_back(std::string("<style>") + sheet + "</style>");
  // The sheet arrives through a request here: with the base `res/` the link resolves to
  // `res/bad.css`, which `fill` must have supplied.
  out.push_back("<link rel=stylesheet href=bad.css>");
  // The sheet itself is good and only the media list is broken, so red on a `p` would mean the
  // list was ignored.
  out.push_back("<style media='( '>p { color: red }</style>");
  return out;
}

// `keep` sits inside `box` and tells whether the old content survived an insertion; `old` sits
// outside it and tells whether the page and its own sheet did.
const char *const shown_page = "<html><head><style>#old { color: blue }</style></head>"
                               "<body><div id=box><b id=keep>kept</b> text</div><p id=old>old</p></body></html>";

// The keys are resolved addresses, so they fit only pages loaded with the base `res/`. `more.css`
// is what the last throwing sheet imports.
void fill(TestWindow &w)
{
  w.resources["res/bad.css"] = throwing_sheets[0];
  w.resources["res/more.css"] = "p { color: green }";
}

int set_html(HELEMENT he, const std::string &html, uint32_t where)
{
  return engine().setElementHtml(he, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), where);
}

bool load_with_base(TestWindow &w, const std::string &html)
{
  return engine().loadHtml(w.hwnd, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), u"res/");
}
} // namespace

TEST(HtmlEngineParserThrows, PageShowsWithoutTheRuleAndReplacesTheShownPage)
{
  TestWindow w;
  fill(w);
  for (const std::string &bad : throwing_markup())
  {
    ASSERT_TRUE(load_with_base(w, shown_page));
    ASSERT_TRUE(w.show());
    // Taken before the second load, so that a different root afterwards proves the page was
    // replaced and not merely left standing.
    HELEMENT root = w.root();
    const std::string page = "<html><head><style>#new { color: green }</style>" + bad +
                             "</head><body><p id=new>x</p><p id=plain>y</p></body></html>";
    EXPECT_TRUE(load_with_base(w, page)) << bad;
    EXPECT_NE(w.root(), root) << bad;
    EXPECT_EQ(w.byId("old"), nullptr) << bad;
    EXPECT_NE(w.byId("new"), nullptr) << bad;
    // An id selector outranks `p`, so a leaked red would not show on this element. `plain` has no
    // id rule and is the one that would turn red; it may be green through `more.css`, hence the
    // check for "not red".
    EXPECT_EQ(w.style(w.byId("new"), "color"), "green") << bad;
    EXPECT_NE(w.style(w.byId("plain"), "color"), "red") << bad;
    EXPECT_TRUE(w.waitFrame()) << bad;
  }
  // The page works: it takes fragments, draws, and a good page replaces it.
  EXPECT_EQ(set_html(w.byId("new"), "<i id=more>more</i>", HE_SIH_APPEND_AFTER_LAST), HE_OK);
  EXPECT_NE(w.byId("more"), nullptr);
  EXPECT_TRUE(w.waitFrame());
  ASSERT_TRUE(load_with_base(w, "<p id=next>next</p>"));
  EXPECT_NE(w.byId("next"), nullptr);
  EXPECT_EQ(w.byId("new"), nullptr);
}

TEST(HtmlEngineParserThrows, FirstPageWithSuchARuleShows)
{
  TestWindow w;
  fill(w);
  // No page stands behind this one and the window is not shown yet, so there is nothing to fall
  // back on if the load fails.
  EXPECT_TRUE(load_with_base(w, std::string("<style>") + throwing_sheets[0] + "</style><p id=x>x</p>"));
  EXPECT_NE(w.root(), nullptr);
  EXPECT_NE(w.style(w.byId("x"), "color"), "red");
  EXPECT_TRUE(w.show());
  EXPECT_TRUE(load_with_base(w, shown_page));
  EXPECT_NE(w.byId("old"), nullptr);
}

TEST(HtmlEngineParserThrows, FragmentGoesInWithoutTheRule)
{
  TestWindow w;
  fill(w);
  const uint32_t places[] = {HE_SIH_REPLACE_CONTENT, HE_SIH_APPEND_AFTER_LAST, HE_SIH_REPLACE_ELEMENT};
  for (const std::string &bad : throwing_markup())
    for (uint32_t where : places)
    {
      // Each round needs a fresh page: the previous one left `new` and `plain` behind, and
      // HE_SIH_REPLACE_ELEMENT took `box` away.
      ASSERT_TRUE(load_with_base(w, shown_page));
      HELEMENT box = w.byId("box");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(set_html(box, bad + "<style>#new { color: green }</style><p id=new>news</p><p id=plain>y</p>", where),
                HE_OK)
        << bad << " at " << where;
      EXPECT_NE(w.byId("new"), nullptr) << bad << " at " << where;
      EXPECT_EQ(w.style(w.byId("new"), "color"), "green") << bad << " at " << where;
      EXPECT_NE(w.style(w.byId("plain"), "color"), "red") << bad << " at " << where;
      // Both replacing modes remove the children of `box`, so `keep` must be gone after them and
      // present after an append.
      EXPECT_EQ(w.byId("keep") != nullptr, where == HE_SIH_APPEND_AFTER_LAST) << bad << " at " << where;
      // The page's own sheet still applies.
      EXPECT_EQ(w.style(w.byId("old"), "color"), "blue") << bad << " at " << where;
    }
  ASSERT_TRUE(w.show());
  EXPECT_TRUE(w.waitFrame());
}

TEST(HtmlEngineParserThrows, LateSheetsDropOnlyTheRulesThatThrow)
{
  TestWindow w;
  std::vector<std::string> asked;
  // Nothing is put in `w.resources`, so the four requests stay open until `ready` answers them in
  // an order the test picks.
  w.onLoadData = [&](HeLoadDataNotification *n) {
    asked.push_back(u8(std::u16string(n->uri, n->uriLength)));
    return uint32_t(HE_LOAD_DEFAULT);
  };
  ASSERT_TRUE(load_with_base(w, "<link rel=stylesheet href=bad.css><link rel=stylesheet href=good.css>"
                                "<link rel=stylesheet href=media.css media='screen and ( '>"
                                "<link rel=stylesheet href=mixed.css><p id=p>x</p>"));
  // The link whose media list does not parse is requested as well.
  ASSERT_EQ(asked.size(), 4u);
  // The address must be the resolved one, `res/` included, to meet the open request.
  const auto ready = [&](const char *uri, const std::string &text) {
    return engine().dataReady(w.hwnd, u16(uri).c_str(), reinterpret_cast<const uint8_t *>(text.data()),
                              uint32_t(text.size()));
  };
  // The bracket in this sheet stays open and takes the `#p` rule after it along, so no red arrives
  // although the data is accepted.
  EXPECT_TRUE(ready("res/bad.css", std::string(throwing_sheets[0]) + " #p { color: red }"));
  // This text is good CSS; the link's own media list is what keeps it out.
  EXPECT_TRUE(ready("res/media.css", "#p { color: red }"));
  EXPECT_NE(w.style(w.byId("p"), "color"), "red");
  EXPECT_TRUE(ready("res/good.css", "#p { color: green }"));
  EXPECT_EQ(w.style(w.byId("p"), "color"), "green");
  // The rules after one that throws apply.
  EXPECT_TRUE(ready("res/mixed.css", std::string(throwing_sheets[1]) + " #p { font-weight: bold }"));
  EXPECT_EQ(w.style(w.byId("p"), "font-weight"), "bold");
  // Colour and weight come from different sheets, so the mixed sheet must add to the good one and
  // not displace it.
  EXPECT_EQ(w.style(w.byId("p"), "color"), "green");
  ASSERT_TRUE(w.show());
}
