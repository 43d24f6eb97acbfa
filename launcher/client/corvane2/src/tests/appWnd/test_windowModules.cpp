// The window's script modules over the module manager's fixture and the real window: "launcher.sciter"'s
// constants and DOM functions, getValue's default, setValue by type, and "app.window"'s functions.
#include <gtest/gtest.h>
#include "windowFixture.h"
#include "launcherGlobals.h"
#include "launcherSeams.h"
#include <appWnd/windowModules.h>
#include <modules_fixture.h>

namespace
{
void *no_window() { return nullptr; }

class WindowModules : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    script_record = ScriptRecord{};
    AppWindow::messageHook = [](AppWindow::MessageKind, const char *text) {
      script_record.calls.push_back(std::string("message ") + text);
      return int(GTK_RESPONSE_YES);
    };
  }
  void TearDown() override
  {
    AppWindow::messageHook = nullptr;
    ModulesFixture::TearDown();
  }
  std::string run(const std::string &body)
  {
    SqModules &m = useMemory({{"main", "let w = require(\"app.window\")\nlet s = require(\"launcher.sciter\")\n" + body}});
    register_appwindow_module(&m);
    register_launcher_sciter_module(&m);
    std::string result = require("main");
    if (result.rfind("error: ", 0) == 0)
      result += "\n" + takeErrors();
    return result;
  }
};

const char *const PAGE = R"(<body><input type=checkbox id=cb><div id=v></div><div id=txt>t</div>
<div class=item id=i1></div><div class=item id=i2></div></body>)";
} // namespace

TEST_F(WindowModules, ConstantsAndDomFunctions)
{
  EXPECT_EQ(run("return [s.STATE_LINK, s.STATE_CHECKED, s.STATE_DISABLED, s.STATE_BUSY, s.STATE_POPUP, s.STATE_PRESSED,"
                " s.keys().filter(@(k) k.indexof(\"STATE_\") == 0).len(), \"STATE_SYNTHETIC\" in s]"),
    "[1, 64, 128, 524288, 134217728, 67108864, 22, true]");
  ASSERT_TRUE(WindowTest::load(PAGE));
  AppWindow::disable("i2");
  EXPECT_EQ(run("s.setControlState(\".item\", s.STATE_CHECKED, s.STATE_DISABLED)\n"
                "s.display(\"txt\", 0)\n"
                "return [s.isChecked(\"i1\"), s.isEnabled(\"i2\"), s.isChecked(\"i2\"), s.getControlState(\"i1\"),"
                " s.isVisible(\"txt\"), s.exists(\"nope\"), s.isVisible(\"nope\")]"),
    "[true, true, true, 64, false, false, true]");
  EXPECT_STREQ(AppWindow::getStyleAttribute("txt", "display"), "none");
  EXPECT_EQ(run("s.setText(\"txt\", \"new\")\ns.setAttribute(\"txt\", \"title\", \"T\")\n"
                "s.setStyleAttribute(\"txt\", \"color\", \"red\")\nreturn s.getValue(\"txt\")"),
    "\"new\"");
  EXPECT_STREQ(AppWindow::getAttribute("txt", "title"), "T");
  EXPECT_STREQ(AppWindow::getStyleAttribute("txt", "color"), "red");
  EXPECT_EQ(run("s.setHtml(\"txt\", \"<b id=b>x</b>\")\nreturn s.exists(\"b\")"), "true");
}

// News HTML whose style sheet holds a rule that does not parse goes in without that rule: no error, and the rest
// of the news shows.
TEST_F(WindowModules, SetHtmlWithARuleThatDoesNotParseShowsTheRest)
{
  for (const char *fn : {"setHtml", "setOuterHtml"})
  {
    ASSERT_TRUE(WindowTest::load(PAGE));
    const std::string script = std::string("local e = null\ntry { s.") + fn +
                               "(\"txt\", \"<style>#b { color: green } @media ( { b { color: red } }</style>"
                               "<b id=b>x</b>\") }\ncatch (x) { e = x }\nreturn [e, s.exists(\"b\")]";
    EXPECT_EQ(run(script), "[null, true]") << fn;
    EXPECT_STREQ(AppWindow::getStyleAttribute("b", "color"), "green") << fn;
  }
}

TEST_F(WindowModules, GetValueDefaultAndSetValueByType)
{
  ASSERT_TRUE(WindowTest::load(PAGE));
  EXPECT_EQ(run("return [s.getValue(\"nope\"), s.getValue(\"nope\", \"d\"), s.getValue(\"nope\", \"d\", 1)]"),
    "[null, \"d\", null]");
  EXPECT_EQ(run("s.setValue(\"cb\", \"false\")\nreturn s.getValue(\"cb\", 5)"), "false");
  EXPECT_EQ(run("s.setValue(\"cb\", true)\nreturn s.getValue(\"cb\")"), "true");
  struct Case
  {
    const char *value, *expected;
  } cases[] = {{"7", "7"}, {"2.5", "2.5f"}, {"\"str\"", "\"str\""}, {"false", "false"}, {"[1, 2]", "false"},
    {"{a = 1}", "false"}, {"null", "false"}};
  for (const Case &c : cases)
    EXPECT_EQ(run(std::string("s.setValue(\"v\", ") + c.value + ")\nreturn s.getValue(\"v\")"), c.expected) << c.value;
  // Arrays, tables and null change nothing. Argument counts and types the VM refuses.
  EXPECT_EQ(run("return s.getValue(1)").rfind("error: ", 0), 0u);
  EXPECT_EQ(run("return s.exists()").rfind("error: ", 0), 0u);
}

TEST_F(WindowModules, AppWindowFunctions)
{
  ASSERT_TRUE(WindowTest::load(PAGE));
  EXPECT_EQ(run("w.setCaption(\"<b>Title</b>\")\nw.infoMessage(\"i\", \"c\")\nw.errorMessage(\"e\", \"c\")\n"
                "return [w.questMessage(\"q\", \"c\"), w.minimize(), w.minimizeToTray(), w.setTrayIconTooltip(\"t\"),"
                " w.displayTrayBalloon(\"a\", \"b\")]"),
    "[true, null, null, null, null]");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(WindowTest::toplevel())), " Title ");
  EXPECT_EQ(script_record.calls, (std::vector<std::string>{"message i", "message e", "message q"}));
  EXPECT_EQ(run("return w.exit()").rfind("error: ", 0), 0u);
  EXPECT_EQ(run("return w.exit(\"2\")").rfind("error: ", 0), 0u);

  // exit stores the code and asks the loop to end; without a window to close it stops the loop itself.
  struct Case
  {
    const char *arg;
    int code;
  } codes[] = {{"2.9", 2}, {"-1.5", -1}, {"3", 3}, {"0x100000005", 5}};
  void *(*handle)() = launcher_seams.window.getAppWnd;
  launcher_seams.window.getAppWnd = no_window;
  for (const Case &c : codes)
  {
    continueLoop = true;
    EXPECT_EQ(run(std::string("return w.exit(") + c.arg + ")"), "null");
    EXPECT_EQ(launcher_return_code, c.code) << c.arg;
    EXPECT_FALSE(continueLoop);
  }
  launcher_seams.window.getAppWnd = handle;
  launcher_return_code = 0;
}

// Last of the program's tests, as it closes the process's one window: afterwards the window is given to no one,
// and the functions do what they do without a window.
TEST_F(WindowModules, AfterTheWindowClosed)
{
  ASSERT_TRUE(WindowTest::load(PAGE));
  gtk_widget_destroy(WindowTest::toplevel());
  pump(50);
  EXPECT_EQ(AppWindow::getAppWnd(), nullptr);
  EXPECT_TRUE(app_window()->create(100, 100, "page.html"));
  EXPECT_EQ(AppWindow::getAppWnd(), nullptr);
  EXPECT_EQ(run("w.setCaption(\"x\")\nw.errorMessage(\"late\", \"\")\ns.check(\"cb\")\n"
                "return [s.isChecked(\"cb\"), s.exists(\"cb\"), s.getValue(\"cb\", 1)]"),
    "[false, false, 1]");
  EXPECT_EQ(script_record.calls, (std::vector<std::string>{"message late"}));
}
