// "tamro.localize" over the real localisation service: lookups with fallbacks, parameters and plural forms
// from small CSV tables, the languages from a test settings block, the argument errors, and break insertion
// checked against tables built here from the rule lists.
#include "blk_fixture.h"
#include <bindNivloEx/tamroLocalize.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <memory/tmv_memBase.h>
#include <startup/tmv_settings.h>
#include <util/tmv_localization.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdlib.h>

namespace
{
// Fixture for the script-level tests. The loaded tables, the language override and the settings
// block live outside the fixture object, so both SetUp and TearDown go through reset(); without it
// one test's language or texts would show up in the next.
class TamroLocalize : public BlkFixture
{
protected:
  void SetUp() override
  {
    BlkFixture::SetUp();
    reset();
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/tamro_loc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
    ASSERT_TRUE(bindnivlo::register_tamro_localization_module(&manager()));
    Sqbind::Table names(v);
    // Scripts reach the module as L, without an import, so every case below can call L.loc() and
    // the rest directly.
    names.BindValue("L", -1, *manager().findNativeModule("tamro.localize"));
    addBindings(names.GetObject());
  }
  void TearDown() override
  {
    reset();
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing out of TearDown.
    // TearDown also runs when an ASSERT in SetUp has failed, so folder may still be unset here.
    std::filesystem::remove_all(folder, ec);
    BlkFixture::TearDown();
  }
  static void reset()
  {
    shutdown_localization();
    set_default_lang_override(nullptr);
    get_settings_blk()->clearData();
  }
  // Writes a table into the test folder and returns its full path. The temporary stream is closed
  // at the end of its statement, so the text is on disk before a caller passes the path on. A
  // second call with the same name replaces the file.
  std::string csv(const std::string &name, const std::string &text)
  {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // The tables a and full, started in lang through the script function.
  std::string startInit(const char *lang)
  {
    // The first column is the key and each further column is one language. The {n=...} part lists
    // plural forms, two for English and three for Russian.
    const std::string a = csv("a.csv", "ID;<English>;<Russian>\n"
                                       "hello;Hello;Privet\n"
                                       "apples;{n} {n=apple/apples};{n} {n=yabloko/yabloka/yablok}\n"
                                       "greet;Hi {name}, {name}!;Zdravstvuy {name}\n");
    const std::string full = csv("full.csv", "ID;<English>;<Russian>\nf1;one;odin\nf2;two {x};\n");
    // The text is unescaped twice: C++ turns the backslash-backslash-backslash-quote sequence into
    // an escaped quote in the script, and the script turns that into a plain quote in the block
    // text. The order of the lang entries matters, since getLangId gives Russian as 1.
    return runSource(std::string("let b = DataBlock(); b.loadFromText(\"locTable{ file:t=\\\"") + a +
                       "\\\" }\\nlocTableFull{ file:t=\\\"" + full +
                       "\\\" }\\ntext_translation{ lang:t=\\\"English\\\"; lang:t=\\\"Russian\\\" }\"); "
                       "return L.initLocalization(b, \"" + lang + "\")",
      "init.nut");
  }

  // Results are compared as printed text: strings come with their quotes and a script error as
  // "error: " plus its message. The source is added to a failure, since all cases share one source
  // name.
  void expectCases(const std::vector<std::pair<const char *, std::string>> &cases)
  {
    for (const auto &[src, expected] : cases)
      EXPECT_EQ(runSource(src, "case.nut"), expected) << src;
  }

  std::string folder;
  static inline TamroSettingsBlkHolder holder;
};

TEST_F(TamroLocalize, LookupsParametersAndPlurals)
{
  // "null" means the script call returned without a result; a failed start would give an error
  // text and make the cases below meaningless, hence the ASSERT.
  ASSERT_EQ(startInit("English"), "null");
  // The last string argument wins as the fallback and null is passed over, so "fb", null, "fb2"
  // gives "fb2". The plural form follows the whole part of a number while the text keeps it all:
  // 1.7 gives "1.7 apple". English uses the second of three forms for 5, and an empty list gives
  // nothing. Errors print the type tag in hex and count the arguments from the hidden "this", so
  // the second script argument is #3.
  expectCases({
    {"return L.loc(\"hello\")", "\"Hello\""},
    {"return L.loc(\"missing\")", "\"missing\""},
    {"return L.loc(\"missing\", \"fb\")", "\"fb\""},
    {"return L.loc(\"missing\", \"fb\", null, \"fb2\")", "\"fb2\""},
    {"return L.loc(null)", "null"},
    {"return L.loc(\"greet\", {name = \"Ann\"})", "\"Hi Ann, Ann!\""},
    {"return L.loc(\"greet\", {other = 1})", "\"Hi {name}, {name}!\""},
    {"return L.loc(\"apples\", {n = 1})", "\"1 apple\""},
    {"return L.loc(\"apples\", {n = 5})", "\"5 apples\""},
    {"return L.loc(\"apples\", {n = 1.7})", "\"1.7 apple\""},
    {"return L.loc(\"apples\", {n = true})", "\"true apple\""},
    {"return L.loc(\"missing\", \"{n=a/b/c} {n=}\", {n = 5})", "\"b \""},
    {"return L.loc(\"missing\", \"{n=a/b {n=x\", {n = 5})", "\"{n=a/b {n=x\""},
    // A replacement that makes a copy of a later placeholder before it: both go, and the search goes on from
    // where the later one stood in the shorter text.
    {"return L.loc(\"missing\", \"{{n=n=}}ab{n=}\", {n = 5})", "\"ab\""},
    {"return L.loc(\"missing\", \"{{n=n=}}ab{n=}{n=c/d}\", {n = 5})", "\"abd\""},
    {"return L.loc(\"missing\", \"{k} {k=x}\", {k = \"s\"})", "\"s {k=x}\""},
    {"class P { name = \"Cls\" }; return L.loc(\"greet\", P)", "\"Hi Cls, Cls!\""},
    {"class P { name = \"Inst\" }; return L.loc(\"greet\", P())", "\"Hi Inst, Inst!\""},
    {"return L.loc(\"hello\", 5)", "error: Unexpected argument #3 type 4000002 for loc(hello)"},
    {"return L.loc(\"hello\", [1])", "error: Unexpected argument #3 type 8000040 for loc(hello)"},
    {"return L.loc(\"hello\", null, @() 1)", "error: Unexpected argument #4 type 8000100 for loc(hello)"},
    {"return L.getLocTextForLang(\"f1\", \"Russian\")", "\"odin\""},
    {"return L.getLocTextForLang(\"none\", \"Russian\", {x = 1})", "\"none\""},
    {"return L.getLocTextForLang(\"none\", \"Russian\", \"fb {x}\", {x = 1})", "\"fb 1\""},
    {"return L.getLocTextForLang(\"f1\", null)", "null"},
    {"return L.getLocTextForLang(\"f1\", \"Russian\", 2)", "error: Unexpected argument #4 type 4000002 for loc(f1)"},
    {"return [L.doesLocTextExist(\"hello\"), L.doesLocTextExist(\"nope\")]", "[true, false]"},
    {"return [L.getLangId(\"Russian\"), L.getLangId(\"Klingon\"), L.getLangId(\"\")]", "[1, -1, -1]"},
    {"return L.getLangId(5)", "error: Wrong argument type, expected 'string', got 'integer'"},
  });
}

// Three Russian forms: 1 and 21 take the first, 3 and 22 the second, 5 and 11 the third. So
// neither the last digit nor the size alone decides, as 1, 11 and 21 show.
TEST_F(TamroLocalize, RussianPluralsAndLanguages)
{
  ASSERT_EQ(startInit("Russian"), "null");
  expectCases({
    {"return L.loc(\"hello\")", "\"Privet\""},
    {"return [1, 3, 5, 21, 22, 11].map(@(n) L.loc(\"apples\", {n}))",
      "[\"1 yabloko\", \"3 yabloka\", \"5 yablok\", \"21 yabloko\", \"22 yabloka\", \"11 yablok\"]"},
    {"return L.loc(\"apples\", {n = 2.7})", "\"2.7 yabloka\""},
  });
  // The texts were started in Russian, yet the reported language is still English: the language
  // given to initLocalization is not what getCurrentLanguage reads.
  EXPECT_EQ(runSource("return [L.getCurrentLanguage(), L.getForceLanguage()]", "l.nut"), "[\"English\", \"\"]");
  EXPECT_EQ(runSource("L.setLanguageToSettings(\"Russian\"); return L.getCurrentLanguage()", "l.nut"), "\"Russian\"");
  // The settings say Russian from the step before, so English in the next result shows that the
  // override goes first. reset() clears it again.
  set_default_lang_override("English");
  EXPECT_EQ(runSource("return [L.getCurrentLanguage(), L.getForceLanguage()]", "l.nut"), "[\"English\", \"English\"]");
  // One more column loaded in place.
  csv("more.csv", "ID;<English>;<Russian>\nextra;Extra;Ekstra\n");
  // The column is picked by the argument: the override is still English here, but the new key
  // comes back as "Ekstra".
  EXPECT_EQ(runSource("return L.loadLocalizationFromFile(\"" + folder + "/more.csv\", \"Russian\")", "l.nut"), "null");
  EXPECT_EQ(runSource("return L.loc(\"extra\")", "l.nut"), "\"Ekstra\"");
}

TEST_F(TamroLocalize, InitFailures)
{
  // Three stages of refusal. A table fails the declared parameter type, an instance of another
  // class passes that but is not a DataBlock, and a real DataBlock naming an absent file fails
  // only while loading.
  EXPECT_EQ(runSource("return L.initLocalization({})", "i.nut"),
    "error: parameter 1 of 'initLocalization' has an invalid type 'table' ; expected: 'instance'");
  EXPECT_EQ(runSource("class C {}; return L.initLocalization(C())", "i.nut"),
    "error: Wrong argument type, expected 'DataBlock', got 'instance'");
  EXPECT_EQ(runSource("let b = DataBlock(); b.loadFromText(\"locTable{ file:t=\\\"" + folder +
                        "/missing.csv\\\" }\"); return L.initLocalization(b)",
              "i.nut"),
    "error: Failed to init localization - see log for details");
  // A failed start leaves no table behind.
  EXPECT_EQ(runSource("return L.loc(\"hello\")", "i.nut"), "\"hello\"");
}

// The rule lists written out here, independently of the module's tables.
std::set<unsigned> cn_after()
{
  // Characters that forbid a break after them, given as the first argument of
  // chinese_break_allowed. Some, such as 0x2C and 0xFF0E, are also in cn_before() and so hold on
  // to both neighbours.
  return {0x0D, 0x0A, 0x09, 0x20, 0x24, 0x28, 0x2A, 0x2C, 0xA3, 0xA5, 0xB7, 0x2018, 0x201C, 0x3008, 0x300A, 0x300C,
    0x300E, 0x3010, 0x3014, 0x3016, 0x301D, 0xFE57, 0xFE59, 0xFE5B, 0xFF04, 0xFF08, 0xFF0E, 0xFF3B, 0xFF5B, 0xFFE1, 0xFFE5};
}
std::set<unsigned> cn_before()
{
  // Characters that forbid a break before them, given as the second argument of
  // chinese_break_allowed.
  return {0x0D, 0x0A, 0x09, 0x20, 0x21, 0x25, 0x29, 0x2C, 0x2E, 0x3A, 0x3B, 0x3E, 0x3F, 0x5D, 0x7D, 0xA2, 0xA8, 0xB0,
    0xB7, 0x2C7, 0x2C9, 0x2015, 0x2016, 0x2019, 0x201D, 0x201E, 0x201F, 0x2020, 0x2021, 0x203A, 0x2103, 0x2236, 0x3001,
    0x3002, 0x3003, 0x3006, 0x3008, 0x300A, 0x300C, 0x300E, 0x3015, 0x3017, 0x301E, 0xFE35, 0xFE39, 0xFE3D, 0xFE3F,
    0xFE43, 0xFE58, 0xFE5A, 0xFE5C, 0xFF01, 0xFF02, 0xFF05, 0xFF07, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F,
    0xFF3D, 0xFF40, 0xFF5C, 0xFF5D, 0xFF5E};
}
std::set<unsigned> jp_start()
{
  // Characters that may not begin a Japanese line: closing brackets, small kana, sound and repeat
  // marks, and end punctuation.
  std::set<unsigned> s = {0x29, 0x5D, 0xFF5D, 0x3015, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3019, 0x3017, 0x301F,
    0x2019, 0x201D, 0xFF60, 0xBB, 0x30FD, 0x30FE, 0x30FC, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3,
    0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087,
    0x308E, 0x3095, 0x3096, 0x3005, 0x303B, 0x2010, 0x30A0, 0x2013, 0x301C, 0x3F, 0x21, 0x203C, 0x2047, 0x2048, 0x2049,
    0x30FB, 0x3001, 0x3A, 0x3B, 0x2C, 0x3002, 0x2E};
  // Adds the 16 small katakana of this range to the 62 entries above, which makes the 78 checked
  // in the test.
  for (unsigned c = 0x31F0; c <= 0x31FF; c++)
    s.insert(c);
  return s;
}

TEST(TamroLocalizeBreaks, RuleListsCodePointByCodePoint)
{
  const std::set<unsigned> after = cn_after(), before = cn_before(), start = jp_start();
  // A set silently drops a repeated value, so the sizes catch an entry typed twice or lost when
  // the lists are edited.
  EXPECT_EQ(after.size(), 31u);
  EXPECT_EQ(before.size(), 66u);
  EXPECT_EQ(start.size(), 78u);
  // An ideograph that is in neither Chinese list, so the other character alone decides each
  // result.
  const unsigned ideo = 0x4E2D;
  for (unsigned c : after)
    EXPECT_FALSE(bindnivlo::chinese_break_allowed(c, ideo)) << std::hex << c;
  for (unsigned c : before)
    EXPECT_FALSE(bindnivlo::chinese_break_allowed(ideo, c)) << std::hex << c;
  // Everything else next to an ideograph breaks; two Latin-1 characters never do.
  for (unsigned c = 0; c < 0x10000; c += (c < 0x3100 ? 1 : 97))
  {
    if (!c)
      continue;
    // Expecting exact equality with "not listed" catches a missing rule as well as a surplus one.
    // Above 0x3100 the loop takes every 97th code point and can step over listed ones, which the
    // two loops before it check one by one.
    EXPECT_EQ(bindnivlo::chinese_break_allowed(c, ideo), !after.count(c)) << std::hex << c;
    EXPECT_EQ(bindnivlo::chinese_break_allowed(ideo, c), !before.count(c)) << std::hex << c;
  }
  EXPECT_FALSE(bindnivlo::chinese_break_allowed('a', 0xE9));
  // Hiragana before each code point of the list: never a break; before a kanji a break.
  for (unsigned c : start)
    EXPECT_FALSE(bindnivlo::japanese_break_allowed(0x3042, c)) << std::hex << c;
  EXPECT_TRUE(bindnivlo::japanese_break_allowed(0x3042, 0x4E00));

  // The class table, by representatives of each class.
  const unsigned reps[6] = {'5', 'x', 0x3042, 0x30AB, 0x4E00, 0x0401};
  // Rows are the character before the gap, columns the one after it. Hiragana then kanji is
  // table[2][4] = 1, a break, while kanji then hiragana is table[4][2] = 0, which keeps an ending
  // with its stem.
  const bool table[6][6] = {{0, 0, 1, 1, 0, 0}, {0, 0, 0, 1, 1, 0}, {1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 1, 0},
    {1, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
  for (int p = 0; p < 6; p++)
    for (int n = 0; n < 6; n++)
      EXPECT_EQ(bindnivlo::japanese_break_allowed(reps[p], reps[n]), table[p][n]) << p << "," << n;
  // Opening brackets and quotes: no break after them, even before a kanji, where hiragana would
  // allow one.
  const unsigned opening[] = {0x28, 0x5B, 0xAB, 0x2018, 0x201C, 0xFF5B, 0xFF5F, 0x3008, 0x300A, 0x300C, 0x300E,
    0x3010, 0x3014, 0x3016, 0x3018, 0x301D};
  for (unsigned c : opening)
    EXPECT_FALSE(bindnivlo::japanese_break_allowed(c, 0x4E00)) << std::hex << c;
  const unsigned breakAfter[] = {0x3000, 0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017,
    0x3019, 0x301B, 0xFF01, 0xFF09, 0xFF1A};
  std::set<unsigned> ba(std::begin(breakAfter), std::end(breakAfter));
  // Opening characters were checked above and are left out. Of the others 0x3001 is in breakAfter
  // and must break, while 0x3005 is not and must not.
  for (unsigned c = 0x3000; c <= 0x301B; c++)
    if (!std::set<unsigned>(std::begin(opening), std::end(opening)).count(c))
    {
      EXPECT_EQ(bindnivlo::japanese_break_allowed(c, 0x4E00), ba.count(c) == 1) << std::hex << c;
    }
  // This one lies beyond the end of the loop's range, so it needs its own check.
  EXPECT_TRUE(bindnivlo::japanese_break_allowed(0xFF01, 0x4E00));
}

// Runs the Chinese pass with TAB as the break mark. The returned buffer belongs to the caller and
// comes from strmem, so it is copied first and then freed there. A null result becomes "<null>" to
// tell it from an empty string.
std::string cn(const char *s)
{
  char *r = bindnivlo::process_chinese_string(s, L'\t');
  std::string out = r ? r : "<null>";
  if (r)
    strmem->free(r);
  return out;
}
// The same wrapper for the Japanese pass, with the same signature so that one loop can run both.
std::string jp(const char *s)
{
  char *r = bindnivlo::process_japanese_string(s, L'\t');
  std::string out = r ? r : "<null>";
  if (r)
    strmem->free(r);
  return out;
}

TEST(TamroLocalizeBreaks, Insertion)
{
  EXPECT_EQ(cn("plain ascii text"), "plain ascii text");
  EXPECT_EQ(cn("\u4E2D\u6587\u5B57"), "\u4E2D\t\u6587\t\u5B57");
  // The full-width comma is in cn_before() but not in cn_after(), so it stays with the character
  // before it and the break comes after it.
  EXPECT_EQ(cn("\u4E2D\uFF0C\u6587"), "\u4E2D\uFF0C\t\u6587");
  EXPECT_EQ(jp("\u4E00\u3042"), "\u4E00\u3042");
  EXPECT_EQ(jp("\u3042\u4E00"), "\u3042\t\u4E00");
  // The full stop may not begin a line, but a break is allowed after it, so the only TAB follows
  // it.
  EXPECT_EQ(jp("\u3042\u3002\u4E00"), "\u3042\u3002\t\u4E00");
  EXPECT_EQ(jp("1\u30AB"), "1\t\u30AB");
  // Rules common to both passes: null and empty input give a null result, and a single character
  // has no gap to break.
  for (auto f : {&cn, &jp})
  {
    EXPECT_EQ(f(""), "<null>");
    EXPECT_EQ(f(nullptr), "<null>");
    EXPECT_EQ(f("\u4E2D"), "\u4E2D");
    EXPECT_EQ(f("a"), "a");
    // A run of TAB and ZWSP: its first inside the text, its last at the end.
    EXPECT_EQ(f("\u4E2D\t\u200B\u4E2D"), "\u4E2D\t\u4E2D");
    EXPECT_EQ(f("\u4E2D\t\u200B"), "\u4E2D\u200B");
    EXPECT_EQ(f("\t\t\t\u200B\t"), "\t");
    // Invalid and cut-off UTF-8 is copied unchanged and never read past its end.
    EXPECT_EQ(f("\xE4\xB8"), "\xE4\xB8");
    EXPECT_EQ(f("\xF0"), "\xF0");
    EXPECT_EQ(f("a\xFF\x80z"), "a\xFF\x80z");
    EXPECT_EQ(f("a\xE4"), "a\xE4");
  }
}

TEST_F(TamroLocalize, BreakInsertionFromScripts)
{
  // Scripts get an empty string where the native function returns null. The comparisons run inside
  // the script, so the expected text does not depend on how TAB or non-ASCII characters are
  // printed.
  expectCases({
    {"return L.processHypenationsCN(\"\")", "\"\""},
    {"return L.processHypenationsCN(\"\\u4E2D\\u6587\") == \"\\u4E2D\\t\\u6587\"", "true"},
    {"return L.processHypenationsJP(\"\\u3042\\u4E00\") == \"\\u3042\\t\\u4E00\"", "true"},
    {"return L.processHypenationsJP(5)", "error: parameter 1 of 'processHypenationsJP' has an invalid type 'integer' ; expected: 'string'"},
  });
}
} // namespace
