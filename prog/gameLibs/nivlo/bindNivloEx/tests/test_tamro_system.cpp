// "tamro.system" in the test process: the settings block, the exit hook, the message box through its seam,
// the run-in-background flag and the constants. The command line is seen by a child nivlorun (its tests).
#include "blk_fixture.h"
#include <bindNivloEx/tamroSystem.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_messageBox.h>
#include <osApiWrappers/tmv_miscApi.h>

namespace
{
// Null stands for "no settings", which a script sees as null. The block sits at file level because
// tsg_get_settings is a plain function pointer and can't carry state.
DataBlock *test_settings = nullptr;
const DataBlock *settings_getter() { return test_settings; }

// Outlives a single test, so SetUp empties it together with the offered boxes.
std::vector<int> exit_codes;
void record_exit(int code) { exit_codes.push_back(code); }

// The buttons each box offered, and the answer fl_choice would give.
std::vector<std::string> offered;
int answer = 0;
int fake_choice(const char *caption, const char *b0, const char *b1, const char *b2, const char *text)
{
  // One string holds caption, text and the three buttons, with "-" for a null button, so a single
  // compare also checks the button order.
  offered.push_back(std::string(caption) + ":" + text + ":" + (b0 ? b0 : "-") + "," + (b1 ? b1 : "-") + "," +
                    (b2 ? b2 : "-"));
  return answer;
}
} // namespace

class TamroSystem : public BlkFixture
{
protected:
  void SetUp() override
  {
    BlkFixture::SetUp();
    // These three are process globals; TearDown puts them back so the next test starts from the
    // same state.
    savedGetter = tsg_get_settings;
    savedChoice = os_message_box_choice;
    savedBackground = tsg_dont_use_cpu_in_background;
    os_message_box_choice = &fake_choice;
    offered.clear();
    exit_codes.clear();
  }
  void TearDown() override
  {
    bindnivlo::set_sq_exit_function_ptr(nullptr);
    tsg_get_settings = savedGetter;
    os_message_box_choice = savedChoice;
    tsg_dont_use_cpu_in_background = savedBackground;
    test_settings = nullptr;
    BlkFixture::TearDown();
  }
  // Registers the module (the settings getter is taken now) and binds it as "sys".
  void registerSystem()
  {
    ASSERT_TRUE(bindnivlo::register_tamro_system(&manager()));
    Sqbind::Table names(v);
    names.BindValue("sys", -1, *manager().findNativeModule("tamro.system"));
    addBindings(names.GetObject());
  }

  const DataBlock *(*savedGetter)() = nullptr;
  int (*savedChoice)(const char *, const char *, const char *, const char *, const char *) = nullptr;
  bool savedBackground = false;
};

TEST_F(TamroSystem, SettingsComeReadOnly)
{
  DataBlock settings;
  settings.addBlock("video")->setInt("width", 1280);
  test_settings = &settings;
  tsg_get_settings = &settings_getter;
  registerSystem();
  runCases({
    {"sys.tsg_get_settings().video.width", "1280"},
    {"sys.tsg_get_settings() == sys.tsg_get_settings()", "true"},
    {"sys.tsg_get_settings().setInt(\"x\", 1)", "error: DataBlock is read-only"},
    {"sys.tsg_get_settings().video.removeParam(\"width\")", "error: DataBlock is read-only"},
  });
  // The block is fetched anew at each script call, so clearing the variable shows at once without
  // a new registration.
  test_settings = nullptr;
  EXPECT_EQ(eval("sys.tsg_get_settings()"), "null");
  // A getter installed after registration is not seen.
  tsg_get_settings = savedGetter;
  // tsg_get_settings no longer points at settings_getter, yet 1280 still arrives: the module calls
  // the pointer it took when it was registered.
  test_settings = &settings;
  EXPECT_EQ(eval("sys.tsg_get_settings().video.width"), "1280");
}

TEST_F(TamroSystem, ExitCallsTheHookOrLogs)
{
  registerSystem();
  // Without a hook the call returns null and logs one error that carries the code, and the process
  // goes on.
  EXPECT_EQ(eval("sys.exit(3)"), "null");
  EXPECT_EQ(logged(LOGLEVEL_ERR, "tamro.system.exit(3) called but sq_exit_function_ptr not set"), 1);
  bindnivlo::set_sq_exit_function_ptr(&record_exit);
  // 5.9 reaches the hook cut to 5, and the string is refused before the hook runs, so the recorded
  // codes are just 4 and 5.
  runCases({
    {"sys.exit(4)", "null"},
    {"sys.exit(5.9)", "null"},
    {"sys.exit(\"1\")", "error: Wrong argument type, expected 'integer', got 'string'"},
  });
  EXPECT_EQ(exit_codes, (std::vector<int>{4, 5}));
}

TEST_F(TamroSystem, MessageBoxesByButtonSet)
{
  registerSystem();
  // `answer` is the index of the pressed button as the choice function counts them, `expect` the
  // number the script gets back.
  struct Box
  {
    const char *flags;
    int answer;
    const char *expect;
    const char *buttons;
  };
  // The result is the button's place in the name of the set, not in the box. MB_OK_CANCEL offers
  // Cancel as button 0 and OK as button 1, so answer 0 gives 2 and answer 1 gives 1.
  // MB_ABORT_RETRY_IGNORE shows Retry first, but answer 2 (Ignore) still gives 3. The icon,
  // default button and topmost flags leave the buttons as they are.
  const std::vector<Box> boxes = {
    {"sys.MB_OK", 0, "1", "OK,-,-"},
    {"sys.MB_OK_CANCEL | sys.MB_ICON_ERROR", 1, "1", "Cancel,OK,-"},
    {"sys.MB_OK_CANCEL", 0, "2", "Cancel,OK,-"},
    {"sys.MB_YES_NO + sys.MB_DEF_BUTTON_2", 1, "1", "No,Yes,-"},
    {"sys.MB_YES_NO", 0, "2", "No,Yes,-"},
    {"sys.MB_RETRY_CANCEL", 1, "1", "Cancel,Retry,-"},
    {"sys.MB_ABORT_RETRY_IGNORE", 2, "3", "Retry,Abort,Ignore"},
    {"sys.MB_YES_NO_CANCEL | sys.MB_TOPMOST", 2, "3", "No,Yes,Cancel"},
    {"sys.MB_CANCEL_TRY_CONTINUE", 0, "2", "Try,Cancel,Continue"},
  };
  for (const Box &b : boxes)
  {
    // Emptied for each row, so the compare with a one-element list also proves that exactly one
    // box was shown.
    offered.clear();
    answer = b.answer;
    EXPECT_EQ(eval(std::string("sys.message_box(\"text\", \"title\", ") + b.flags + ")"), b.expect) << b.flags;
    EXPECT_EQ(offered, (std::vector<std::string>{std::string("title:text:") + b.buttons})) << b.flags;
  }
  answer = 0;
  // The flags may be left out: answer 0 then gives 1, as with MB_OK.
  EXPECT_EQ(eval("sys.message_box(\"t\", \"c\")"), "1");
  EXPECT_EQ(eval("sys.message_box(\"t\", null)"),
    "error: parameter 2 of 'message_box' has an invalid type 'null' ; expected: 'string'");
}

TEST_F(TamroSystem, FlagsConstantsAndTheRest)
{
  registerSystem();
  runCases({
    {"sys.get_run_in_background()", "true"},
    {"sys.set_run_in_background(false); return sys.get_run_in_background()", "false"},
    {"[sys.DBGLEVEL, sys.SANITIZER, sys.ARCH_BITS, sys.MB_FAIL, sys.MB_CLOSE, sys.MB_BUTTON_3, sys.MB_NATIVE_DLG, "
     "sys.MB_ICON_QUESTION, sys.MB_DEF_BUTTON_3]",
      "[1, null, 64, -1, 0, 3, 16384, 768, 32]"},
    {"sys.get_primary_screen_info()", "error: get_primary_screen_info is not supported on this platform"},
    {"sys.set_app_window_title(\"title\")", "null"},
    {"type(sys.get_log_directory())", "\"string\""},
    {"type(sys.argv)", "\"array\""},
  });
  // The global is the inverse of the script's flag: set_run_in_background(false) in the second
  // case set it, and the later cases don't touch it.
  EXPECT_TRUE(tsg_dont_use_cpu_in_background);
}
