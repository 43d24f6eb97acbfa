// Markup past the engine's budgets: a tag with very many attributes, pages and fragments too large to lay out at
// once, words too long to measure at once, and tag forms that must not hide elements from the depth budget.
#include <gtest/gtest.h>
#include "engineFixture.h"

namespace
{
constexpr size_t attribute_budget = 256;
constexpr size_t byte_budget = 256 * 1024;

int set_html(HELEMENT he, const std::string &html)
{
  return engine().setElementHtml(he, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), 0);
}

unsigned depth_of(HELEMENT he)
{
  unsigned d = 0;
  for (HELEMENT p = he; p; d++)
    engine().getParentElement(p, &p);
  return d;
}

bool has_attr(TestWindow &w, HELEMENT he, const std::string &name)
{
  int result = HE_FAILED;
  w.attr(he, name.c_str(), &result);
  return result == HE_OK;
}

// Runs `body` and gives what it wrote to stderr.
std::string stderr_of(const std::function<void()> &body)
{
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

size_t count_of(const std::string &text, const std::string &part)
{
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
    n++;
  return n;
}
} // namespace

// A tag keeps its first attributes, in every form an attribute can take, up to the budget; the rest are left out
// with one log line, and the element shows.
TEST(HtmlEngineMarkupBudgets, AttributesPastTheBudgetAreLeftOut)
{
  struct Form
  {
    const char *name;
    std::string (*attribute)(size_t i);
  };
  const Form forms[] = {
    {"bare", [](size_t i) { return " a" + std::to_string(i); }},
    {"unquoted", [](size_t i) { return " a" + std::to_string(i) + "=v/" + std::to_string(i); }},
    {"quoted with '>'", [](size_t i) { return " a" + std::to_string(i) + "=\"x>" + std::to_string(i) + "\""; }},
    {"single quoted, no spaces between", [](size_t i) { return "a" + std::to_string(i) + "='v'"; }},
  };
  for (const Form &form : forms)
  {
    std::string tag = "<p id=many ";
    for (size_t i = 1; i < 100000; i++)
      tag += form.attribute(i);
    tag += " title=last>shown</p>";
    TestWindow w;
    bool loaded = false;
    const std::string log = stderr_of([&] { loaded = w.load("<body>" + tag + "<div id=after>after</div></body>"); });
    ASSERT_TRUE(loaded) << form.name;
    const char *line = "htmlEngine: page: attributes past the engine's budget of 256 on one tag left out: 99745, from tags: 1\n";
    EXPECT_EQ(count_of(log, line), 1u) << form.name << log;
    HELEMENT many = w.byId("many");
    ASSERT_NE(many, nullptr) << form.name;
    EXPECT_TRUE(has_attr(w, many, "a1")) << form.name;
    EXPECT_TRUE(has_attr(w, many, "a" + std::to_string(attribute_budget - 1))) << form.name;
    EXPECT_FALSE(has_attr(w, many, "a" + std::to_string(attribute_budget))) << form.name;
    EXPECT_FALSE(has_attr(w, many, "title")) << form.name;
    EXPECT_EQ(w.text(many), "shown") << form.name;
    EXPECT_NE(w.byId("after"), nullptr) << form.name;
    ASSERT_TRUE(w.show()) << form.name;

    // The same tag as a fragment.
    HELEMENT after = w.byId("after");
    const std::string fragmentLog = stderr_of([&] { EXPECT_EQ(set_html(after, tag), HE_OK) << form.name; });
    EXPECT_EQ(count_of(fragmentLog, "HTML fragment: attributes past the engine's budget of 256 on one tag left out: 99745,"),
              1u)
      << form.name << fragmentLog;
    const std::vector<HELEMENT> inner = w.select(after, "p");
    ASSERT_EQ(inner.size(), 1u) << form.name;
    EXPECT_TRUE(has_attr(w, inner[0], "a" + std::to_string(attribute_budget - 1))) << form.name;
    EXPECT_FALSE(has_attr(w, inner[0], "a" + std::to_string(attribute_budget))) << form.name;
    EXPECT_EQ(w.text(after), "shown") << form.name;
    EXPECT_TRUE(w.waitFrame());
  }
}

// A tag within the budget keeps every attribute, and markup within every budget logs nothing.
TEST(HtmlEngineMarkupBudgets, MarkupWithinTheBudgetsIsTakenAsItIs)
{
  std::string tag = "<img id=img";
  for (size_t i = 1; i < attribute_budget; i++)
    tag += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  tag += "/>";
  TestWindow w;
  bool loaded = false;
  const std::string page = "<body>" + tag + "<p id=p>" + std::string(1024, 'w') + "</p></body>";
  const std::string log = stderr_of([&] { loaded = w.load(page); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(log, "");
  HELEMENT img = w.byId("img");
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(w.attr(img, ("a" + std::to_string(attribute_budget - 1)).c_str()), std::to_string(attribute_budget - 1));
  EXPECT_EQ(w.text(w.byId("p")), std::string(1024, 'w'));
  ASSERT_TRUE(w.show());
}

// 100,000 short paragraphs, as a page and as a fragment: cut at the size budget with one log line; what is kept
// shows, and the window goes on drawing.
TEST(HtmlEngineMarkupBudgets, HundredThousandParagraphsAreCut)
{
  std::string paragraphs;
  for (int i = 0; i < 100000; i++)
    paragraphs += "<p>p" + std::to_string(i % 10) + "</p>";
  TestWindow w(400, 300);
  bool loaded = false;
  const std::string log = stderr_of([&] { loaded = w.load("<body><div id=news></div>" + paragraphs + "</body>"); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(count_of(log, "htmlEngine: page cut after "), 1u) << log;
  EXPECT_NE(log.find("past the engine's budget of 262144 bytes"), std::string::npos) << log;
  const size_t shown = w.select(w.root(), "p").size();
  EXPECT_GT(shown, byte_budget / 10);
  EXPECT_LE(shown, byte_budget / 8);
  ASSERT_TRUE(w.show());
  EXPECT_GT(w.inkIn(0, 0, 100, 100), 0);

  HELEMENT news = w.byId("news");
  const std::string fragmentLog = stderr_of([&] { EXPECT_EQ(set_html(news, paragraphs), HE_OK); });
  EXPECT_EQ(count_of(fragmentLog, "htmlEngine: HTML fragment cut after "), 1u) << fragmentLog;
  const size_t inNews = w.select(news, "p").size();
  EXPECT_GT(inNews, byte_budget / 10);
  EXPECT_LE(inNews, byte_budget / 8);
  EXPECT_EQ(w.text(w.select(news, "p").front()), "p0");
  EXPECT_TRUE(w.waitFrame());
  EXPECT_GT(w.inkIn(0, 0, 100, 100), 0);
}

// One 5 MB word, as a page and as a fragment: cut at the size budget, measured and drawn in pieces, with a log
// line for each; the text kept is the word's start, whole characters of it.
TEST(HtmlEngineMarkupBudgets, FiveMegabyteWordIsCutAndTakenInPieces)
{
  const std::pair<const char *, const char *> letters[] = {
    {"ascii", "w"}, {"two bytes", "\xc3\xa9"}, {"three bytes", "\xe2\x82\xac"}, {"four bytes", "\xf0\x9f\x98\x80"}};
  for (const auto &entry : letters)
  {
    const char *name = entry.first, *letter = entry.second;
    std::string word;
    while (word.size() < (5u << 20))
      word += letter;
    TestWindow w(400, 300);
    bool loaded = false;
    const std::string page = "<body><p id=word>" + word + "</p><p id=news></p></body>";
    const std::string log = stderr_of([&] { loaded = w.load(page); });
    ASSERT_TRUE(loaded) << name;
    EXPECT_EQ(count_of(log, "htmlEngine: page cut after "), 1u) << name << log;
    const char *pieces = "htmlEngine: page: words past the engine's budget of 1024 bytes measured in pieces: 1\n";
    EXPECT_EQ(count_of(log, pieces), 1u) << name << log;
    const std::string kept = w.text(w.byId("word"));
    EXPECT_GT(kept.size(), byte_budget - 64) << name;
    EXPECT_LE(kept.size(), byte_budget) << name;
    EXPECT_EQ(kept, word.substr(0, kept.size())) << name;
    EXPECT_TRUE(g_utf8_validate(kept.data(), gssize(kept.size()), nullptr)) << name;
    // Nothing after the cut is there.
    EXPECT_EQ(w.byId("news"), nullptr) << name;
    ASSERT_TRUE(w.show()) << name;
    EXPECT_GT(w.inkIn(0, 0, 400, 100), 0) << name;

    ASSERT_TRUE(w.load("<body><p id=news>old</p></body>")) << name;
    ASSERT_TRUE(w.waitFrame());
    HELEMENT news = w.byId("news");
    const std::string fragmentLog = stderr_of([&] { EXPECT_EQ(set_html(news, word), HE_OK) << name; });
    EXPECT_EQ(count_of(fragmentLog, "htmlEngine: HTML fragment cut after "), 1u) << name << fragmentLog;
    EXPECT_EQ(count_of(fragmentLog, "HTML fragment: words past the engine's budget of 1024 bytes measured in pieces: 1\n"),
              1u)
      << name << fragmentLog;
    const std::string inNews = w.text(news);
    EXPECT_LE(inNews.size(), byte_budget) << name;
    EXPECT_EQ(inNews, word.substr(0, inNews.size())) << name;
    EXPECT_TRUE(w.waitFrame());
    EXPECT_GT(w.inkIn(0, 0, 400, 100), 0) << name;
  }
}

// A word longer than the measuring budget but within the size budget keeps all its text; its pieces wrap like
// words.
TEST(HtmlEngineMarkupBudgets, LongWordWrapsAtItsPieces)
{
  const std::string word(100 * 1024, 'w');
  TestWindow w(400, 300);
  bool loaded = false;
  const std::string page = "<body style='margin:0'><p id=word>" + word + "</p></body>";
  const std::string log = stderr_of([&] { loaded = w.load(page); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(log, "htmlEngine: page: words past the engine's budget of 1024 bytes measured in pieces: 1\n");
  HELEMENT p = w.byId("word");
  EXPECT_EQ(w.text(p), word);
  ASSERT_TRUE(w.show());
  const HeRect box = w.location(p);
  EXPECT_GE(box.bottom - box.top, 100 * 10);
  EXPECT_GT(w.inkIn(0, 0, 400, 300), 0);
}

// Tag forms that an HTML parser reads otherwise than a plain scan for quotes and names: none of them hides the
// elements after it from the depth budget.
TEST(HtmlEngineMarkupBudgets, NoTagFormHidesNestingFromTheDepthBudget)
{
  struct Case
  {
    const char *name, *before, *open, *close;
    bool shown = true;  // the nested elements stay in the tree (a style element keeps them only as its text)
  };
  const Case cases[] = {
    {"quote in an attribute name", "<p x\">", "<div class=d>", "</div>"},
    {"quote in an unquoted value", "<p x=a\"b>", "<div class=d>", "</div>"},
    {"quote in a tag name", "", "<div\"x class=d>", "</div>"},
    {"empty comment", "<!-->", "<div class=d>", "</div>"},
    {"empty comment with a dash", "<!--->", "<div class=d>", "</div>"},
    {"comment closed by --!>", "<!-- c --!>", "<div class=d>", "</div>"},
    {"style in svg", "<svg><style>", "<g class=d>", "</g>", false},
    {"title in svg", "<svg><title>", "<g class=d>", "</g>"},
    {"textarea in math", "<math><textarea>", "<mrow class=d>", "</mrow>"},
  };
  for (const Case &c : cases)
  {
    std::string deep = c.before;
    for (int i = 0; i < 80000; i++)
      deep += c.open;
    deep += "<span id=leaf>leaf</span>";
    for (int i = 0; i < 80000; i++)
      deep += c.close;
    deep += "\"-->";
    TestWindow w;
    ASSERT_TRUE(w.load("<body>" + deep + "</body>")) << c.name;
    const std::vector<HELEMENT> divs = w.select(w.root(), ".d");
    if (c.shown)
    {
      ASSERT_FALSE(divs.empty()) << c.name;
      EXPECT_LE(depth_of(divs.back()), 513u) << c.name;
      EXPECT_NE(w.text(w.root()).find("leaf"), std::string::npos) << c.name;
    }
    ASSERT_TRUE(w.show()) << c.name;
  }
}

// Thousands of children replaced, one of them replaced among its siblings, and an element put in front of them:
// each keeps the order of the rest.
TEST(HtmlEngineMarkupBudgets, ManyChildrenAreReplacedInOrder)
{
  auto children = [](const char *tag, int count) {
    std::string html;
    for (int i = 0; i < count; i++)
      html += std::string("<") + tag + " id=" + tag + std::to_string(i) + ">" + std::to_string(i) + "</" + tag + ">";
    return html;
  };
  auto ids_in = [](TestWindow &w, HELEMENT he) {
    std::vector<std::string> ids;
    for (HELEMENT c : w.select(he, "*"))
      ids.push_back(w.attr(c, "id"));
    return ids;
  };
  TestWindow w;
  ASSERT_TRUE(w.load("<body><div id=list>" + children("i", 10000) + "</div></body>"));
  HELEMENT list = w.byId("list");
  HELEMENT old = w.byId("i0");
  ASSERT_EQ(engine().setElementHtml(w.byId("i5000"), reinterpret_cast<const uint8_t *>("<u id=x></u><u id=y></u>"), 24,
                                    HE_SIH_REPLACE_ELEMENT),
            HE_OK);
  std::vector<std::string> ids = ids_in(w, list);
  ASSERT_EQ(ids.size(), 10001u);
  EXPECT_EQ(ids[4999], "i4999");
  EXPECT_EQ(ids[5000], "x");
  EXPECT_EQ(ids[5001], "y");
  EXPECT_EQ(ids[5002], "i5001");
  EXPECT_EQ(ids.back(), "i9999");

  HELEMENT made = nullptr;
  ASSERT_EQ(engine().createElement("s", u"first", &made), HE_OK);
  ASSERT_EQ(engine().insertElement(made, list, 0), HE_OK);
  ids = ids_in(w, list);
  ASSERT_EQ(ids.size(), 10002u);
  EXPECT_EQ(w.text(w.select(list, "*").front()), "first");
  EXPECT_EQ(ids[1], "i0");
  EXPECT_EQ(ids.back(), "i9999");

  const std::string fresh = children("b", 10000);
  ASSERT_EQ(set_html(list, fresh), HE_OK);
  ids = ids_in(w, list);
  ASSERT_EQ(ids.size(), 10000u);
  for (size_t i = 0; i < ids.size(); i += 997)
    EXPECT_EQ(ids[i], "b" + std::to_string(i));
  EXPECT_EQ(w.byId("i0"), nullptr);
  HELEMENT parent = nullptr;
  EXPECT_NE(engine().getParentElement(old, &parent), HE_OK);
  EXPECT_EQ(w.text(list).substr(0, 3), "012");
  ASSERT_TRUE(w.show());
}

// End tags that the HTML parser ignores, or that close less than everything above their start tag: the elements
// that stay open count towards the depth budget. And end tags that match nothing cost no search through the
// elements left out.
TEST(HtmlEngineMarkupBudgets, EndTagsCloseWhatTheParserCloses)
{
  struct Case
  {
    const char *unit, *after;
  };
  const Case cases[] = {
    {"<span><div></span>", ""},  // a special element stops any other end tag
    {"<li><ul></li>", ""},       // a list stops </li>
    {"<b><div></b>", ""},        // a formatting element's end tag leaves a block open
    {"<font><ul></font>", ""},
    {"<form><div></form>", ""},  // </form> takes only the form out of the open elements
    {"<div></body>", ""},        // what follows </body> and </html> still goes into the open elements
    {"<div></html>", ""},
    {"<div>", "</x>"},           // end tags of no open element
  };
  for (const Case &c : cases)
  {
    std::string page = "<body>";
    for (int i = 0; i < 12000; i++)
      page += c.unit;
    for (int i = 0; *c.after && i < 100000; i++)
      page += c.after;
    page += "<p>end</p>";
    TestWindow w;
    ASSERT_TRUE(w.load(page)) << c.unit;
    unsigned deepest = 0;
    for (HELEMENT e : w.select(w.root(), "*"))
      deepest = std::max(deepest, depth_of(e));
    EXPECT_GT(deepest, 100u) << c.unit;
    EXPECT_LE(deepest, 257u) << c.unit;
    ASSERT_TRUE(w.show()) << c.unit;
  }
}

// Style sheets, scripts and long attribute values (a data URI) are costly by their size alone: they count towards
// the bulk budget, not the size budget, so a page with a large sheet or an inline image keeps all of its body; raw
// text past the bulk budget is cut with one log line and the markup after it is kept.
TEST(HtmlEngineMarkupBudgets, SheetsScriptsAndLongAttributesCountTowardsTheBulkBudget)
{
  const std::string body = "<p id=after style='color:green'>after</p></body>";
  const std::string uri = "data:image/png;base64," + std::string(600 * 1024, 'A');
  struct Case
  {
    const char *name;
    std::string page;
    const char *logged;  // empty: nothing cut
  };
  const Case cases[] = {
    {"a 600 KB sheet", "<head><style>/*" + std::string(600 * 1024, 'c') + "*/ p { font-weight: bold }</style></head>"
       "<body>" + body, ""},
    {"a 600 KB script", "<head><script>//" + std::string(600 * 1024, 's') + "</script></head><body>" + body, ""},
    {"a 600 KB data URI", "<body><img id=img src='" + uri + "'>" + body, ""},
    {"a sheet past the bulk budget", "<head><style>/*" + std::string(5u << 20, 'c') + "*/ p { color: red }</style>"
       "</head><body>" + body,
      "htmlEngine: page: style sheet and script text past the engine's budget of 4194304 bytes cut: "},
  };
  for (const Case &c : cases)
  {
    TestWindow w(400, 300);
    bool loaded = false;
    const std::string log = stderr_of([&] { loaded = w.load(c.page); });
    ASSERT_TRUE(loaded) << c.name;
    if (*c.logged)
    {
      EXPECT_EQ(count_of(log, c.logged), 1u) << c.name << log;
    }
    else
    {
      EXPECT_EQ(log.find(" cut"), std::string::npos) << c.name << log;
    }
    HELEMENT after = w.byId("after");
    ASSERT_NE(after, nullptr) << c.name;
    EXPECT_EQ(w.text(after), "after") << c.name;
    EXPECT_EQ(w.style(after, "color"), "green") << c.name;
    ASSERT_TRUE(w.show()) << c.name;
  }
}
