// The binder in the test process: defaults, settings, the sender's exact argument vector and the assertion record
// of explicit dumps.
#include "binder_test_util.h"
#include <breakpad/binder.h>
#include <breakpad/minidumpReader.h>
#include <debug/tmv_assertCapture.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <sys/wait.h>
#include <time.h>

using bindertest::ArgvScope;
using bindertest::TempDir;

namespace
{
// Drives the binder inside the test process, with a recorder program standing in as the crash
// sender. The fixture's start() fills a product and a configuration, lets the test adjust both and
// calls init; dumpAndRecord() then makes an explicit dump and returns the arguments the recorder
// was given. The callbacks append to callback_order, which SetUp empties, so a test can compare
// the exact sequence. The binder's context belongs to the whole process, so TearDown shuts it down
// before the next test may call init.
std::vector<std::string> callback_order;
void on_crash_type(breakpad::CrashInfo &info)
{
  callback_order.push_back(std::string("crashtype ") + (info.message ? info.message : "(null)"));
}
void on_notify(const breakpad::CrashInfo &info) { callback_order.push_back(info.dumpSucceeded ? "notify 1" : "notify 0"); }
void on_cleanup(const breakpad::CrashInfo &info) { callback_order.push_back(info.explicitDump ? "cleanup 1" : "cleanup 0"); }

std::vector<std::string> files_of()
{
  std::vector<std::string> out;
  // get_configuration() is null without a context, so this may be called only after a successful
  // start().
  for (const String &f : breakpad::get_configuration()->files)
    out.push_back(f.str());
  return out;
}

class Binder : public testing::Test
{
protected:
  void SetUp() override { callback_order.clear(); }
  void TearDown() override
  {
    breakpad::shutdown();
    // Reaps the senders that have already ended, so they do not stay as zombies. WNOHANG makes the
    // loop stop at 0 (children still running) or -1 (no children) instead of blocking.
    while (waitpid(-1, nullptr, WNOHANG) > 0)
    {
    }
    // The environment outlives the fixture, so the last record path is removed here.
    unsetenv("BPREPORT_RECORD");
    g_debug_is_in_fatal = 0; // the dumps' filter set it
  }

  // The binder started with its dumps in the test folder and the recorder as its sender.
  void start(const std::function<void(breakpad::Product &, breakpad::Configuration &)> &adjust = nullptr)
  {
    breakpad::Product product(true);
    product.name = "Tests";
    product.version = "9.8.7.6";
    breakpad::Configuration config;
    config.dumpPath = dir.path.c_str();
    config.senderPath = RECORDER_PATH;
    config.logFile = "/var/log/tests.log";
    config.crashTypeCallback = &on_crash_type;
    config.notifyCallback = &on_notify;
    config.cleanupCallback = &on_cleanup;
    // Runs after the defaults above and before the moves below, so a test can override any field.
    if (adjust)
      adjust(product, config);
    breakpad::init(std::move(product), std::move(config));
    // ASSERT_TRUE returns from the function it stands in, so start() has to return void.
    ASSERT_TRUE(breakpad::is_enabled());
  }

  // An explicit dump; the recorder's arguments.
  std::vector<std::string> dumpAndRecord(const breakpad::CrashInfo &info)
  {
    // A new name for each dump (args0, args1 and so on) keeps the arguments of an earlier dump
    // from being read as those of this one.
    const std::string record = dir.path + "/args" + std::to_string(records++);
    // Has to be set before the dump, since a started process gets its environment at launch.
    setenv("BPREPORT_RECORD", record.c_str(), 1);
    breakpad::dump(info);
    return bindertest::recorded_args(record);
  }

  // A fixture object is made for each test and destroyed after TearDown, so the folder object is
  // still there while the binder shuts down.
  TempDir dir;
  int records = 0;
};
} // namespace

TEST_F(Binder, ProductDefaults)
{
  // The build date and time are globals: they are replaced only while the product is constructed
  // and put back before the first check, so a failing check cannot leave them changed.
  const char *date = tamro_exe_build_date, *time_text = tamro_exe_build_time;
  tamro_exe_build_date = "Aug  7 2026";
  tamro_exe_build_time = "13:24:15";
  ArgvScope argv({"prog", "a b", "x", ""});
  const breakpad::Product p(true);
  tamro_exe_build_date = date;
  tamro_exe_build_time = time_text;
  EXPECT_STREQ(p.version.str(), "0.0.0.0");
  EXPECT_STREQ(p.name.str(), "Unknown");
  // Year, month, day and time are joined without blanks or colons: "Aug  7 2026" and "13:24:15"
  // give 2026, Aug, 7 and 132415.
  EXPECT_STREQ(p.buildId.str(), "2026Aug7132415");
  // The startup time is decimal text in seconds since the epoch; five seconds of tolerance cover a
  // slow run.
  EXPECT_NEAR(double(strtoull(p.startupTime.str(), nullptr, 10)), double(::time(nullptr)), 5.0);
  EXPECT_STREQ(p.releaseChannel.str(), "dev");
  EXPECT_TRUE(p.comments.empty());
  ASSERT_EQ(p.commandLine.size(), 4u);
  // Element 0 is the executable's path, not the "prog" the program was supposedly started by.
  EXPECT_EQ(p.commandLine[0].str(), bindertest::exe_path());
  EXPECT_STREQ(p.commandLine[1].str(), "\\\"a b\\\""); // seven characters: \"a b\"
  EXPECT_EQ(p.commandLine[1].length(), 7);
  EXPECT_STREQ(p.commandLine[2].str(), "x");
  EXPECT_STREQ(p.commandLine[3].str(), "");

  // With false no defaults are filled in. configure() skips empty fields, so such a product can
  // carry a change to a single field.
  const breakpad::Product empty(false);
  for (const String *s : {&empty.version, &empty.name, &empty.buildId, &empty.startupTime, &empty.releaseChannel})
    EXPECT_TRUE(s->empty());
  EXPECT_TRUE(empty.commandLine.empty());
}

TEST_F(Binder, ConfigurationDefaults)
{
  // The + 1 keeps the trailing slash, so "bpreport" can be appended directly.
  const std::string exeDir = bindertest::exe_path().substr(0, bindertest::exe_path().rfind('/') + 1);
  {
    ArgvScope argv({"prog"});
    const breakpad::Configuration c;
    EXPECT_EQ(c.silent, tsg_execute_quiet);
    EXPECT_FALSE(c.doubleCrashDump);
    EXPECT_STREQ(c.userAgent.str(), "Breakpad/1.1");
    EXPECT_STREQ(c.dumpPath.str(), get_log_directory());
    EXPECT_STREQ(c.logFile.str(), get_log_filename());
    EXPECT_EQ(c.senderPath.str(), exeDir + "bpreport");
    EXPECT_TRUE(c.systemId.empty());
    EXPECT_EQ(c.userId, 0u);
    EXPECT_STREQ(c.crashType.str(), "Exception");
    EXPECT_STREQ(c.locale.str(), "en-US");
    EXPECT_STREQ(c.d3dDriver.str(), "<Unknown>");
    EXPECT_STREQ(c.gpuVendor.str(), "<Unknown>");
    EXPECT_TRUE(c.urls.empty() && c.files.empty());
  }
  ArgvScope argv({"prog", "-doublecrashdump", "-disable_breakpad"});
  // The constructor reads the global quiet flag, so it is raised only around the construction;
  // c.silent keeps the value seen then.
  const bool quiet = tsg_execute_quiet;
  tsg_execute_quiet = true;
  const breakpad::Configuration c;
  tsg_execute_quiet = quiet;
  EXPECT_TRUE(c.silent);
  EXPECT_TRUE(c.doubleCrashDump);
  // "-disable_breakpad" shows up as an empty sender path.
  EXPECT_TRUE(c.senderPath.empty());
}

TEST_F(Binder, NothingHappensWithoutAContext)
{
  // The first round runs before any context exists, the second after a start and a shutdown, so
  // shutdown must leave the binder as inert as it was at first.
  for (int round = 0; round < 2; round++)
  {
    breakpad::add_file_to_report("/tmp/x");
    breakpad::remove_file_from_report("/tmp/x");
    breakpad::set_user_id(5);
    breakpad::set_locale("de");
    breakpad::set_product_title("t");
    breakpad::set_environment("e");
    breakpad::set_d3d_driver_data("d", "v");
    breakpad::configure(breakpad::Product(true));
    breakpad::dump(breakpad::CrashInfo{});
    EXPECT_FALSE(breakpad::is_enabled());
    EXPECT_EQ(breakpad::get_configuration(), nullptr);
    EXPECT_TRUE(callback_order.empty());
    start();
    breakpad::shutdown();
  }
  // Starting and stopping twice without a dump in between leaves nothing in the dump folder.
  EXPECT_TRUE(dir.files().empty());

  // An empty dump folder installs nothing.
  LogCapture log;
  breakpad::Configuration config;
  config.dumpPath = "";
  breakpad::init(breakpad::Product(true), std::move(config));
  EXPECT_FALSE(breakpad::is_enabled());
  EXPECT_EQ(breakpad::get_configuration(), nullptr);
  EXPECT_EQ(log.count("breakpad: no dump folder is given, crash reporting is not installed"), 1);
}

TEST_F(Binder, SettingsChangeTheRunningContext)
{
  // Both spellings of the option are covered: the value as the next argument, here in quotes that
  // must be stripped, and the value after "=".
  ArgvScope argv({"prog", "-add_file_to_report", "\"/tmp/a b.log\"", "-add_file_to_report=/tmp/c.log"});
  start();
  // A second init while the binder runs trips an assertion. The capture has to exist before that
  // call, and the file list checked below shows that the first context is still in place.
  AssertCapture asserts;
  breakpad::init(breakpad::Product(true), breakpad::Configuration());
  EXPECT_EQ(asserts.last(), "!context && !handler");
  breakpad::Context *c = breakpad::get_configuration();
  EXPECT_EQ(files_of(), (std::vector<std::string>{"/tmp/a b.log", "/tmp/c.log"}));

  // Adding strips a surrounding pair of quotes, keeps a lone quote as it is, ignores empty and
  // null names and does not look for duplicates: two files become five, with "/tmp/c.log" in the
  // list twice.
  breakpad::add_file_to_report("\"/tmp/q.txt\"");
  breakpad::add_file_to_report("\"");
  breakpad::add_file_to_report("");
  breakpad::add_file_to_report(nullptr);
  breakpad::add_file_to_report("/tmp/c.log");
  EXPECT_EQ(files_of(), (std::vector<std::string>{"/tmp/a b.log", "/tmp/c.log", "/tmp/q.txt", "\"", "/tmp/c.log"}));
  // Removal compares the name as given and strips no quotes, so the quoted form matches nothing
  // and all five stay.
  breakpad::remove_file_from_report("\"/tmp/q.txt\"");
  EXPECT_EQ(files_of().size(), 5u);
  breakpad::remove_file_from_report("/tmp/q.txt");
  // One call removes both entries of this name: five files, less q.txt, less two c.log, leave two.
  breakpad::remove_file_from_report("/tmp/c.log");
  EXPECT_EQ(files_of(), (std::vector<std::string>{"/tmp/a b.log", "\""}));

  breakpad::Product renamed(true);
  // An empty field means "leave as it is", so the name stays "Tests" while the version changes.
  renamed.name = "";
  renamed.version = "2.0";
  breakpad::configure(renamed);
  EXPECT_STREQ(c->name.str(), "Tests");
  EXPECT_STREQ(c->version.str(), "2.0");
  breakpad::Product onlyVersion(false);
  onlyVersion.version = "3.0";
  breakpad::configure(onlyVersion);
  EXPECT_STREQ(c->version.str(), "3.0");
  EXPECT_STREQ(c->releaseChannel.str(), "dev");
  EXPECT_STREQ(c->name.str(), "Tests");

  breakpad::set_user_id(77);
  breakpad::set_locale("de-DE");
  breakpad::set_product_title("Title");
  breakpad::set_environment("test");
  breakpad::set_d3d_driver_data("drv", "vnd");
  EXPECT_EQ(c->userId, 77u);
  // The id is also kept as text, in the form the sender's vector needs.
  EXPECT_STREQ(breakpad::user_id, "77");
  EXPECT_STREQ(c->locale.str(), "de-DE");
  EXPECT_STREQ(c->productTitle.str(), "Title");
  EXPECT_STREQ(c->environment.str(), "test");
  EXPECT_STREQ(c->d3dDriver.str(), "drv");
  EXPECT_STREQ(c->gpuVendor.str(), "vnd");
  EXPECT_EQ(breakpad::get_filter_cb(), &breakpad::filter);
  EXPECT_EQ(breakpad::get_upload_cb(), &breakpad::upload);
}

TEST_F(Binder, SenderArgumentVectors)
{
  ArgvScope argv({"prog", "one", "two words"});
  start([](breakpad::Product &, breakpad::Configuration &) {});
  const breakpad::Context &c = *breakpad::get_configuration();
  // The arguments that open each vector, in order. Index 0 is the sender and index 4 the product
  // name, which the second dump below replaces by position.
  const std::vector<std::string> head = {RECORDER_PATH, "--Version", "9.8.7.6", "--ProductName", "Tests", "--D3DDriver",
    "<Unknown>", "--GPUVendor", "<Unknown>", "--BuildID", c.buildId.str(), "--StartupTime", c.startupTime.str(),
    "--ReleaseChannel", "dev"};
  auto with_head = [&head](std::vector<std::string> rest) {
    std::vector<std::string> all = head;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };

  // The descriptor holds the path of the coming dump, so it is read before the dump and again
  // before the next one.
  std::string dumpPath = breakpad::handler->descriptor().path();
  breakpad::CrashInfo plain{};
  EXPECT_EQ(dumpAndRecord(plain),
    with_head({"--Hang", "0", "--lang", "en-US", "--log", "/var/log/tests.log", "--silent", "0", "--dump_path", dumpPath,
      "--useragent", "Breakpad/1.1", "--crashtype", "Exception", "--uid", "0", "--", bindertest::exe_path(), "one",
      "\\\"two words\\\""}));
  // The dump gave no message, so the callback sees the default crash type "Exception" in its
  // place.
  EXPECT_EQ(callback_order, (std::vector<std::string>{"crashtype Exception", "notify 1", "cleanup 1"}));

  // These fields are written straight into the context. The setters called after them build the
  // sender's vector again and so pick them up.
  breakpad::Context &m = *breakpad::get_configuration();
  m.comments = "it broke";
  m.systemId = "sys-1";
  m.urls.push_back(String("https://a.example/"));
  m.urls.push_back(String("https://b.example/"));
  m.silent = true;
  breakpad::set_environment("test");
  breakpad::set_user_id(42);
  breakpad::add_file_to_report("/tmp/f1");
  breakpad::add_file_to_report("/tmp/f2");
  breakpad::CrashInfo hang{};
  hang.type = 1;
  // Changes only the --crashtype argument. The callback's message stays the default one, as the
  // expected order below shows.
  hang.crashTypeText = "Hang";
  hang.productName = "Other";
  callback_order.clear();
  dumpPath = breakpad::handler->descriptor().path();
  // Optional arguments appear only when set and at fixed places: comments after the head,
  // addresses after the dump path, system id and environment before the user id.
  std::vector<std::string> expected = with_head({"--Comments", "it broke", "--Hang", "1", "--lang", "en-US", "--log",
    "/var/log/tests.log", "--silent", "1", "--dump_path", dumpPath, "--url", "https://a.example/", "--url",
    "https://b.example/", "--useragent", "Breakpad/1.1", "--crashtype", "Hang", "--systemid", "sys-1", "--env", "test",
    "--uid", "42", "--file", "/tmp/f1", "--file", "/tmp/f2", "--", bindertest::exe_path(), "one", "\\\"two words\\\""});
  expected[4] = "Other";
  EXPECT_EQ(dumpAndRecord(hang), expected);
  EXPECT_EQ(callback_order, (std::vector<std::string>{"crashtype Exception", "cleanup 1"})); // silent: no notify

  // Only type 1 is a hang; the crash's own texts are gone after the dump.
  breakpad::CrashInfo other{};
  other.type = 2;
  const std::vector<std::string> third = dumpAndRecord(other);
  auto after = [&third](const char *key) {
    auto it = std::find(third.begin(), third.end(), key);
    return it != third.end() && it + 1 != third.end() ? it[1] : std::string("<none>");
  };
  EXPECT_EQ(after("--ProductName"), "Tests");
  EXPECT_EQ(after("--Hang"), "0");
  EXPECT_EQ(after("--crashtype"), "Exception");
}

TEST_F(Binder, LongListsAreCutToTheVector)
{
  std::vector<std::string> args = {"prog"};
  for (int i = 0; i < 30; i++)
    args.push_back("arg" + std::to_string(i));
  ArgvScope argv(args);
  LogCapture log;
  start([](breakpad::Product &, breakpad::Configuration &c) {
    for (int i = 0; i < 100; i++)
      c.files.push_back(String(0, "/tmp/file%d", i));
  });
  // The vector ends with a null pointer, which is not counted.
  int n = 0;
  while (breakpad::uploader_cmd[n])
    n++;
  // 31 fixed entries, 100 file pairs, then "--" and 22 of the 31 command-line elements.
  EXPECT_EQ(n, 254);
  // Indices 0 to 30 are the fixed entries, with the user id's value at 30. File i has its name at
  // 32 + 2 * i, so file 99 is at 230. After "--" at 231 comes the executable at 232 and "arg0" at
  // 233, which puts "arg20" at 253.
  EXPECT_STREQ(breakpad::uploader_cmd[29], "--uid");
  EXPECT_STREQ(breakpad::uploader_cmd[230], "/tmp/file99");
  EXPECT_STREQ(breakpad::uploader_cmd[231], "--");
  EXPECT_STREQ(breakpad::uploader_cmd[253], "arg20");
  EXPECT_EQ(log.count("breakpad: the crash sender's command line is full (254 arguments): 0 upload addresses, 0 files "
                      "and 9 command-line elements left out"),
    1);
  // The setters build the vector again without a line; configure reports what is left out now.
  for (int i = 0; i < 120; i++)
    breakpad::add_file_to_report("/tmp/more");
  EXPECT_EQ(log.count("command line is full"), 1);
  // An empty product changes no field but still rebuilds and logs. Of 220 files 111 fit: 31 + 2 *
  // 111 = 253. Another pair, or "--" with one element, would need 255 entries and the limit is
  // 254, so 109 files and all 31 elements are left out.
  breakpad::configure(breakpad::Product(false));
  EXPECT_EQ(log.count("breakpad: the crash sender's command line is full (253 arguments): 0 upload addresses, 109 "
                      "files and 31 command-line elements left out"),
    1);
  n = 0;
  while (breakpad::uploader_cmd[n])
    n++;
  EXPECT_EQ(n, 253);
  // The fixed entries come before the lists, so a long list cannot push them out.
  EXPECT_STREQ(breakpad::uploader_cmd[29], "--uid");
}

TEST_F(Binder, ExplicitDumpsCarryTheMessageAsAssertion)
{
  start([](breakpad::Product &, breakpad::Configuration &c) { c.senderPath = ""; });
  struct Row
  {
    const char *message, *file;
    int line;
    bool record;
    const char *expression;
  };
  // The folder is cut only from a path that ends at the first comma, with either kind of slash. A
  // message without a comma, a slash after the comma and a slash as the very first character are
  // left alone. A file without a message still makes a record, with an empty expression; neither
  // of them makes none.
  for (Row r : {Row{"src/app/main.cpp,12: bad state", "main.cpp", 12, true, "main.cpp,12: bad state"},
         Row{"dir\\file.cpp,3: y", nullptr, 3, true, "file.cpp,3: y"}, Row{"no comma/here", nullptr, 0, true, "no comma/here"},
         Row{"a,b/c", nullptr, 0, true, "a,b/c"}, Row{"/main.cpp,1: x", nullptr, 0, true, "/main.cpp,1: x"},
         Row{nullptr, "f.cpp", 7, true, ""}, Row{nullptr, nullptr, 0, false, ""}})
  {
    SCOPED_TRACE(r.message ? r.message : "(null)");
    callback_order.clear();
    const std::string path = breakpad::handler->descriptor().path();
    breakpad::CrashInfo info{};
    info.message = r.message;
    info.file = r.file;
    info.line = r.line;
    // Cleared for each row, so the check after the dump proves that this dump set it.
    g_debug_is_in_fatal = 0;
    breakpad::dump(info);
    EXPECT_EQ(g_debug_is_in_fatal, 1);
    // No sender: the callbacks run all the same.
    EXPECT_EQ(callback_order, (std::vector<std::string>{std::string("crashtype ") + (r.message ? r.message : "Exception"),
                                "notify 1", "cleanup 1"}));
    crashdump::MinidumpContents d;
    std::string error;
    ASSERT_TRUE(crashdump::read_minidump(path.c_str(), d, error)) << error;
    // An explicit dump has no signal behind it.
    EXPECT_EQ(d.signal, 0u);
    EXPECT_EQ(d.hasAssertion, r.record);
    EXPECT_EQ(d.expression, r.expression);
    EXPECT_EQ(d.file, r.file ? r.file : "");
    EXPECT_EQ(d.line, uint32_t(r.line));
  }
}
