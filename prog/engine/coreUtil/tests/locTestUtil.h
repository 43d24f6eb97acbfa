// Helpers of the localisation tests: a fixture that starts and ends every test with no table, no run-time
// texts, no override, empty settings and the real key hash; CSV files on disk; texts of lookups as strings.
#pragma once
#include "../../osApiWrappers/tests/fileTestUtil.h"
#include "../locHash.h"
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <osApiWrappers/tmv_localConv.h>
#include <startup/tmv_settings.h>
#include <util/tmv_localization.h>
#include <gtest/gtest.h>
#include <string>

namespace loctest
{
// The text of a lookup, "<null>" for none.
inline std::string text_or_null(const char *s) { return s ? s : "<null>"; }
inline std::string loc(const char *key)
{
  LocalizedTextEntry *e = get_localized_text_id_silent(key);
  return e ? get_localized_text(e) : "<null>";
}
inline std::string loc_for(const char *key, const char *lang) { return text_or_null(get_localized_text_for_lang(key, lang)); }

inline void parse_blk(DataBlock &blk, const std::string &text)
{
  ASSERT_TRUE(dblk::load_text(blk, {text.data(), text.size()})) << text;
}

class LocTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dd_init_local_conv();
    reset();
  }
  void TearDown() override { reset(); }
  static void reset()
  {
    shutdown_localization();
    clear_rta_localization();
    set_default_lang_override(nullptr);
    get_settings_blk()->clearData();
    loc_key_hasher = &loc_wyhash_key;
    tmv_on_duplicate_loc_key = nullptr;
  }
  // A CSV file in the test's folder; its absolute path.
  std::string csv(const std::string &name, const std::string &text)
  {
    dir.write(name, text);
    return dir.path(name);
  }
  // Settings of the process for this test (taken from a DataBlock text).
  void settings(const std::string &text) { parse_blk(*get_settings_blk(), text); }

  filetest::TmpDir dir;
  // Makes the settings block the process's for every test of the program.
  static inline TamroSettingsBlkHolder holder;
};
} // namespace loctest
