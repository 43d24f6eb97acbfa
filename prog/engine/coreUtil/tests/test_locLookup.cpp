// Lookups, missing keys, placeholders, run-time texts, the start-up from a configuration block, languages,
// locale codes and plural forms.
#include "locTestUtil.h"

using namespace loctest;

namespace
{
// The cases here share one route from text to table: csv() writes a file into the test's folder,
// startup() or a direct load reads it, and loc() and loc_for() look keys up, where "<null>" stands
// for a lookup that found nothing and "" for a text that is empty.
class LocLookupTest : public LocTest
{
protected:
  // A start-up over CSV files of the test's folder, from a configuration text where "@" stands for the folder.
  bool startup(std::string cfgText, const char *lang)
  {
    // Each search begins again at the front of the text, so the folder's path must hold no "@" of
    // its own, or the loop would not end.
    for (size_t at; (at = cfgText.find('@')) != std::string::npos;)
      cfgText.replace(at, 1, dir.path());
    DataBlock cfg;
    parse_blk(cfg, cfgText);
    return startup_localization_V2(cfg, lang, nullptr);
  }
};
} // namespace

TEST_F(LocLookupTest, NothingBeforeTheFirstLoad)
{
  LogCapture log;
  EXPECT_EQ(get_localized_text_id("before/any"), nullptr);
  EXPECT_EQ(get_optional_localized_text_id("before/any"), nullptr);
  EXPECT_STREQ(get_localized_text(nullptr), "");
  EXPECT_FALSE(does_localized_text_exist("before/any"));
  EXPECT_EQ(get_plural_form_id(1), -1);
  EXPECT_EQ(getLangId("English"), -1);
  EXPECT_EQ(getLangById(0), nullptr);
  EXPECT_EQ(get_localized_text_for_lang("before/any", "English"), nullptr);
  EXPECT_EQ(get_plural_form_id_for_lang("English", 1), -1);
  // A placeholder is made without a table, and reads as "" until there is one.
  LocalizedTextEntry *fake = get_fake_loc_for_missing_key("menu/x");
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(get_fake_loc_for_missing_key("menu/x"), fake);
  EXPECT_STREQ(get_localized_text(fake), "");
  EXPECT_EQ(get_fake_loc_for_missing_key(nullptr), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocLookupTest, MissingKeysAreReportedOnce)
{
  ASSERT_TRUE(load_localization_table_from_csv(csv("a.csv", "k1;one\n").c_str(), 0, nullptr));
  LogCapture log;
  // Null and empty keys are turned away before the reporting, so they leave no line in the log.
  EXPECT_EQ(get_localized_text_id(""), nullptr);
  EXPECT_EQ(get_localized_text_id(nullptr), nullptr);
  EXPECT_EQ(get_optional_localized_text_id(nullptr), nullptr);
  EXPECT_FALSE(does_localized_text_exist(""));
  EXPECT_TRUE(log.lines().empty());

  // The plain and the optional lookup share one record of reported keys: the second plain call and
  // the optional call add nothing to the first call's line, and the silent lookup logs nothing at
  // all, so one line remains from four calls.
  EXPECT_EQ(get_localized_text_id("missing/once"), nullptr);
  EXPECT_EQ(get_localized_text_id("missing/once"), nullptr);
  EXPECT_EQ(get_optional_localized_text_id("missing/once"), nullptr);
  EXPECT_EQ(get_localized_text_id_silent("missing/silent"), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LOGLEVEL_ERR);
  EXPECT_EQ(log.lines()[0].text, "[LANG] error: no key 'missing/once' in localization table");

  log.clear();
  EXPECT_EQ(get_optional_localized_text_id("missing/optional"), nullptr);
  EXPECT_EQ(get_optional_localized_text_id("missing/optional"), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LOGLEVEL_DEBUG);
  EXPECT_EQ(log.lines()[0].text, "[LANG] no key 'missing/optional' in localization table");

  // "L10nMsg" off silences the plain lookup only.
  settings("debug{ L10nMsg:b=no }");
  log.clear();
  // The silenced lookup does not mark the key as reported, or the optional lookup below would have
  // nothing left to log.
  EXPECT_EQ(get_localized_text_id("missing/quiet"), nullptr);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(get_optional_localized_text_id("missing/quiet"), nullptr);
  EXPECT_EQ(log.count("[LANG] no key 'missing/quiet' in localization table"), 1);

  EXPECT_TRUE(does_localized_text_exist("k1"));
  EXPECT_STREQ(get_localized_text(get_localized_text_id("k1")), "one");
}

TEST_F(LocLookupTest, RunTimeTexts)
{
  ASSERT_TRUE(load_localization_table_from_csv(csv("a.csv", "k1;from file\n").c_str(), 0, nullptr));
  // Run-time texts only fill gaps: the file's text for "k1" stays, and of the two texts for
  // "rta/a" the first stays. A null key is ignored.
  add_rta_localized_key_text("k1", "ignored");
  add_rta_localized_key_text("rta/a", "first");
  add_rta_localized_key_text("rta/a", "second");
  add_rta_localized_key_text(nullptr, "x");
  DataBlock blk;
  blk.addStr("rta/b", "bee");
  blk.addInt("rta/n", 3);
  blk.addStr("k1", "also ignored");
  blk.addStr("rta/a", "third");
  // The block follows the same rules as the single calls and takes string parameters only, so of
  // its four entries just "rta/b" adds a text.
  add_rta_localized_key_text(blk);
  EXPECT_EQ(loc("k1"), "from file");
  EXPECT_EQ(loc("rta/a"), "first");
  EXPECT_EQ(loc("rta/b"), "bee");
  EXPECT_EQ(loc("rta/n"), "<null>");
  // The existence check does not count run-time texts, although loc() has just found this one.
  EXPECT_FALSE(does_localized_text_exist("rta/a"));

  // They outlive a shutdown (and make a new table for their lookups), and go with their clear.
  shutdown_localization();
  add_rta_localized_key_text("rta/c", "sea");
  EXPECT_EQ(loc("rta/a"), "first");
  EXPECT_EQ(loc("rta/c"), "sea");
  clear_rta_localization();
  EXPECT_EQ(loc("rta/a"), "<null>");
  add_rta_localized_key_text("rta/a", "again");
  EXPECT_EQ(loc("rta/a"), "again");
}

TEST_F(LocLookupTest, StartupFromAConfigurationBlock)
{
  csv("a.csv", "ID;<English>;<Russian>\nk1;a-one;a-odin\nk2;a-two;a-dva\n");
  csv("b.csv", "ID;<English>;<Russian>\nk1;b-one;b-odin\nk3;b-three;b-tri\n");
  csv("full.csv", "ID;<English>;<Russian>;<Polish>\nf1;one;odin;jeden\nf2;two;;dwa\n");
  const char *cfg = "locTable{ file:t=\"@a.csv\"; file:t=\"@b.csv\" }\n"
                    "locTableFull{ file:t=\"@full.csv\" }\n"
                    "text_translation{ lang:t=\"English\"; lang:t=\"Russian\";\n"
                    "  linux64{ lang:t=\"Russian\"; lang:t=\"Polish\" } }\n";
  ASSERT_TRUE(startup(cfg, "Russian"));
  EXPECT_EQ(loc("k1"), "b-odin");
  EXPECT_EQ(loc("k2"), "a-dva");
  // 22 ends in 2 without being 12, which picks form 1 in Russian.
  EXPECT_EQ(get_plural_form_id(22), 1);
  // The platform's own block names the full table's languages.
  EXPECT_EQ(getLangId("Russian"), 0);
  // Ids follow the order in the linux64 block, which replaces the outer list instead of adding to
  // it; English, named only outside, gets no id.
  EXPECT_EQ(getLangId("Polish"), 1);
  EXPECT_EQ(getLangId("English"), -1);
  EXPECT_EQ(loc_for("f1", "Polish"), "jeden");
  EXPECT_EQ(loc_for("f2", "Russian"), "");
  EXPECT_EQ(get_plural_form_id_for_lang("Polish", 22), 1);
  EXPECT_EQ(get_plural_form_id_for_lang("Polish", 12), 2);

  // reverseLoad: the first file is loaded last and wins.
  shutdown_localization();
  // The files now load as b.csv, then a.csv, so "k1" ends with the text of a.csv while "k3", which
  // only b.csv has, is still there.
  ASSERT_TRUE(startup(std::string("reverseLoad:b=yes\n") + cfg, "English"));
  EXPECT_EQ(loc("k1"), "a-one");
  EXPECT_EQ(loc("k3"), "b-three");

  // Failures are logged per file; the other files still load.
  shutdown_localization();
  // The header is good here and the row is what fails: its key is 300 characters long.
  csv("bad.csv", "ID;<English>\n" + std::string(300, 'k') + ";x\n");
  LogCapture log;
  // One failed file makes the whole result false, though a.csv is loaded and usable. Null as the
  // language leads to the default, English, hence "a-one" and the English plural rule below.
  EXPECT_FALSE(startup("locTable{ file:t=\"@missing.csv\"; file:t=\"@bad.csv\"; file:t=\"@a.csv\" }\n"
                       "locTableFull{ file:t=\"@nope.csv\" }\n",
    nullptr));
  EXPECT_EQ(log.count("can't load localization table from " + dir.path("missing.csv")), 1);
  EXPECT_EQ(log.count("can't load localization table from " + dir.path("bad.csv")), 1);
  EXPECT_EQ(log.count("can't load full localization table from " + dir.path("nope.csv")), 1);
  EXPECT_EQ(loc("k1"), "a-one");
  EXPECT_EQ(get_plural_form_id(2), 1); // English

  // The column start-up: no header rows, one column, no full table.
  shutdown_localization();
  csv("plain.csv", "p1;zero;one\n");
  log.clear();
  DataBlock plain;
  // x.csv is not even created: the full block is only reported, and the start-up still succeeds.
  parse_blk(plain, "locTable{ file:t=\"" + dir.path("plain.csv") + "\" }\nlocTableFull{ file:t=\"x.csv\" }\n");
  EXPECT_TRUE(startup_localization(plain, 1, nullptr));
  EXPECT_EQ(loc("p1"), "one");
  EXPECT_EQ(log.count("locTableFull block not supported for startup_localization"), 1);
  EXPECT_EQ(get_plural_form_id(1), -1);
}

TEST_F(LocLookupTest, Languages)
{
  EXPECT_STREQ(get_current_language(), "English");
  EXPECT_STREQ(get_force_language(), "");
  EXPECT_STREQ(get_default_lang(), "English");
  EXPECT_FALSE(is_default_lang_override_set());
  settings("language:t=\"German\"\nlangAlias{ french:t=\"Francais\"; german:i=1 }\n");
  EXPECT_STREQ(get_current_language(), "German");

  // An alias names the override's language; without one, a name in small letters gets its capital.
  set_default_lang_override("french");
  EXPECT_TRUE(is_default_lang_override_set());
  EXPECT_STREQ(get_force_language(), "Francais");
  EXPECT_STREQ(get_current_language(), "Francais");
  set_default_lang_override("german"); // its alias is no string
  EXPECT_STREQ(get_default_lang(), "German");
  set_default_lang_override("russian");
  EXPECT_STREQ(get_force_language(), "Russian");
  set_default_lang_override("");
  EXPECT_FALSE(is_default_lang_override_set());
  // The default language does not come from the settings: their "German" is still there, yet the
  // default goes back to English.
  EXPECT_STREQ(get_default_lang(), "English");

  set_language_to_settings("Polish");
  EXPECT_STREQ(get_settings_blk()->getStr("language", ""), "Polish");
  EXPECT_STREQ(get_current_language(), "Polish");

  // The configured default: the current default when fully translated (any case), else "default_lang".
  DataBlock cfg;
  parse_blk(cfg, "full_translation{ lang:t=\"German\" }\ndefault_lang:t=\"German\"\n");
  EXPECT_STREQ(get_default_lang(cfg), "German");
  DataBlock noDefault;
  parse_blk(noDefault, "full_translation{ lang:t=\"German\" }\n");
  EXPECT_STREQ(get_default_lang(noDefault), "English");
  DataBlock listed;
  parse_blk(listed, "full_translation{ lang:t=\"german\"; lang:t=\"english\" }\ndefault_lang:t=\"German\"\n");
  EXPECT_STREQ(get_default_lang(listed), "English");
  set_default_lang_override("German");
  EXPECT_STREQ(get_default_lang(listed), "German");
  DataBlock platform;
  parse_blk(platform, "full_translation{ lang:t=\"German\"; linux64{ lang:t=\"Czech\" } }\ndefault_lang:t=\"Czech\"\n");
  // The override is still German and the outer list has it, but the linux64 list replaces that one
  // and names Czech alone, so "default_lang" is used.
  EXPECT_STREQ(get_default_lang(platform), "Czech");
}

TEST(LocLanguages, LocaleCodesAndPluralRules)
{
  dd_init_local_conv();
  // Names match whatever their letter case, as "tchinese" and "HChinese" show; an unknown name and
  // null fall back to en-US.
  EXPECT_STREQ(language_to_locale_code("english"), "en-US");
  EXPECT_STREQ(language_to_locale_code("tchinese"), "zh-SG");
  EXPECT_STREQ(language_to_locale_code("HChinese"), "zh-CN");
  EXPECT_STREQ(language_to_locale_code("Arabic"), "ar-SA");
  EXPECT_STREQ(language_to_locale_code("Klingon"), "en-US");
  EXPECT_STREQ(language_to_locale_code(nullptr), "en-US");

  struct Case
  {
    PluralFormFunction fn;
    // Each pair is a number and the form expected for it. In the Slavic row 21 gives form 0 like
    // 1, but 11 and 111 give 2, so the last digit alone does not decide; both negative numbers
    // give 2 there.
    std::vector<std::pair<int, int>> forms;
  } cases[] = {
    {slavic_plural, {{1, 0}, {2, 1}, {5, 2}, {11, 2}, {12, 2}, {21, 0}, {22, 1}, {111, 2}, {-1, 2}, {-22, 2}}},
    {polish_plural, {{1, 0}, {22, 1}, {12, 2}, {25, 2}, {-2, 2}}},
    {czech_plural, {{1, 0}, {3, 1}, {5, 2}, {-3, 2}}},
    {romanian_plural, {{0, 1}, {1, 0}, {19, 1}, {20, 2}, {101, 1}, {-1, 2}}},
    {arabic_plural, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {11, 4}, {100, 5}, {102, 5}, {103, 3}, {-1, 5}}},
    {indo_europian_plural, {{0, 1}, {1, 0}, {2, 1}, {-1, 1}}},
    {null_plural, {{1, -1}}},
  };
  for (const Case &c : cases)
    for (auto [n, form] : c.forms)
      EXPECT_EQ(c.fn(n), form) << n;

  // Plural rules, unlike locale codes, go by the exact spelling: "English" has one and "english"
  // gets null_plural, whose answer is -1. A language without a rule, such as Japanese, and a null
  // name get it too.
  struct Name
  {
    const char *lang;
    PluralFormFunction fn;
  } names[] = {{"English", indo_europian_plural}, {"Georgian", indo_europian_plural}, {"Greek", indo_europian_plural},
    {"Croatian", slavic_plural}, {"Belarusian", slavic_plural}, {"Polish", polish_plural}, {"Czech", czech_plural},
    {"Romanian", romanian_plural}, {"Arabic", arabic_plural}, {"english", null_plural}, {"Japanese", null_plural},
    {nullptr, null_plural}};
  for (const Name &n : names)
    EXPECT_EQ(get_plural_form_function_for_lang(n.lang), n.fn) << (n.lang ? n.lang : "null");
}

TEST_F(LocLookupTest, AnUnknownLanguageHasNoPluralForms)
{
  ASSERT_TRUE(startup("locTable{ file:t=\"" + csv("a.csv", "ID;<English>\nk1;one\n") + "\" }\n", "english"));
  // The text is found in spite of the small letter, but the plural rule needs the exact name, so
  // the form is -1.
  EXPECT_EQ(loc("k1"), "one");
  EXPECT_EQ(get_plural_form_id(1), -1);
}
