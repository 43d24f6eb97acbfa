// The configuration text format, includes in a real folder tree, and the lists the analyzer takes from it.
#include <gtest/gtest.h>
#include <static_analyzer/config.h>
#include <static_analyzer/key_value_file.h>
#include <sravodiz.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// The printer callback gets the message and nothing else, so what it collects has to live in a
// global. Whoever starts a load clears it first, or messages of an earlier load would be counted
// again.
Lines g_messages;
// push_back builds a std::string from the pointer, so the text is kept even if the caller reuses
// its buffer.
void collect(const char *message) { g_messages.push_back(message); }

// Entries and messages are recorded even when ok is false, because a failed load still keeps the
// lines it could read and the tests check exactly which.
struct Loaded
{
  bool ok;
  Lines entries; // "key=value"
  Lines messages;
};

// Keeps file order and repeated keys, both of which matter to the readers of the entries. The
// joined text is not escaped: key `key` with value `a = b` becomes `key=a = b`.
Lines entries_of(const KeyValueFile &f)
{
  Lines out;
  for (const KeyValueFile::StringKeyValue &e : f.entries)
    out.push_back(e.key + "=" + e.value);
  return out;
}

// A new KeyValueFile and an emptied message list make each call independent. The load runs before
// the return statement because entries and messages are filled by it. The default name is the one
// the expected messages quote.
Loaded load_text(const char *text, const char *name = "test.cfg")
{
  g_messages.clear();
  KeyValueFile f;
  f.errorPrinter = &collect;
  const bool ok = f.loadFromString(text, name);
  return {ok, entries_of(f), g_messages};
}

// Unlike load_text, the file's own path is the starting point for its includes, so this is the
// helper for the include tests.
Loaded load_file(const std::string &path)
{
  g_messages.clear();
  KeyValueFile f;
  f.errorPrinter = &collect;
  const bool ok = f.loadFromFile(path.c_str());
  return {ok, entries_of(f), g_messages};
}

// Messages end with a newline and quote the file name, so this fits only text loaded under
// load_text's default name.
std::string expected_eq(int line) { return "ERROR: Expected '=' at file 'test.cfg' line " + std::to_string(line) + "\n"; }

TEST(KeyValueText, LinesGiveEntriesMessagesAndResult)
{
  const std::string nextLine =
    "ERROR: The next line after the line concatenation symbol '\\' must be started with space. At file 'test.cfg' line 2\n";
  // Each row is a whole text with all it should give. Joining keeps the blanks on both sides: in
  // `one \` followed by `   two`, one space before and three after make four. A semicolon starts a
  // comment at the start of a line or after a blank, so `a;b` stays whole. A bad line fails the
  // load, but later lines are still read.
  const struct
  {
    std::string text;
    Loaded expected;
  } cases[] = {
    {"key = value", {true, {"key=value"}, {}}},
    {"key=value", {true, {"key=value"}, {}}},
    {"  key   =   a b  ", {true, {"key=a b"}, {}}},
    {"key = a ; note", {true, {"key=a"}, {}}},
    {"key = a;b", {true, {"key=a;b"}, {}}},
    {"; whole line\n   ; indented", {true, {}, {}}},
    {";first byte", {true, {}, {}}},
    {"x;y = 1", {true, {"x;y=1"}, {}}},
    {"key junk = v", {true, {"key=v"}, {}}},
    {"key = a = b", {true, {"key=a = b"}, {}}},
    {"key", {false, {}, {expected_eq(1)}}},
    {"key =", {false, {}, {"ERROR: Expected value after '=' at file 'test.cfg' line 1\n"}}},
    {"= v", {false, {}, {expected_eq(1)}}},
    {"include", {false, {}, {expected_eq(1)}}},
    {"key = a\nkey = b", {true, {"key=a", "key=b"}, {}}},
    {"a = 1\nbad\nb = 2\nc =\n", {false, {"a=1", "b=2"},
                                   {expected_eq(2), "ERROR: Expected value after '=' at file 'test.cfg' line 4\n"}}},
    {"key = one \\\n   two", {true, {"key=one    two"}, {}}},
    {"key = a\\b", {true, {"key=a\\b"}, {}}},
    {"key = a \\ ; note\n  b", {true, {"key=a   b"}, {}}},
    {"key = a \\ \r\n  b", {true, {"key=a   b"}, {}}},
    {"key = one \\\ntwo", {true, {"key=one two"}, {nextLine}}},
    {"key = one \\\n;two\nk = v", {true, {"key=one", "k=v"}, {}}}, // the next line starts a comment
    {"key = a\\", {true, {"key=a\\"}, {}}},                          // a backslash as the very last byte
    {"key = v\\\n", {true, {"key=v"}, {}}},
    // Inside a comment the comment goes on; the next line's first byte is judged as after any continuation.
    {"; note \\\nkey = 1\nk = 2", {true, {"k=2"},
                                      {"ERROR: Line concatenation inside comment. At file 'test.cfg' line 1\n", nextLine}}},
    {"; note \\\n key = 1\nk = 2", {true, {"k=2"},
                                       {"ERROR: Line concatenation inside comment. At file 'test.cfg' line 1\n"}}},
    {"key = a\tb", {true, {"key=ab"}, {}}},
    {"key = a\xC3\xA9z", {true, {"key=az"}, {}}},
    {"ke\x80y = 1", {true, {"ke=1"}, {}}},
    {"\xEF\xBB\xBF", {true, {}, {}}},
    {"\xEF\xBB\xBF; comment\nk = 1", {true, {"k=1"}, {}}},
    {"", {true, {}, {}}},
    {"a = 1\rb = 2\rc\r", {false, {"a=1", "b=2"}, {expected_eq(1)}}}, // a carriage return starts no line
    {"a = 1\r\nb\r\n", {false, {"a=1"}, {expected_eq(2)}}},
  };
  // The rows share nothing, since load_text starts afresh each time, so they can be reordered or
  // extended freely.
  for (const auto &c : cases)
  {
    const Loaded got = load_text(c.text.c_str());
    // PrintToString shows control characters and high bytes as escapes, which keeps a failing row
    // recognisable.
    EXPECT_EQ(got.ok, c.expected.ok) << testing::PrintToString(c.text);
    EXPECT_EQ(got.entries, c.expected.entries) << testing::PrintToString(c.text);
    EXPECT_EQ(got.messages, c.expected.messages) << testing::PrintToString(c.text);
  }
}

TEST(KeyValueText, NullTextNullPathAndIncludeWithoutName)
{
  // No printer is set on this object, so both null cases also run without anywhere to send a
  // message.
  KeyValueFile f;
  EXPECT_FALSE(f.loadFromString(nullptr, "x.cfg"));
  EXPECT_FALSE(f.loadFromFile(nullptr));
  // An include is looked up relative to the file that holds it, so an empty name leaves nothing to
  // start from. The entry read before that line survives.
  const Loaded unnamed = load_text("a = 1\ninclude other.cfg\n", "");
  EXPECT_FALSE(unnamed.ok);
  EXPECT_EQ(unnamed.entries, Lines{"a=1"});
  EXPECT_EQ(unnamed.messages,
    Lines{"ERROR: File name must be passed to loadFromString() when you are using 'include'. At file '' line 2\n"});
  // Without a printer the messages go nowhere and the outcome is the same.
  KeyValueFile quiet;
  EXPECT_FALSE(quiet.loadFromString("key", "q.cfg"));
}

// One key may stand on several lines, and the list is the words of all of them joined in file
// order.
TEST(KeyValueText, ValuesListSplitsWordsOfEveryMatchingEntry)
{
  KeyValueFile f;
  ASSERT_TRUE(f.loadFromString("k = a b\nother = x\nk = c\nK = d\n", "v.cfg"));
  EXPECT_EQ(f.getValuesList("k"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(f.getValuesList("missing"), Lines{});
  // The entry is added by hand because text loading drops tabs and bytes above 0x7F, as the `a\tb`
  // row above shows, and such separators would never reach the splitter.
  f.entries.push_back({"w", "p\tq\x01r\x90s"}); // every byte outside 0x21..0x7F separates
  EXPECT_EQ(f.getValuesList("w"), (Lines{"p", "q", "r", "s"}));
}

// Each test gets its own folder tree, so files written by one cannot satisfy an include in
// another.
class KeyValueIncludes : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/kvinclude_XXXXXX";
    root = mkdtemp(tmpl);
    // mkdir creates one level at a time, so `conf` has to come before `conf/sub`. The inner folder
    // exists to be named by an include that cannot be opened as a file.
    mkdir((root + "/conf").c_str(), 0700);
    mkdir((root + "/conf/sub").c_str(), 0700);
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string write(const std::string &name, const std::string &text)
  {
    // The stream is a temporary, destroyed at the end of the statement that writes it, so the text
    // is flushed and closed before the returned path is loaded. Writing to an existing name
    // replaces its content.
    const std::string path = root + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string root;
};

TEST_F(KeyValueIncludes, IncludedEntriesStandInPlaceOfTheLine)
{
  write("conf/part.cfg", "p = 1\n");
  // Four spellings with one meaning. Even `/part.cfg` is taken from the including file's folder
  // and not from the file system root.
  for (const char *line : {"include part.cfg", "include = part.cfg", "include=part.cfg", "include /part.cfg"})
  {
    const std::string main = write("conf/main.cfg", std::string("a = 0\n") + line + "\nb = 2\n");
    const Loaded got = load_file(main);
    EXPECT_TRUE(got.ok) << line;
    // The order is the point: p=1 must sit between a=0 and b=2, at the include's place, and not at
    // the end.
    EXPECT_EQ(got.entries, (Lines{"a=0", "p=1", "b=2"})) << line;
    EXPECT_EQ(got.messages, Lines{}) << line;
  }
}

TEST_F(KeyValueIncludes, FailingIncludesKeepTheirOwnFileButGiveNothing)
{
  // The good entry before the broken line matters: s=1 is read, then discarded with the rest of
  // the file when the include fails.
  write("conf/bad.cfg", "s = 1\nbroken\n");
  // An empty name resolves to the folder itself, which is why its message ends in `conf/`. For
  // bad.cfg the message names the included file and its line, not the line of the include.
  const struct
  {
    const char *line;
    std::vector<std::string> messages; // with ROOT standing for the folder
  } cases[] = {
    {"include missing.cfg", {"ERROR: Cannot open file 'ROOT/conf/missing.cfg'\n"}},
    {"include sub", {"ERROR: Cannot open file 'ROOT/conf/sub'\n"}},
    {"include =", {"ERROR: Cannot open file 'ROOT/conf/'\n"}},
    {"include bad.cfg", {"ERROR: Expected '=' at file 'ROOT/conf/bad.cfg' line 2\n"}},
  };
  for (const auto &c : cases)
  {
    const Loaded got = load_file(write("conf/main.cfg", std::string("a = 0\n") + c.line + "\nb = 2\n"));
    EXPECT_FALSE(got.ok) << c.line;
    // Reading goes on after the failed include, so b=2 is present even though the load as a whole
    // returns false.
    EXPECT_EQ(got.entries, (Lines{"a=0", "b=2"})) << c.line;
    Lines expected;
    // The loop variable is a copy because replace changes it in place. Every message must contain
    // ROOT, since replace throws when find reports no match.
    for (std::string m : c.messages)
      expected.push_back(m.replace(m.find("ROOT"), 4, root));
    EXPECT_EQ(got.messages, expected) << c.line;
  }
  const Loaded folder = load_file(root + "/conf");
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.messages, Lines{"ERROR: Cannot open file '" + root + "/conf'\n"});
}

TEST_F(KeyValueIncludes, DepthSixteenLoadsAndOneMoreFails)
{
  // f0 includes f1 ... up to fN; each holds one entry of its own.
  auto chain = [&](int last) {
    // Only the last file lacks an include, so chain(last) writes last + 1 files. A second, longer
    // call rewrites the former last file and gives it an include.
    for (int i = 0; i <= last; ++i)
      write("conf/f" + std::to_string(i) + ".cfg",
        "k" + std::to_string(i) + " = v\n" + (i < last ? "include f" + std::to_string(i + 1) + ".cfg\n" : ""));
    return load_file(root + "/conf/f0.cfg");
  };
  // Files f0 to f16 make 17 entries through 16 nested includes, the deepest nesting accepted.
  const Loaded deepest = chain(16);
  EXPECT_TRUE(deepest.ok);
  EXPECT_EQ(deepest.entries.size(), 17u);
  // The refusal of f17 makes f16 fail, then f15, and so on up to f1. Each failed include gives
  // nothing, so of the 17 files that were read only f0's own entry is left.
  const Loaded tooDeep = chain(17);
  EXPECT_FALSE(tooDeep.ok);
  EXPECT_EQ(tooDeep.entries, Lines{"k0=v"});
  EXPECT_EQ(tooDeep.messages, Lines{"ERROR: Maximum include depth exceeded on file 'f17.cfg'\n"});
}

TEST_F(KeyValueIncludes, SelfIncludeStopsAtTheDepthLimit)
{
  // The entries on both sides of the include show that the outermost copy keeps its lines before
  // and after the failure.
  const std::string self = write("conf/self.cfg", "a = 1\ninclude self.cfg\nb = 2\n");
  const Loaded got = load_file(self);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.entries, (Lines{"a=1", "b=2"})); // no entry of a nested copy
  // Many nested copies fail, but only the refusal itself prints: the outer levels pass the failure
  // up without a message of their own.
  EXPECT_EQ(got.messages, Lines{"ERROR: Maximum include depth exceeded on file 'self.cfg'\n"});
}

// The process-wide lists, reset to their defaults around each test.
class AnalyzerConfig : public ::testing::Test
{
protected:
  void SetUp() override { sq_resetanalyzerconfig(); }
  // The reset does not touch the missing-modules switch, so it is cleared separately. Otherwise a
  // test that turns it on would change the reports of later tests in the same process.
  void TearDown() override
  {
    sq_resetanalyzerconfig();
    SQCompilation::do_report_missing_modules = false;
  }
  // Parsing must succeed here; the return value speaks only for applying the entries. Applying
  // also reports through the file's printer, so g_messages holds the messages of both steps.
  static bool apply(const char *text)
  {
    g_messages.clear();
    KeyValueFile f;
    f.errorPrinter = &collect;
    EXPECT_TRUE(f.loadFromString(text, "test.cfg"));
    return sq_loadanalyzerconfigblk(f) == SQTrue;
  }
};

TEST_F(AnalyzerConfig, ResetGivesTheBuiltInLists)
{
  using namespace SQCompilation;
  // Size, first and last name stand for a whole list. A change to a built-in list that touches any
  // of these must be repeated here.
  const struct
  {
    const AnalyzerNameList *list;
    size_t size;
    const char *first, *last;
  } lists[] = {
    {&format_function_name, 7, "prn", "assert"},
    {&function_can_return_string, 10, "subst", "replace"},
    {&function_should_return_bool_prefix, 18, "has", "endswith"},
    {&function_should_return_something_prefix, 2, "get", "Get"},
    {&function_result_must_be_utilized, 12, "__merge", "toupper"},
    {&function_can_return_null, 4, "indexof", "require_optional"},
    {&function_takes_boolean_lambda, 3, "findvalue", "filter"},
    {&function_ignores_callback_result, 2, "each", "mutate"},
    {&function_requires_result_from_callback, 8, "filter", "modify"},
    {&function_forbidden_parent_dir, 2, "require", "require_optional"},
    {&function_modifies_object, 12, "extend", "remove"},
    {&function_must_be_called_from_root, 1, "keepref", "keepref"},
  };
  for (const auto &l : lists)
  {
    // Stops the test on a wrong size, so front() and back() are never called on an empty list.
    ASSERT_EQ(l.list->size(), l.size) << l.first;
    EXPECT_EQ(l.list->front(), l.first);
    EXPECT_EQ(l.list->back(), l.last);
  }
  EXPECT_TRUE(function_forbidden.empty());
  // Set to true just before the reset, because a value of false could not tell a switch left alone
  // from one that was cleared.
  do_report_missing_modules = true;
  sq_resetanalyzerconfig();
  EXPECT_TRUE(do_report_missing_modules) << "the reset leaves the switch alone";
}

TEST_F(AnalyzerConfig, WordsAreAppendedAndNeverDeduplicated)
{
  using namespace SQCompilation;
  // The unknown key neither fails the call nor prints a message.
  ASSERT_TRUE(apply("forbidden_function = dofile loadfile\nunknown_key = x"));
  EXPECT_EQ(function_forbidden, (AnalyzerNameList{"dofile", "loadfile"}));
  // Applying the same two words again gives 2 + 2 = 4 names, so loading a configuration twice
  // without a reset doubles its additions.
  ASSERT_TRUE(apply("forbidden_function = dofile loadfile"));
  EXPECT_EQ(function_forbidden.size(), 4u);
  // Lines for one key are split by a line for another, yet a, b and c arrive in file order behind
  // the four built-in names.
  ASSERT_TRUE(apply("function_can_return_null = a\nfunction_modifies_object = m\nfunction_can_return_null = b c"));
  EXPECT_EQ(function_can_return_null, (AnalyzerNameList{"indexof", "findindex", "findvalue", "require_optional", "a",
                                        "b", "c"}));
  EXPECT_EQ(function_modifies_object.back(), "m");
  EXPECT_EQ(g_messages, Lines{});
  // The lists without a key of their own keep their content.
  ASSERT_TRUE(apply("format_function_name = mine\nfunction_takes_boolean_lambda = mine"));
  EXPECT_EQ(format_function_name.size(), 7u);
  EXPECT_EQ(function_takes_boolean_lambda.size(), 3u);
}

TEST_F(AnalyzerConfig, ReportMissingModulesSwitch)
{
  using SQCompilation::do_report_missing_modules;
  const std::string invalid = "ERROR: Invalid boolean value, expected yes,true,1 or no,false,0, at file 'test.cfg', "
                              "key 'report_missing_modules'\n";
  // Only the lower-case words and the digits count, so `TRUE` is invalid. With the key given
  // twice, the first value decides. A text without the key turns the switch off.
  const struct
  {
    const char *text;
    bool on;
    Lines messages;
  } cases[] = {
    {"report_missing_modules = 1", true, {}},
    {"report_missing_modules = yes", true, {}},
    {"report_missing_modules = true", true, {}},
    {"report_missing_modules = no", false, {}},
    {"report_missing_modules = 0", false, {}},
    {"report_missing_modules = false", false, {}},
    {"report_missing_modules = TRUE", false, {invalid}},
    {"report_missing_modules = maybe\nforbidden_function = f", false, {invalid}},
    {"report_missing_modules = 1\nreport_missing_modules = 0", true, {}},
    {"other = 1", false, {}},
  };
  for (const auto &c : cases)
  {
    // Starts from the opposite of the expected value, so each row must really set the switch. For
    // `other = 1` it begins true and has to end false.
    do_report_missing_modules = !c.on;
    EXPECT_TRUE(apply(c.text));
    EXPECT_EQ(do_report_missing_modules, c.on) << c.text;
    EXPECT_EQ(g_messages, c.messages) << c.text;
  }
  // f comes from the `maybe` row; no later row adds a forbidden function, so it is still the last
  // name.
  EXPECT_EQ(SQCompilation::function_forbidden.back(), "f") << "a bad switch value still applies the lists";

  KeyValueFile built; // a file built otherwise may hold an empty value
  built.fileName = "built.cfg";
  built.errorPrinter = &collect;
  built.entries.push_back({"report_missing_modules", ""});
  // Cleared by hand because this part does not go through apply.
  g_messages.clear();
  do_report_missing_modules = true;
  // An empty value is reported and turns the switch off, but the call still counts as successful,
  // as with an invalid word.
  EXPECT_EQ(sq_loadanalyzerconfigblk(built), SQTrue);
  EXPECT_FALSE(do_report_missing_modules);
  EXPECT_EQ(g_messages, Lines{"ERROR: Value is empty, at file 'built.cfg', key 'report_missing_modules'\n"});
}

TEST_F(AnalyzerConfig, LoadingByPathAppliesNothingOnFailure)
{
  char tmpl[] = "/tmp/kvconfig_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // bad.cfg holds a valid forbidden_function line before the broken one, so a loader that applied
  // entries as it read them would leave `loadfile` in the list.
  const std::string good = dir + "/good.cfg", bad = dir + "/bad.cfg";
  std::ofstream(good) << "forbidden_function = dofile\n";
  std::ofstream(bad) << "forbidden_function = loadfile\nbroken\n";
  EXPECT_EQ(sq_loadanalyzerconfig(bad.c_str()), SQFalse);
  EXPECT_TRUE(SQCompilation::function_forbidden.empty());
  EXPECT_EQ(sq_loadanalyzerconfig((dir + "/missing.cfg").c_str()), SQFalse);
  EXPECT_EQ(sq_loadanalyzerconfig(nullptr), SQFalse);
  EXPECT_EQ(sq_loadanalyzerconfig(good.c_str()), SQTrue);
  // The exact comparison also covers the three failed calls before it: had any of them added a
  // name, the list would hold more than `dofile`.
  EXPECT_EQ(SQCompilation::function_forbidden, SQCompilation::AnalyzerNameList{"dofile"});
  std::system(("rm -rf '" + dir + "'").c_str());
}
} // namespace
