// Loading CSV files into the table: from disk and from a mounted image, by column and by language, the full
// table, key collisions, the column loader and the key dump.
#include "../locState.h"
#include "../locTable.h"
#include "locTestUtil.h"
#include <ioSys/tmv_memIo.h>
#include <memory/tmv_memBase.h>
#include <stdlib.h>
#include <map>

using namespace loctest;

namespace
{
class LocTableTest : public LocTest
{
protected:
  // The full table's languages, as the start-up sets them.
  static void setLanguages(std::initializer_list<const char *> names)
  {
    locstate::WriteLock lock;
    LocalizationTable &t = *locstate::locTable.demandInit();
    t.langs.clear();
    t.langPluralFns.clear();
    for (const char *n : names)
    {
      t.langs.addNameId(n);
      t.langPluralFns.push_back(get_plural_form_function_for_lang(n));
    }
  }
  static bool loadFull(const std::string &path)
  {
    locstate::WriteLock lock;
    return locstate::locTable->loadCsvFull(path.c_str(), nullptr);
  }
  static size_t fullEntries()
  {
    locstate::ReadLock lock;
    return locstate::locTable->tableFull.size();
  }
  static size_t fullKeys()
  {
    locstate::ReadLock lock;
    return locstate::locTable->mapFull.size();
  }
};

// Two keys whose hashes are one: "clash-a" and "clash-b".
uint64_t clashing_hasher(const char *key, size_t len)
{
  if (len == 7 && (strncmp(key, "clash-a", 7) == 0 || strncmp(key, "clash-b", 7) == 0))
    return 0x1234;
  return loc_wyhash_key(key, len);
}
} // namespace

TEST_F(LocTableTest, LoadsFromDiskByColumnAndByLanguage)
{
  // Without a header, by column: column 1 of the row k1, hello, bonjour.
  ASSERT_TRUE(load_localization_table_from_csv(csv("plain.csv", "k1;hello;bonjour\nk2;yes;oui\n").c_str(), 1, nullptr));
  EXPECT_EQ(loc("k1"), "bonjour");
  EXPECT_EQ(loc("k2"), "oui");
  EXPECT_STREQ(LocalizationTable::lastFileNameForDebug.str(), dir.path("plain.csv").c_str());

  const std::string v2 = csv("v2.csv", "ID;<English>;<French>;<German>\nk3;three;trois;drei\nk1;one;un;eins\n");
  ASSERT_TRUE(load_localization_table_from_csv_V2(v2.c_str(), "German", nullptr));
  EXPECT_EQ(loc("k3"), "drei");
  EXPECT_EQ(loc("k1"), "eins"); // replaced
  // A language the header lacks falls back to the default language's column, then to column 0.
  ASSERT_TRUE(load_localization_table_from_csv_V2(v2.c_str(), "Russian", nullptr));
  EXPECT_EQ(loc("k3"), "three");
  set_default_lang_override("French");
  ASSERT_TRUE(load_localization_table_from_csv_V2(v2.c_str(), nullptr, nullptr));
  EXPECT_EQ(loc("k3"), "trois");
  ASSERT_TRUE(load_localization_table_from_csv_V2(csv("nolang.csv", "ID;<German>;<Polish>\nk3;drei;trzy\n").c_str(),
    "Russian", nullptr));
  EXPECT_EQ(loc("k3"), "drei");

  // Files that cannot be read fail without touching what is stored.
  EXPECT_FALSE(load_localization_table_from_csv(dir.path("missing.csv").c_str(), 0, nullptr));
  EXPECT_FALSE(load_localization_table_from_csv_V2(static_cast<const char *>(nullptr), "English", nullptr));
  EXPECT_EQ(loc("k3"), "drei");
}

TEST_F(LocTableTest, LoadsFromAMountedImage)
{
  filetest::MemImage img({{"loc/menu.csv", "ID;<English>;<Russian>\nmenu/play;Play;Igrat\n"},
    {"loc/plain.csv", "menu/quit;Quit\n"}});
  add_vromfs(img.fs());
  EXPECT_TRUE(load_localization_table_from_csv_V2("loc/menu.csv", "Russian", nullptr));
  EXPECT_TRUE(load_localization_table_from_csv("loc/plain.csv", 0, nullptr));
  remove_vromfs(img.fs());
  EXPECT_EQ(loc("menu/play"), "Igrat");
  EXPECT_EQ(loc("menu/quit"), "Quit");
  EXPECT_FALSE(load_localization_table_from_csv("loc/plain.csv", 0, nullptr));
}

TEST_F(LocTableTest, MemoryLoadersReadOnlyTheStreamsBytes)
{
  // The bytes end exactly at the end of their block: a parse past size() would be caught by the sanitizers.
  const char text[] = "k1;a\nk2;b";
  char *exact = static_cast<char *>(malloc(sizeof(text) - 1));
  memcpy(exact, text, sizeof(text) - 1);
  InPlaceMemLoadCB stream(exact, int(sizeof(text) - 1));
  stream.seekto(4); // the read position does not matter
  ASSERT_TRUE(load_localization_table_from_csv(&stream, 0, nullptr));
  EXPECT_EQ(loc("k2"), "b");
  free(exact);

  const std::string v2text = "ID;<English>;<French>\nk3;three;trois";
  MemGeneralLoadCB v2(v2text.data(), int(v2text.size()));
  ASSERT_TRUE(load_localization_table_from_csv_V2(&v2, "French", nullptr));
  EXPECT_EQ(loc("k3"), "trois");
  MemGeneralLoadCB cut("k4;", 3);
  EXPECT_FALSE(load_localization_table_from_csv(&cut, 0, nullptr));
  MemGeneralLoadCB empty;
  EXPECT_TRUE(load_localization_table_from_csv(&empty, 0, nullptr));
  EXPECT_FALSE(load_localization_table_from_csv_V2(&empty, "English", nullptr));
  EXPECT_FALSE(load_localization_table_from_csv(static_cast<MemGeneralLoadCB *>(nullptr), 0, nullptr));
}

TEST_F(LocTableTest, LaterTextsReplaceEarlierOnesUnlessTheHookRefuses)
{
  ASSERT_TRUE(load_localization_table_from_csv(csv("a.csv", "k1;first\nk1;second\nk2;x\n").c_str(), 0, nullptr));
  EXPECT_EQ(loc("k1"), "second");
  const char *second = get_localized_text(get_localized_text_id("k1"));
  ASSERT_TRUE(load_localization_table_from_csv(csv("b.csv", "k1;third\n").c_str(), 0, nullptr));
  EXPECT_EQ(loc("k1"), "third");
  EXPECT_STREQ(second, "second"); // the replaced text keeps its bytes until shutdown
  tmv_on_duplicate_loc_key = [](const char *) { return false; };
  ASSERT_TRUE(load_localization_table_from_csv(csv("c.csv", "k1;fourth\nk3;new\n").c_str(), 0, nullptr));
  EXPECT_EQ(loc("k1"), "third");
  EXPECT_EQ(loc("k3"), "new");
}

TEST_F(LocTableTest, HeaderOnlyFilesAndBadHeaders)
{
  LogCapture log;
  EXPECT_FALSE(load_localization_table_from_csv_V2(csv("h1.csv", "ID;<English>").c_str(), "English", nullptr));
  EXPECT_TRUE(load_localization_table_from_csv_V2(csv("h2.csv", "ID;<English>\n").c_str(), "English", nullptr));
  EXPECT_TRUE(log.lines().empty());
  // A header cell of 256 bytes or more (a comma-separated file) fails this load and nothing else.
  ASSERT_TRUE(load_localization_table_from_csv(csv("ok.csv", "k1;kept\n").c_str(), 0, nullptr));
  const std::string comma = "ID," + std::string(300, 'e') + "\nk1,x\n";
  EXPECT_FALSE(load_localization_table_from_csv_V2(csv("comma.csv", comma).c_str(), "English", nullptr));
  EXPECT_EQ(log.count("CSV header is too long, make sure the CSV separator is semicolon"), 1);
  EXPECT_FALSE(load_localization_table_from_csv_V2(csv("cell.csv", "ID;" + std::string(256, 'e') + "\n").c_str(),
    "English", nullptr));
  EXPECT_EQ(loc("k1"), "kept");
  // A short comma-separated header has no language column: column 0, which is the rest of each row.
  ASSERT_TRUE(load_localization_table_from_csv_V2(csv("short.csv", "ID,English\nk2,two\n").c_str(), "English", nullptr));
  EXPECT_EQ(loc("k2,two"), "");
}

TEST_F(LocTableTest, CollisionsDropTheLaterKey)
{
  loc_key_hasher = &clashing_hasher;
  LogCapture log;
  ASSERT_TRUE(load_localization_table_from_csv(csv("a.csv", "clash-a;first\nclash-b;second\nk1;x\n").c_str(), 0,
    nullptr));
  EXPECT_EQ(log.count("[LANG] wyhash collision on key 'clash-b' (hash 0x1234) -- bump LOC_HASH_SEED and rebuild"), 1);
  EXPECT_EQ(loc("clash-a"), "first");
  EXPECT_EQ(loc("k1"), "x");
  // A later file too: its value for the colliding key is dropped.
  log.clear();
  ASSERT_TRUE(load_localization_table_from_csv(csv("b.csv", "clash-b;third\n").c_str(), 0, nullptr));
  EXPECT_EQ(log.count("wyhash collision on key 'clash-b'"), 1);
  EXPECT_EQ(loc("clash-a"), "first");

  // Placeholders of missing keys: the second key gets the first one's text, with the error.
  log.clear();
  LocalizedTextEntry *a = get_fake_loc_for_missing_key("clash-a");
  EXPECT_EQ(get_fake_loc_for_missing_key("clash-b"), a);
  EXPECT_STREQ(get_localized_text(a), "clash-a");
  EXPECT_EQ(log.count("[LANG] wyhash collision on fake key 'clash-b' (hash 0x1234) -- bump LOC_HASH_SEED and rebuild"),
    1);
}

TEST_F(LocTableTest, FullTable)
{
  setLanguages({"English", "French", "Russian"});
  LogCapture log;
  const std::string path = csv("full.csv", "ID;<French>;<English>\nk1;un;one\nk2;;two\nk3;trois\n");
  ASSERT_TRUE(loadFull(path));
  EXPECT_EQ(log.count("Language 'Russian' not found."), 1);
  EXPECT_EQ(fullKeys(), 3u);
  EXPECT_EQ(fullEntries(), 9u);
  EXPECT_EQ(loc_for("k1", "English"), "one");
  EXPECT_EQ(loc_for("k1", "French"), "un");
  EXPECT_EQ(loc_for("k2", "French"), "");
  EXPECT_EQ(loc_for("k3", "English"), "");
  EXPECT_EQ(loc_for("k1", "Russian"), ""); // no column for it
  EXPECT_EQ(loc_for("k1", "German"), "<null>");
  EXPECT_EQ(loc_for("k9", "English"), "<null>");
  EXPECT_EQ(text_or_null(get_localized_text_for_lang_id("k1", getLangId("English"))), "one");
  EXPECT_EQ(text_or_null(get_localized_text_for_lang_id("k1", 3)), "<null>");
  EXPECT_EQ(getLangId("French"), 1);
  EXPECT_STREQ(getLangById(2), "Russian");
  EXPECT_EQ(getLangById(3), nullptr);
  EXPECT_EQ(get_plural_form_id_for_lang("Russian", 5), 2);
  // Null and empty names and keys find nothing.
  EXPECT_EQ(loc_for("k1", ""), "<null>");
  EXPECT_EQ(loc_for("", "English"), "<null>");
  EXPECT_EQ(text_or_null(get_localized_text_for_lang(nullptr, "English")), "<null>");
  EXPECT_EQ(text_or_null(get_localized_text_for_lang("k1", nullptr)), "<null>");
  EXPECT_EQ(text_or_null(get_localized_text_for_lang_id(nullptr, 0)), "<null>");
  EXPECT_EQ(text_or_null(get_localized_text_for_lang_id("k1", -1)), "<null>");
  EXPECT_EQ(getLangId(""), -1);
  EXPECT_EQ(getLangId(nullptr), -1);
  EXPECT_EQ(getLangById(-1), nullptr);
  EXPECT_EQ(get_plural_form_id_for_lang(nullptr, 1), -1);
  EXPECT_EQ(get_plural_form_id_for_lang("German", 1), -1);

  // A second file adds keys and replaces texts; the key indexes stay.
  ASSERT_TRUE(loadFull(csv("more.csv", "ID;<English>;<Russian>\nk4;four;chetyre\nk1;ONE;odin\n")));
  EXPECT_EQ(fullKeys(), 4u);
  EXPECT_EQ(fullEntries(), 12u);
  EXPECT_EQ(loc_for("k1", "English"), "ONE");
  EXPECT_EQ(loc_for("k1", "French"), "un");
  EXPECT_EQ(loc_for("k4", "Russian"), "chetyre");
  EXPECT_FALSE(loadFull(dir.path("missing.csv")));
  // The single-language table is another store.
  EXPECT_EQ(loc("k1"), "<null>");
}

TEST_F(LocTableTest, FullTableOutOfStepWithItsLanguagesDropsValues)
{
  setLanguages({"English"});
  ASSERT_TRUE(loadFull(csv("full.csv", "ID;<English>\nk1;one\n")));
  // A start-up that changed the language list without a shutdown leaves the table out of step: its values
  // are dropped and its lookups give nothing, never a slot past the table.
  setLanguages({"English", "French", "German"});
  LogCapture log;
  ASSERT_TRUE(loadFull(csv("more.csv", "ID;<English>;<French>;<German>\nk1;one;un;eins\n")));
  EXPECT_EQ(log.count("tableFull.size() = 1 mapFull.size()=1 nLangs=3"), 3);
  EXPECT_EQ(loc_for("k1", "German"), "<null>");
  EXPECT_EQ(log.count("slot < tableFull.size()"), 1);
  EXPECT_EQ(loc_for("k1", "English"), "one");
}

TEST_F(LocTableTest, ColumnLoaderIntoCallerContainers)
{
  OAHashNameMap<false> ids;
  tmv::Vector<char *> col;
  ASSERT_TRUE(load_col_from_csv(csv("col.csv", "a;1;one\nb;2;two\n;x;y\nc;3\n").c_str(), 1, &ids, &col));
  ASSERT_EQ(ids.nameCount(), 3u);
  ASSERT_EQ(col.size(), 3u);
  EXPECT_STREQ(col[ids.getNameId("a")], "one");
  EXPECT_STREQ(col[ids.getNameId("b")], "two");
  EXPECT_STREQ(col[ids.getNameId("c")], "");
  EXPECT_EQ(loc("a"), "<null>"); // the table is not touched

  // A duplicate fails the load; the other rows keep their places.
  LogCapture log;
  EXPECT_FALSE(load_col_from_csv(csv("dup.csv", "d;4\na;again\ne;5\n").c_str(), 0, &ids, &col));
  EXPECT_EQ(log.count("Duplicate localization table entry 'a'"), 1);
  ASSERT_EQ(ids.nameCount(), 5u);
  ASSERT_EQ(col.size(), 5u);
  EXPECT_STREQ(col[ids.getNameId("a")], "one");
  EXPECT_STREQ(col[ids.getNameId("d")], "4");
  EXPECT_STREQ(col[ids.getNameId("e")], "5");
  EXPECT_FALSE(load_col_from_csv(dir.path("missing.csv").c_str(), 0, &ids, &col));
  for (char *t : col)
    memfree_anywhere(t);
}

TEST_F(LocTableTest, KeyDumpAndAllTexts)
{
  LocKeyDump *dump = make_loc_key_dump();
  ASSERT_TRUE(load_localization_table_from_csv(csv("a.csv", "k1;one\nk2;two\n").c_str(), 0, dump));
  // A key that only a later load gives a text in another column.
  ASSERT_TRUE(load_localization_table_from_csv(csv("b.csv", "k3;x;\n").c_str(), 0, nullptr));
  // A dumped key without a text in the table.
  dump->tryAddString(loc_hash_key("k9"), "k9", 2, nullptr);
  tmv::Vector<const char *> keys, texts;
  keys.push_back("stale");
  get_all_localization(dump, keys, texts);
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(texts.size(), 2u);
  std::map<std::string, std::string> got;
  for (uint32_t i = 0; i < keys.size(); i++)
    got[keys[i]] = texts[i];
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"k1", "one"}, {"k2", "two"}}));
  get_all_localization(nullptr, keys, texts);
  EXPECT_TRUE(keys.empty() && texts.empty());
  destroy_loc_key_dump(dump);
  destroy_loc_key_dump(nullptr);
}
