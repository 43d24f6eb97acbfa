/*
 * Feeds ZvConfig with text, files and argument lists and compares what it then holds with a
 * one-line rendering made by flat(). The table tests hand rows of ParseCase to check_parses, which
 * parses each row into a new object and compares either the content or the error text. The file
 * tests write small configurations into a temporary folder and load them, so that includes are
 * resolved against real paths. The command line tests run three argument styles over arrays, and
 * flat() shows which words became keys and which became values.
 */
#include "zv_testUtil.h"
#include "zv_valueUtil.h"
#include <zovix2/zv_config.h>

using namespace std::string_literals;

namespace
{
zv::bytes B(const zv::string &s) { return zv::bytes(s.begin(), s.end()); }

// Every key and value of a configuration on one line: "k=v1|v2;...", sections as "[name]k=v;".
zv::string flat(const ZvConfigSection &s)
{
  // A key with the values 1 and 2 comes out as "a=1|2;". The values come in the container's order,
  // not in the order of the text, which is why the expected strings are sorted.
  zv::string out;
  for (const auto &kv : s.values)
  {
    out += kv.first + "=";
    bool first = true;
    for (const zv::string &v : kv.second)
    {
      out += (first ? "" : "|") + v;
      first = false;
    }
    out += ";";
  }
  return out;
}
zv::string flat(const ZvConfig &c)
{
  // The cast picks the overload for a section, which renders the global keys. Without it the call
  // would choose this same function again and never end.
  zv::string out = flat(static_cast<const ZvConfigSection &>(c));
  for (const auto &kv : c.sections)
    out += "[" + kv.first + "]" + flat(kv.second);
  return out;
}

// One row of a table. The meaning of result depends on ok, so a row that changes from success to
// failure needs a new result too.
struct ParseCase
{
  zv::string text;
  bool ok;
  zv::string result; // flat() afterwards, or the error when the parse fails
};

void check_parses(const ParseCase *cases, size_t count)
{
  for (size_t k = 0; k < count; ++k)
  {
    const ParseCase &c = cases[k];
    // A new object for each row keeps the keys and the lastError of one row out of the next.
    ZvConfig cfg;
    EXPECT_EQ(cfg.parse(B(c.text), true), c.ok) << c.text;
    // For a failing row only the error is compared; keys read before the error are not looked at.
    EXPECT_EQ(c.ok ? flat(cfg) : cfg.lastError, c.result) << c.text;
  }
}
} // namespace

TEST(ZvConfig, TextFormat)
{
  // The errors carry the parser's state, and the rows show which is which: 1 before a key, 2
  // inside it, 3 between the key and '=', 6 after '[', 7 once a section name has begun.
  // Renumbering the states breaks these rows. A repeated key collects its values and drops
  // duplicates, so 1, 2, 1 gives "a=1|2". Blanks after '=' are skipped even across a line end, so
  // "k=" followed by "next=line" gives k the value "next=line". In the "k[b]" row the body of [a]
  // ends at '[', which leaves a lone "k" and so an end in state 2.
  const ParseCase cases[] = {
    {"", true, ""},
    {"a=1\na=2\r\na = 1\n", true, "a=1|2;"},
    {"  key_1,x-y =  value with blanks \t \n", true, "key_1,x-y=value with blanks;"},
    {"v=a;b # c\n", true, "v=a;b # c;"},
    {"# comment\n; other\n  #indented\nk=v", true, "k=v;"},
    {"k=", true, "k=;"},
    {"k=\nnext=line\n", true, "k=next=line;"},
    {"k\n=\n\nv\n", true, "k=v;"},
    {"k\nother=1\n", false, "Unexpected character o in state 3"},
    {"k", false, "Unexpected EOF in state 2"},
    {"k ", false, "Unexpected EOF in state 3"},
    {"=v", false, "Unexpected character = in state 1"},
    {"k*=1", false, "Unexpected character * in state 2"},
    {"a=1[x]\n", true, "a=1[x];"}, // before the first header '[' is ordinary
    {"[ sec ]\nk=v\n[sec]\nk=w", true, "[sec]k=v|w;"},
    {"[s.1-a_b]k=v", true, "[s.1-a_b]k=v;"},
    {"g=1\n[a]\nx=1[b]y=2\n", true, "g=1;[a]x=1;[b]y=2;"}, // a body ends at the next '['
    {"[a]\n# [not a header\nk=v", true, "[a]k=v;"},
    {"[a b]", false, "Unexpected character b in state 7"},
    {"[]", false, "Unexpected character ] in state 6"},
    {"[a", false, "Unexpected EOF in state 7"},
    {"[", false, "Unexpected EOF in state 6"},
    {"[a]\nk[b]", false, "Unexpected EOF in state 2"},
    {"k=v\0w\0\n"s, true, "k=v\0w;"s}, // NUL bytes end nothing; trailing ones are cut
  };
  check_parses(cases, std::size(cases));
}

TEST(ZvConfig, Conditionals)
{
  // A name counts as defined when the section being parsed already has a key of that name. Only
  // the first branch that holds is taken: with B=1 the chain gives x=2, although the second #elif
  // B holds as well. Directives in a branch that is not taken do nothing, so the #undef b under
  // #ifdef X leaves b in place.
  const ParseCase cases[] = {
    {"#ifdef A\nx=1\n#else\nx=2\n#endif\n", true, "x=2;"},
    {"A=1\n#ifdef A\nx=1\n#else\nx=2\n#endif\n", true, "A=1;x=1;"},
    {"#ifndef A\nx=1\n#endif", true, "x=1;"},
    {"B=1\n#ifdef A\nx=1\n#elif B\nx=2\n#elif B\nx=3\n#else\nx=4\n#endif\n", true, "B=1;x=2;"},
    {"a=1\n#undef a\nb=1\n#ifdef X\n#undef b\n#endif\n", true, "b=1;"},
    {"#ifdef\nx=1\n", true, "x=1;"}, // without a name: a plain comment
    {"#ifdef A\nx=1\n", false, "Closing #endif lost"},
    {"#ifdef A\n#ifdef B\n#endif\n#endif\n", false, "Unexpected #ifdef before closing #endif"},
    {"#ifdef A\n#ifndef B\n", false, "Unexpected #ifndef before closing #endif"},
    {"#elif A\n", false, "Unexpected #elif"},
    {"#else", false, "Unexpected #else"},
    {"#endif\n", false, "Unexpected #endif"},
    {"#ifdef A\n[s]\nk=v\n", false, "Closing #endif lost"}, // a block cannot reach across a header
    {"#ifdef A\n[s]\n#endif\n", false, "Unexpected #endif"},
    {"[s]\nk=1\n#ifdef k\nm=1\n#endif\n#ifdef g\nn=1\n#endif", true, "[s]k=1;m=1;"}, // names of this section
  };
  check_parses(cases, std::size(cases));
}

TEST(ZvConfig, Getters)
{
  ZvConfig cfg;
  ASSERT_TRUE(cfg.parse(B("n=42abc\nneg= -7\nb1=YES\nb2=On\nb3=true\nb4=1\nb5=2\nm=b\nm=a\n[x]\nk=v\n"), true));
  EXPECT_EQ(cfg.getInt("n"), 42);
  EXPECT_EQ(cfg.getInt("neg"), -7);
  // The default is for a missing key. Here m exists and its first value, "a", has no leading
  // digits, so the result is 0 and not 5.
  EXPECT_EQ(cfg.getInt("m", 5), 0);
  EXPECT_EQ(cfg.getInt("missing", 5), 5);
  for (const char *k : {"b1", "b2", "b3", "b4"})
    EXPECT_TRUE(cfg.getBool(k)) << k;
  // A value that is none of the accepted words is false even when the default is true.
  EXPECT_FALSE(cfg.getBool("b5", true));
  EXPECT_TRUE(cfg.getBool("missing", true));
  EXPECT_EQ(cfg.getStr("m"), "a");
  EXPECT_EQ(cfg.getStr("missing"), "");
  // The addresses are compared: a missing key yields a reference to the shared static string, not
  // a new empty one. The same holds for the empty set and the empty section below.
  EXPECT_EQ(&cfg.getStr("missing"), &ZvConfigSection::nilString);
  EXPECT_EQ(cfg.getStr("missing", "d"), "d");
  EXPECT_EQ(cfg.getStrSet("m"), (zv::string_set{"a", "b"}));
  EXPECT_EQ(&cfg.getStrSet("missing"), &ZvConfigSection::nilStringSet);
  EXPECT_EQ(cfg.getSection("x").getStr("k"), "v");
  EXPECT_EQ(&cfg.getSection("y"), &ZvConfig::nilSection);
  EXPECT_EQ(cfg.getSectionNames(), zv::string_set{"x"});
  // n, neg, b1 to b5 and m make eight; m counts once although it has two values.
  EXPECT_EQ(cfg.getKeys().size(), 8u);
  ZvConfig empty;
  ASSERT_TRUE(empty.parse(B("e="), true));
  // An empty value is still a value, so the set holds one empty string. The number and boolean
  // getters, however, fall back to their default for it.
  EXPECT_EQ(empty.getStrSet("e"), zv::string_set{""});
  EXPECT_TRUE(empty.getBool("e", true));
  EXPECT_EQ(empty.getInt("e", 5), 5);

  LogCapture log;
  LogCapture::clear();
  cfg.dumpDebug();
  zv::vector<zv::string> lines = log_lines();
  // Eight global keys with m printed twice make nine lines, then the header [x] and its one key
  // make eleven. Keys are printed in sorted order, which fixes the indexes below.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "b1 = YES");
  EXPECT_EQ(lines[5], "m = a");
  EXPECT_EQ(lines[6], "m = b");
  EXPECT_EQ(lines[9], "[x]");
  EXPECT_EQ(lines[10], "k = v");

  // Parsing again with clearing replaces the global keys and keeps the sections.
  ASSERT_TRUE(cfg.parse(B("z=1"), true));
  EXPECT_EQ(flat(cfg), "z=1;[x]k=v;");
  // Without clearing, the new key joins the ones already there.
  ASSERT_TRUE(cfg.parse(B("y=1"), false));
  EXPECT_EQ(flat(cfg), "y=1;z=1;[x]k=v;");
  cfg.clear();
  EXPECT_EQ(flat(cfg), "");
}

class ZvConfigFiles : public TempDirTest
{
};

TEST_F(ZvConfigFiles, LoadWithIncludesAndDefines)
{
  mkdirs("sub");
  // The same file is included once among the global keys and once inside [s], with a bare and a
  // quoted name.
  write("main.cfg", "top=1\n#include sub/inc.cfg\n[s]\n#include \"sub/inc.cfg\"\n#ifdef FAST\nfast=1\n#endif\n");
  write("sub/inc.cfg", "inc=1\n#include 'deeper.cfg'\n[fromInc]\nq=1\n");
  write("sub/deeper.cfg", "deep=1\n");
  ZvConfig cfg;
  cfg.lastError = "earlier";
  ASSERT_TRUE(cfg.load(ZvPath(path("main.cfg"))));
  // Included keys land in the section that holds the #include, so deep and inc appear both
  // globally and in [s]. The name deeper.cfg is resolved from the folder of sub/inc.cfg, not from
  // that of main.cfg.
  EXPECT_EQ(flat(cfg), "deep=1;inc=1;top=1;[fromInc]q=1;[s]deep=1;inc=1;");
  EXPECT_EQ(cfg.lastError, "earlier"); // a success leaves it

  ASSERT_TRUE(cfg.load(ZvPath(path("main.cfg")), zv::string_set{"FAST"}));
  EXPECT_EQ(cfg.getStr("FAST"), "1");
  EXPECT_FALSE(cfg.getSection("s").getBool("fast")); // defines are global keys: the section does not see them
  write("flags.cfg", "#ifdef FAST\nfast=1\n#endif\n");
  ASSERT_TRUE(cfg.load(ZvPath(path("flags.cfg")), zv::string_set{"FAST"}));
  EXPECT_EQ(cfg.getStr("fast"), "1");
  EXPECT_EQ(cfg.getStr("FAST"), "1");

  EXPECT_FALSE(cfg.load(ZvPath(path("missing.cfg")), zv::string_set{"D"}));
  EXPECT_EQ(cfg.lastError, "Couldn't read file " + path("missing.cfg"));
  EXPECT_EQ(cfg.getStr("D"), "1"); // the defines stay
}

TEST_F(ZvConfigFiles, IncludeErrors)
{
  // One blank ends the directive; the second one leaves the file name empty.
  write("blank.cfg", "#include  name.cfg\n");
  write("missing.cfg", "#include nothing.cfg\n");
  write("broken.cfg", "#include bad.cfg\n");
  write("bad.cfg", "x\ny=1\n");
  write("self.cfg", "a=1\n#include self.cfg\n");
  write("ping.cfg", "#include pong.cfg\n");
  write("pong.cfg", "#include ping.cfg\n");
  // An include in a branch that is not taken is never opened, so the missing file does no harm.
  write("skipped.cfg", "#ifdef NOPE\n#include nothing.cfg\n#endif\nok=1\n");
  ZvConfig cfg;
  EXPECT_FALSE(cfg.load(ZvPath(path("blank.cfg"))));
  EXPECT_EQ(cfg.lastError, "Empty file name to include");
  EXPECT_FALSE(cfg.load(ZvPath(path("missing.cfg"))));
  EXPECT_EQ(cfg.lastError, "Couldn't include config file " + path("nothing.cfg"));
  EXPECT_FALSE(cfg.load(ZvPath(path("broken.cfg"))));
  EXPECT_EQ(cfg.lastError,
    "Couldn't parse included config file " + path("bad.cfg") + ": Unexpected character y in state 3");
  ASSERT_TRUE(cfg.load(ZvPath(path("skipped.cfg"))));
  EXPECT_EQ(cfg.getStr("ok"), "1");

  for (const char *cycle : {"self.cfg", "ping.cfg"})
  {
    EXPECT_FALSE(cfg.load(ZvPath(path(cycle)))) << cycle;
    // Searched for and not compared whole, because the levels of the include chain put their own
    // prefix in front of the message. The next check wants such a prefix at the very start.
    EXPECT_NE(cfg.lastError.find("Config files included deeper than 16 levels"), zv::string::npos) << cfg.lastError;
    EXPECT_EQ(cfg.lastError.rfind("Couldn't parse included config file ", 0), 0u);
  }
  EXPECT_FALSE(cfg.load(ZvPath(path("self.cfg"))));
  EXPECT_EQ(cfg.getStr("a"), "1"); // what was read before the error stays
}

TEST(ZvConfigCommandLine, Switches)
{
  LogCapture log;
  LogCapture::clear();
  // "-5" starts with a dash, so it is a switch named 5 and not the value of -n. One and two dashes
  // name the same key, hence data=one|two. The last argument of the call, 1, skips the program
  // name.
  const char *argv[] = {"prog", "-quiet", "--data", "one", "-data", "two", "-n", "-5", "--last"};
  ZvConfig cfg;
  ASSERT_TRUE(cfg.parseCommandLine(argv, 9, 1));
  EXPECT_EQ(flat(cfg), "5=1;data=one|two;last=1;n=1;quiet=1;");

  const char *stray[] = {"prog", "-a", "1", "loose", "-b"};
  ZvConfig c2;
  // Reading stops at the stray word: a=1 stays and -b is never reached.
  EXPECT_FALSE(c2.parseCommandLine(stray, 5, 1));
  EXPECT_EQ(flat(c2), "a=1;");
  EXPECT_TRUE(LogCapture::contains("Unexpected parameter loose"));

  const char *dashes[] = {"-", "--", "x"};
  ZvConfig c3;
  EXPECT_FALSE(c3.parseCommandLine(dashes, 3, 0));
  EXPECT_EQ(flat(c3), "");
}

TEST(ZvConfigCommandLine, ColonAndDelimiterStyles)
{
  LogCapture log;
  LogCapture::clear();
  // A word with a colon is split at the first one and keeps its dash, so "-key:v:w" gives "-key"
  // the value "v:w". A word without a colon loses one dash and may take the next word as its
  // value, so "--two val" gives "-two=val". A stray word is logged and skipped, and the call still
  // returns true.
  const char *argv[] = {"-sw", "-key:v:w", "plain", "--two", "val", "empty:", "-last"};
  ZvConfig cfg;
  EXPECT_TRUE(cfg.parseCommandLineWithColon(argv, 7, 0));
  EXPECT_EQ(flat(cfg), "-key=v:w;-two=val;empty=;last=1;sw=1;");
  EXPECT_TRUE(LogCapture::contains("ZvConfig: Skipping unexpected parameter 'plain'"));

  // Only the first '=' splits, so log_dir keeps "/tmp/a=b". A switch does not take the following
  // word as its value: "stray" is logged, and the words after it are still read.
  const char *delim[] = {"--log_dir=/tmp/a=b", "-flag", "stray", "-k=", "--x"};
  ZvConfig c2;
  c2.parseCommandLineDelim(delim, 5, '=', 0);
  EXPECT_EQ(flat(c2), "flag=1;k=;log_dir=/tmp/a=b;x=1;");
  EXPECT_TRUE(LogCapture::contains("Unexpected parameter stray"));
}
