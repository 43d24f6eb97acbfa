// Eight threads look texts up, ask for placeholders and add run-time texts while another thread loads the
// tables, shuts them down and starts them again. Handles of the main table and of the placeholders are not
// read after their lookup: a shutdown may free them at any time.
#include "locTestUtil.h"
#include <atomic>
#include <thread>
#include <vector>

using namespace loctest;

TEST_F(LocTest, LookupsOnEightThreadsWhileTheTablesReload)
{
  std::string rows = "ID;<English>;<Russian>\n";
  for (int i = 0; i < 300; i++)
    rows += "t/k" + std::to_string(i) + ";one " + std::to_string(i) + ";odin\n";
  csv("main.csv", rows);
  csv("full.csv", rows);
  DataBlock cfg;
  parse_blk(cfg, "locTable{ file:t=\"" + dir.path("main.csv") + "\" }\nlocTableFull{ file:t=\"" + dir.path("full.csv") +
                   "\" }\ntext_translation{ lang:t=\"English\"; lang:t=\"Russian\" }\n");
  ASSERT_TRUE(startup_localization_V2(cfg, "Russian", nullptr));

  constexpr int THREADS = 8, MISSING = 64, RTA = 50;
  LogCapture log;
  std::atomic<bool> stop{false};
  // Wrong answers seen by the readers, and start-ups that failed.
  std::atomic<int> badTexts{0}, badPlurals{0}, badLanguages{0}, failedStartups{0};
  std::atomic<int> cycles{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < THREADS; t++)
    readers.emplace_back([&, t] {
      std::vector<std::string> rta;
      for (int j = 0; j < RTA; j++)
        rta.push_back("t/rta" + std::to_string(t) + "_" + std::to_string(j));
      for (int pass = 0; pass < 64 || !stop.load(); pass++)
      {
        for (int i = 0; i < 300; i += 7)
        {
          const std::string k = "t/k" + std::to_string(i);
          get_localized_text(get_localized_text_id_silent(k.c_str()));
          does_localized_text_exist(k.c_str());
          get_localized_text_for_lang(k.c_str(), "English");
          get_localized_text_for_lang_id(k.c_str(), 1);
        }
        const std::string missing = "t/missing" + std::to_string((pass * 5 + t) % MISSING);
        get_localized_text_id(missing.c_str());
        get_fake_loc_for_missing_key(("t/fake" + std::to_string(pass % 32)).c_str());
        const std::string &key = rta[size_t(pass) % RTA];
        add_rta_localized_key_text(key.c_str(), key.c_str());
        // Run-time texts outlive the shutdowns: their bytes may be read ("" while no table is there).
        const char *text = get_localized_text(get_localized_text_id_silent(key.c_str()));
        if (*text && strcmp(text, key.c_str()) != 0)
          badTexts++;
        const int plural = get_plural_form_id(5);
        if (plural != -1 && plural != 2)
          badPlurals++;
        if (get_plural_form_id_for_lang("Russian", 2) > 1)
          badPlurals++;
        const char *cur = get_current_language();
        if (strcmp(cur, "Russian") != 0 && strcmp(cur, "English") != 0)
          badLanguages++;
        getLangId("Russian");
      }
    });

  std::thread loader([&] {
    for (int i = 0; i < 40; i++)
    {
      shutdown_localization();
      std::this_thread::yield();
      if (!startup_localization_V2(cfg, "Russian", nullptr))
        failedStartups++;
      set_language_to_settings(i % 2 ? "Russian" : "English");
      cycles++;
    }
  });
  loader.join();
  stop = true;
  for (std::thread &r : readers)
    r.join();

  EXPECT_EQ(badTexts.load(), 0);
  EXPECT_EQ(badPlurals.load(), 0);
  EXPECT_EQ(badLanguages.load(), 0);
  EXPECT_EQ(failedStartups.load(), 0);
  EXPECT_EQ(cycles.load(), 40);
  // Each missing key is reported once, whichever threads asked for it (a lookup that found no table at all
  // reports nothing, hence the last round here).
  for (int m = 0; m < MISSING; m++)
    get_localized_text_id(("t/missing" + std::to_string(m)).c_str());
  EXPECT_EQ(log.count("[LANG] error: no key 't/missing"), MISSING);
  EXPECT_EQ(loc("t/k7"), "odin");
  EXPECT_EQ(loc_for("t/k7", "English"), "one 7");
  for (int t = 0; t < THREADS; t++)
    for (int j = 0; j < RTA; j++)
    {
      const std::string key = "t/rta" + std::to_string(t) + "_" + std::to_string(j);
      EXPECT_EQ(loc(key.c_str()), key);
    }
  EXPECT_STREQ(get_localized_text(get_fake_loc_for_missing_key("t/fake3")), "t/fake3");
}
