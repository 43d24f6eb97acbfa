// The window: creation at the page's minimum size, lookup by id or selector, the DOM accessors with their
// defaults for missing elements, values, the caption, hiding what overflows a box, and message boxes.
#include <gtest/gtest.h>
#include "windowFixture.h"
#include "launcherGlobals.h"
#include <debug/tmv_logCapture.h>
#include <zovix2/zv_watchdog.h>

namespace
{
// The page most of the DOM tests share. In box the three paragraphs end at 10, 20 and 51 pixels
// (10 + 10 + 31) while the box is 50 high, so changing any of these heights changes which child
// overflows. The check box and the edit stand side by side because the same string "true" must
// read back as a different kind from each.
const char *const DOM_PAGE = R"(<html><body style="margin:0">
<div id=box style="width:200px;height:50px;margin:0;padding:0">
  <p id=p1 style="height:10px;margin:0">x</p><p id=p2 style="height:10px;margin:0">y</p>
  <p id=p3 style="height:31px;margin:0">z</p></div>
<div id=txt>Hello <b>bold</b></div>
<input type=checkbox id=cb><input id=ed value="true">
<div class=item id=i1></div><div class="item" id=i2></div><a id=ab class=b>link</a>
<span id="q'uote">Q</span><span id=plain>P</span><div id=holder><span id=inner>I</span></div>
</body></html>)";

// One call of the message hook, kept so that the test can check it after the box function has
// returned. The text is copied, so it does not depend on the caller's buffer.
struct MessageCall
{
  AppWindow::MessageKind kind;
  std::string text;
  // True when a watchdog was set and its activeEvent was clear during the call.
  bool watchdogHeld;
};
std::vector<MessageCall> message_calls;
// The GTK response that the hook gives back. A test sets it before the call it is meant for.
int message_answer = 0;

// Takes the place of the dialog through AppWindow::messageHook: it records the call and returns
// message_answer at once, so no window opens and nobody has to press a button.
int answer_message(AppWindow::MessageKind kind, const char *text)
{
  // The event has to be read here, inside the call, because it is set again once the box function
  // has returned. The null check comes first, so the hook also works with no watchdog set.
  message_calls.push_back({kind, text, watchdog && !watchdog->activeEvent.check()});
  return message_answer;
}
} // namespace

TEST_F(WindowTest, CreatedOnceAtThePageMinimumSize)
{
  // The checks below are about the first load making the window. With a window left by an earlier
  // test in the same process, the creation messages would already be past.
  if (AppWindow::getAppWnd())
    GTEST_SKIP() << "the window of this process exists already: run this test alone";
  // The capture starts before the load, since the lines counted below are written while the window
  // is made.
  LogCapture log;
  ASSERT_TRUE(load("<body style='margin:0'><div style='width:321px;height:223px'></div></body>", "main.html"));
  HWINDOW first = AppWindow::getAppWnd();
  ASSERT_NE(first, nullptr);
  // A second create reports success but makes no second window: the handle stays the same and the
  // lines logged for the first page still count one.
  EXPECT_TRUE(app_window()->create(10, 10, "other.html"));
  EXPECT_EQ(AppWindow::getAppWnd(), first);
  EXPECT_EQ(log.count("Loaded skin main.html"), 1);
  EXPECT_EQ(log.count("Sciter content size 321x223"), 1);
  int w = 0, h = 0;
  // The new size reaches GTK through the main loop, so it is polled for and not read once. On
  // failure the last size seen is printed.
  ASSERT_TRUE(pump_until([&] {
    gtk_window_get_size(GTK_WINDOW(toplevel()), &w, &h);
    return w == 321 && h == 223;
  })) << w << "x" << h;

  // The first frame is logged once, for the start-up's measurement.
  ASSERT_TRUE(load("<body>again</body>"));
  // Gives a wrongly repeated "First frame drawn" line time to appear before the count is checked.
  pump(100);
  EXPECT_EQ(log.count("First frame drawn"), 1);

  // A page the file space lacks leaves the shown one.
  EXPECT_FALSE(app_window()->loadSkin("missing.html"));
  EXPECT_EQ(log.count("Couldn't get skin file missing.html"), 1);
  EXPECT_EQ(AppWindow::getAppWnd(), first);
}

// GTK's critical messages, counted.
void count_critical(const gchar *, GLogLevelFlags, const gchar *, gpointer criticals) { ++*static_cast<int *>(criticals); }

// A first page that gives the window no size (nothing in it, or it cannot be loaded) leaves the window at the size
// it was made with, and GTK is never asked for a size of 0.
TEST_F(WindowTest, FirstPageWithoutASizeLeavesTheDefaultSize)
{
  // The default size can only be seen on a window that no page has sized yet, so this test too
  // needs a process without one.
  if (AppWindow::getAppWnd())
    GTEST_SKIP() << "the window of this process exists already: run this test alone";
  LogCapture log;
  int criticals = 0;
  // Set before the first load, so that messages from the making of the window are counted too. The
  // mask takes in warnings as well as critical messages, and either kind fails the test.
  const guint handler = g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                          count_critical, &criticals);
  ASSERT_TRUE(load("<body style='margin:0'></body>", "main.html"));
  EXPECT_EQ(log.count("Resize window to"), 0);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(toplevel()), &w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  // A page with a size then sizes it, as ever.
  ASSERT_TRUE(load("<body style='margin:0'><div style='width:321px;height:223px'></div></body>", "main.html"));
  // The size is awaited only after this forced reload, so the test does not show that the load
  // alone would resize a window that exists already.
  EXPECT_TRUE(app_window()->reloadSkin(true));
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_size(GTK_WINDOW(toplevel()), &w, &h);
    return w == 321 && h == 223;
  })) << w << "x" << h;
  g_log_remove_handler("Gtk", handler);
  EXPECT_EQ(criticals, 0);
}

TEST_F(WindowTest, LookupByIdOrSelector)
{
  ASSERT_TRUE(load(DOM_PAGE));
  // Texts with the answer expected from isElementId. Letters, digits, underscore and dash make an
  // id, and so does the empty string; a hash, dot, space, angle bracket or quote makes the text a
  // selector.
  struct Case
  {
    const char *text;
    bool isId;
  } ids[] = {{"", true}, {"btn_ok", true}, {"a-b_9", true}, {"#btn_ok", false}, {"a.b", false}, {".tab", false},
    {"div > a", false}, {"q'uote", false}};
  for (const Case &c : ids)
    EXPECT_EQ(AppWindow::isElementId(c.text), c.isId) << c.text;

  LogCapture log;
  std::vector<HELEMENT> out;
  // The empty text goes the way of an id, so the message names an empty id, which leaves two
  // spaces in a row in the line expected below.
  AppWindow::findElementsByIdOrSelector("", out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.count("DOM element  not found"), 1);
  AppWindow::findElementsByIdOrSelector(".item", out);
  EXPECT_EQ(out.size(), 2u);
  // Matches are added to the vector, which is not cleared: the 2 elements of .item stay and the
  // link becomes the third. The size is asserted because out[2] is read next.
  AppWindow::findElementsByIdOrSelector("a.b", out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], el("ab"));
  AppWindow::findElementsByIdOrSelector(".none", out);
  EXPECT_EQ(log.count("No DOM elements matching selector .none"), 1);

  // An id is taken as it is: a quote in it matches only that id, and cannot open the selector.
  EXPECT_NE(el("q'uote"), nullptr);
  // If the quote in q'uote ended the id early, the shorter q would find that element.
  EXPECT_EQ(el("q"), nullptr);
  // Pasted unescaped into [id='...'], this text would become three selectors, and the middle one
  // would find a span of the page.
  EXPECT_EQ(el("x'] , span, [id='y"), nullptr);
  // A backslash at the end could escape the closing quote of such a selector.
  EXPECT_EQ(el("a\\"), nullptr);
  EXPECT_EQ(AppWindow::findElement("inner", "holder"), el("inner"));
  // The element exists, but outside holder: the second argument limits the search to what that
  // element contains.
  EXPECT_EQ(AppWindow::findElement("plain", "holder"), nullptr);
  EXPECT_EQ(AppWindow::findElement(nullptr), nullptr);
}

TEST_F(WindowTest, AccessorsAndTheirDefaults)
{
  // Before a page: every getter answers its default.
  EXPECT_FALSE(AppWindow::isChecked("cb"));
  ASSERT_TRUE(load(DOM_PAGE));

  // Missing elements.
  EXPECT_TRUE(AppWindow::isEnabled("nope"));
  // A missing element counts as enabled and visible, though not as checked, so a caller that must
  // tell it from a real one has to ask exists.
  EXPECT_TRUE(AppWindow::isVisible("nope"));
  EXPECT_FALSE(AppWindow::isChecked("nope"));
  EXPECT_FALSE(AppWindow::exists("nope"));
  EXPECT_EQ(AppWindow::getControlState("nope"), 0u);
  EXPECT_STREQ(AppWindow::getText("nope"), "");
  EXPECT_STREQ(AppWindow::getAttribute("nope", "id"), "");
  const char *def = "fallback";
  // This compares pointers, not text: for a missing element the caller's own default comes back,
  // so it must live as long as the result is used.
  EXPECT_EQ(AppWindow::getValueStr("nope", def), def);
  EXPECT_EQ(AppWindow::getValue("nope").kind, ElementValue::NONE);
  EXPECT_EQ(AppWindow::getValueInt("nope", 7), 7);

  // State bits over a selector.
  AppWindow::disable(".item");
  EXPECT_FALSE(AppWindow::isEnabled("i1"));
  // The third argument gives the bits to set and the fourth those to clear...
  AppWindow::setControlState(".item", HE_STATE_CHECKED, HE_STATE_DISABLED);
  for (const char *id : {"i1", "i2"})
  {
    EXPECT_TRUE(AppWindow::isEnabled(id));
    EXPECT_TRUE(AppWindow::isChecked(id));
  }
  AppWindow::uncheck("i1");
  EXPECT_FALSE(AppWindow::isChecked("i1"));
  // Checked by its value alone.
  AppWindow::setValueBool("plain", true);
  // Setting a value leaves the state bit of a span alone, yet isChecked answers true: it takes
  // either the bit or a true value.
  EXPECT_EQ(AppWindow::getControlState("plain") & HE_STATE_CHECKED, 0u);
  EXPECT_TRUE(AppWindow::isChecked("plain"));

  // Visibility and display.
  AppWindow::hide("txt");
  EXPECT_FALSE(AppWindow::isVisible("txt"));
  AppWindow::show("txt");
  EXPECT_TRUE(AppWindow::isVisible("txt"));
  AppWindow::display("txt", false);
  EXPECT_STREQ(AppWindow::getStyleAttribute("txt", "display"), "none");
  EXPECT_FALSE(AppWindow::isVisible("txt"));
  // The keyword counts in any case, so a style written by a page in capitals hides the element
  // too.
  AppWindow::setStyleAttribute("txt", "display", "NONE");
  EXPECT_FALSE(AppWindow::isVisible("txt"));
  AppWindow::display("txt", true);
  EXPECT_TRUE(AppWindow::isVisible("txt"));

  // Content, text and attributes, in UTF-8 both ways.
  EXPECT_STREQ(AppWindow::getText("txt"), "Hello bold");
  EXPECT_STREQ(AppWindow::getHtml("txt", false), "Hello <b>bold</b>");
  AppWindow::setText("txt", "Grüße <i>");
  EXPECT_STREQ(AppWindow::getText("txt"), "Grüße <i>");
  AppWindow::setHtml("txt", "<em id=em>é</em>");
  EXPECT_STREQ(AppWindow::getText("em"), "é");
  // Replaces em itself and not only its content, so the old id is gone afterwards.
  AppWindow::setOuterHtml("em", "<u id=u>U</u>");
  EXPECT_FALSE(AppWindow::exists("em"));
  // The engine writes the markup anew, with quoted attributes. The style text is what show and
  // display left on txt above, so changing those steps changes this string.
  EXPECT_STREQ(AppWindow::getHtml("txt", true),
    "<div id=\"txt\" style=\"visibility: visible; display: block\"><u id=\"u\">U</u></div>");
  AppWindow::setAttribute(".item", "title", "ß");
  EXPECT_STREQ(AppWindow::getAttribute("i2", "title"), "ß");
  EXPECT_STREQ(AppWindow::getAttribute("i2", "missing"), "");
  // Bytes that are no UTF-8 become U+FFFD, characters beyond 16 bits survive, unclosed markup is closed.
  AppWindow::setText("txt", "bad \xff end \xf0\x9f\x98\x80");
  // The single byte ff turns into the three bytes ef bf bd, while the four-byte character, a
  // surrogate pair in UTF-16, comes back unchanged.
  EXPECT_STREQ(AppWindow::getText("txt"), "bad \xef\xbf\xbd end \xf0\x9f\x98\x80");
  // The text ends in the first byte of a two-byte character and closes neither tag, and the div
  // must still be made.
  AppWindow::setHtml("txt", "<div id=open><span>\xc3");
  EXPECT_TRUE(AppWindow::exists("open"));
  // Scripts never run from set HTML.
  AppWindow::setHtml("txt", "<script id=s>x()</script>");
  EXPECT_TRUE(script_record.calls.empty());

  // A handle dies with its element.
  HELEMENT old = el("plain");
  // The handle is fetched before this, as nothing could look it up afterwards. Using it later
  // gives an error code.
  AppWindow::deleteElement("plain", true);
  EXPECT_FALSE(AppWindow::exists("plain"));
  uint32_t bits = 0;
  EXPECT_EQ(sciter::api()->getElementState(old, &bits), HE_INVALID_HANDLE);
}

// Style sheets that the engine's parser throws on: a page with one does not replace the page shown, news HTML with
// one leaves its element as it was.
TEST_F(WindowTest, PagesAndNewsShowWithoutTheRulesThatDoNotParse)
{
  // Both leave the parenthesis of the media query open, once at its start and once after a valid
  // part.
  const char *const bad_sheets[] = {"@media ( { p { color: red } }", "@media screen and ( { p { color: red } }"};
  for (const char *sheet : bad_sheets)
  {
    LogCapture log;
    // A good rule stands before the broken one in the same sheet, so the green colour shows that
    // the rest of the sheet is kept.
    const std::string page = std::string("<html><head><style>#shown { color: green } ") + sheet +
                             "</style></head><body><div id=news>old news</div><p id=shown>shown</p></body></html>";
    ASSERT_TRUE(load(page, "bad.html"));
    EXPECT_EQ(log.count("Loaded skin bad.html"), 1) << sheet;
    EXPECT_TRUE(AppWindow::exists("shown")) << sheet;
    EXPECT_STREQ(AppWindow::getStyleAttribute("shown", "color"), "green") << sheet;
    const std::string news = std::string("<style>#fresh { color: green } ") + sheet + "</style><p id=fresh>fresh news</p>";
    EXPECT_TRUE(AppWindow::setHtml("news", news.c_str())) << sheet;
    EXPECT_STREQ(AppWindow::getText("fresh"), "fresh news") << sheet;
    EXPECT_STREQ(AppWindow::getStyleAttribute("fresh", "color"), "green") << sheet;
    // This time news itself is replaced, so its id must be gone while fresh, now from the new
    // markup, is there.
    EXPECT_TRUE(AppWindow::setOuterHtml("news", news.c_str())) << sheet;
    EXPECT_FALSE(AppWindow::exists("news")) << sheet;
    EXPECT_TRUE(AppWindow::exists("fresh")) << sheet;
  }
  pump(50);
  // True is returned though no element has this id, so the result does not tell whether anything
  // was changed.
  EXPECT_TRUE(AppWindow::setHtml("missing", "<p>x</p>"));
}

TEST_F(WindowTest, ValuesByKind)
{
  ASSERT_TRUE(load(DOM_PAGE));
  // Each row runs set and then reads the value of id back. Four rows write to i1, so each kind
  // must replace the one before. The string "true" turns into a BOOL on the check box but stays a
  // STRING in the edit.
  struct Case
  {
    const char *what;
    std::function<void()> set;
    const char *id;
    int32_t kind;
    std::string text;
  } cases[] = {
    {"integer", [] { AppWindow::setValueInt("i1", 42); }, "i1", ElementValue::INTEGER, "42"},
    {"real", [] { AppWindow::setValueReal("i1", 2.5f); }, "i1", ElementValue::REAL, "2.5"},
    {"bool", [] { AppWindow::setValueBool("i1", true); }, "i1", ElementValue::BOOL, "1"},
    {"string", [] { AppWindow::setValueStr("i1", "héllo"); }, "i1", ElementValue::STRING, "héllo"},
    {"check box string true", [] { AppWindow::setValueStr("cb", "true"); }, "cb", ElementValue::BOOL, "1"},
    {"check box string false", [] { AppWindow::setValueStr("cb", "false"); }, "cb", ElementValue::BOOL, "0"},
    {"edit holding true", [] {}, "ed", ElementValue::STRING, "true"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    c.set();
    const ElementValue v = AppWindow::getValue(c.id);
    // Asserted, because the kind picks the member that is read below.
    ASSERT_EQ(v.kind, c.kind);
    switch (v.kind)
    {
      case ElementValue::INTEGER: EXPECT_EQ(std::to_string(v.i), c.text); break;
      // Compared as a number with the 2.5 of the only REAL row, not with the row's text. Another
      // REAL row would need its own number here.
      case ElementValue::REAL: EXPECT_FLOAT_EQ(v.f, 2.5f); break;
      case ElementValue::BOOL: EXPECT_EQ(v.b ? "1" : "0", c.text); break;
      default: EXPECT_EQ(v.s, c.text);
    }
  }
  AppWindow::setValueInt("i1", 5);
  EXPECT_EQ(AppWindow::getValueInt("i1", -1), 5);
  // An integer is not converted: i1 holds 5, yet asking for a real gives the default.
  EXPECT_EQ(AppWindow::getValueReal("i1", 1.5f), 1.5f);
  // A found element whose value is no string gives a copy of the default.
  const char *def = "dflt";
  const char *got = AppWindow::getValueStr("i1", def);
  EXPECT_NE(got, def);
  EXPECT_STREQ(got, "dflt");
  AppWindow::setValue<const char16_t *>("i1", u"wide");
  EXPECT_STREQ(AppWindow::getValueStr("i1", def), "wide");
  // A high surrogate with no low one after it, which has no UTF-8 form and so becomes U+FFFD.
  const char16_t lone[] = {u'a', char16_t(0xD800), u'b', 0};
  AppWindow::setValue<const char16_t *>("i1", lone);
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_STREQ(AppWindow::getValueStr("i1", def), "a\xef\xbf\xbd" "b");
}

TEST_F(WindowTest, CaptionAndOverflow)
{
  ASSERT_TRUE(load(DOM_PAGE));
  // Each complete tag becomes one space, so A<b>B</b>C gives A B C. A < with no > after it is kept
  // as text.
  struct Case
  {
    const char *text, *expected;
  } cases[] = {{"A<b>B</b>C", "A B C"}, {"<b>Word</b>", " Word "}, {"a < b", "a < b"}, {"x<y", "x<y"},
    {"<i>a</i>b<", " a b<"}, {"", ""}};
  for (const Case &c : cases)
  {
    // Filled beforehand to show that the result replaces the old content, also when the text is
    // empty.
    zv::string out = "old";
    AppWindow::getHtmlFreeText(c.text, out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
  AppWindow::setCaption("<b>Launcher</b>");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel())), " Launcher ");
  AppWindow::setCaption("");
  // An empty caption is ignored, and the title set before stays.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel())), " Launcher ");

  // The third child sticks out of its box by one pixel at the bottom: only it is hidden.
  AppWindow::hidePartialOverflow("box");
  EXPECT_TRUE(AppWindow::isVisible("p1"));
  EXPECT_TRUE(AppWindow::isVisible("p2"));
  // It ends at pixel 51 of 50, while p2 ends at 20.
  EXPECT_FALSE(AppWindow::isVisible("p3"));
  AppWindow::hidePartialOverflow("nope");
}

TEST_F(WindowTest, MessageBoxesHoldTheWatchdog)
{
  ASSERT_TRUE(load("<body><select id=list><option>a</option><option>b</option></select></body>"));
  ZvWatchdog dog(30);
  // A set activeEvent is the resting state. The box functions clear it while they wait, which is
  // what the hook records.
  dog.activeEvent.set();
  watchdog = &dog;
  AppWindow::messageHook = answer_message;
  // The vector outlives a single test, and the indexes below count from an empty one.
  message_calls.clear();
  message_answer = GTK_RESPONSE_OK;
  // The percent signs must come through unchanged, which shows that the text is not used as a
  // format.
  AppWindow::infoMessage("Info %s %d", "caption");
  AppWindow::errorMessage("Error", nullptr);
  message_answer = GTK_RESPONSE_YES;
  EXPECT_TRUE(AppWindow::questMessage("Yes?", ""));
  message_answer = GTK_RESPONSE_NO;
  EXPECT_FALSE(AppWindow::questMessage("No?", ""));
  // What GTK reports when a dialog is closed without a button. It counts as a no.
  message_answer = GTK_RESPONSE_DELETE_EVENT;
  EXPECT_FALSE(AppWindow::questMessage("Closed?", ""));
  ASSERT_EQ(message_calls.size(), 5u);
  EXPECT_EQ(message_calls[0].kind, AppWindow::MessageKind::INFO);
  EXPECT_EQ(message_calls[0].text, "Info %s %d");
  EXPECT_EQ(message_calls[1].kind, AppWindow::MessageKind::ERROR);
  EXPECT_EQ(message_calls[2].kind, AppWindow::MessageKind::QUESTION);
  for (const MessageCall &c : message_calls)
    EXPECT_TRUE(c.watchdogHeld) << c.text;
  // After the last box the watchdog is active again, and its ping is set as well.
  EXPECT_TRUE(dog.activeEvent.check());
  EXPECT_TRUE(dog.pingEvent.check());
  // The global points to a local object, so it is cleared before dog goes out of scope.
  watchdog = nullptr;
}
