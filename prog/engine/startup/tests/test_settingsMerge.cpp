/*
 * Checks how configuration text ends up in the settings: plain and order-preserving merges, single
 * command-line overrides, the filter for default overrides, and the allow-lists for overrides and
 * saved configs. The merge, override and allow-list tables are parsed with blk_from, run through
 * one engine call and compared as printed text, while LogCapture counts the messages written. The
 * saved-config test works on the global settings block instead of a local one, so it empties that
 * block before and after use.
 */
#include "settingsTestUtil.h"
#include <ioSys/tmv_dbNameMap.h>
#include <startup/tmv_settings.h>

namespace
{
// Both sides are printed by blk_text, the expected one after being parsed, so a literal may be
// spaced freely but must list its parameters in the resulting order.
void expect_blk(const DataBlock &got, const char *expected)
{
  EXPECT_EQ(blk_text(got), blk_text(blk_from(expected))) << "expected: " << expected;
}
} // namespace

// The plain merge drops the old parameters of a name and appends the new ones. The
// order-preserving merge keeps only the first old slot: with a=9, b=0, a=8, a=7, a=6 and new
// values 1, 2, 3, the 1 takes the place of 9, the other old values go, and 2 and 3 land after b.
TEST(SettingsMerge, ReplaceAllAndOrderPreserving)
{
  struct Case
  {
    bool preserve;
    const char *dst, *src, *expected;
  };
  const Case cases[] = {
    {false, "a:i=9; b:i=0; a:i=8", "a:i=1", "b:i=0; a:i=1"},
    {true, "a:i=9; b:i=0; a:i=8; a:i=7; a:i=6", "a:i=1; a:i=2; a:i=3", "a:i=1; b:i=0; a:i=2; a:i=3"},
    {true, "b:i=0", "a:i=1; a:i=2; a:i=3", "b:i=0; a:i=1; a:i=2; a:i=3"},
    // Child blocks: an existing name merges into the first such block; two blocks of a new name both land.
    {false, "g{ x:i=1; y:i=2 } g{ z:i=3 }", "g{ x:i=5 } n{ a:i=1 } n{ b:i=2 }",
      "g{ y:i=2; x:i=5 } g{ z:i=3 } n{ a:i=1 } n{ b:i=2 }"},
    {true, "g{ x:i=1; y:i=2; x:i=4 }", "g{ x:i=5 }", "g{ x:i=5; y:i=2 }"},
    // Every value type travels through the copy.
    {false, "", "s:t=\"v\"; r:r=1.5; p2:p2=1,2; p3:p3=1,2,3; p4:p4=1,2,3,4; ip2:ip2=1,2; ip3:ip3=1,2,3; "
                "b:b=yes; c:c=1,2,3,4; m:m=[[1,0,0] [0,1,0] [0,0,1] [1,2,3]]; i64:i64=5; ip4:ip4=1,2,3,4",
      "s:t=\"v\"; r:r=1.5; p2:p2=1,2; p3:p3=1,2,3; p4:p4=1,2,3,4; ip2:ip2=1,2; ip3:ip3=1,2,3; "
      "b:b=yes; c:c=1,2,3,4; m:m=[[1,0,0] [0,1,0] [0,0,1] [1,2,3]]; i64:i64=5; ip4:ip4=1,2,3,4"},
  };
  for (const Case &c : cases)
  {
    DataBlock dst = blk_from(c.dst);
    const DataBlock src = blk_from(c.src);
    if (c.preserve)
      merge_data_block_and_save_order(dst, src);
    else
    {
      blkmerge::OverrideAll all;
      merge_data_block(dst, src, all);
    }
    SCOPED_TRACE(c.src);
    expect_blk(dst, c.expected);
  }
}

// An override reads as path/name:type=value. It replaces every parameter of that name in the
// block, creates missing blocks, ignores extra slashes in the path and splits at the first '='
// only. An empty name, a missing value or an unknown type is refused.
TEST(SettingsCmdLine, OverrideSyntax)
{
  struct Case
  {
    const char *arg;
    bool ok;
    const char *expected; // the block after the override, which starts as `gfx{ quality:t="low"; quality:t="mid" }`
  };
  const char *start = "gfx{ quality:t=\"low\"; quality:t=\"mid\" }";
  const Case cases[] = {
    {"gfx/quality:t=high", true, "gfx{ quality:t=\"high\" }"},
    {"a:i=1", true, "gfx{ quality:t=\"low\"; quality:t=\"mid\" } a:i=1"},
    {"//ui//scale:r=2", true, "gfx{ quality:t=\"low\"; quality:t=\"mid\" } ui{ scale:r=2 }"},
    {"gfx/path:t=a/b=c", true, "gfx{ quality:t=\"low\"; quality:t=\"mid\"; path:t=\"a/b=c\" }"},
    {"=5", false, nullptr},
    {"/=5", false, nullptr},
    {"gfx/quality", false, nullptr},
    {"gfx/quality:t", false, nullptr},
    {"gfx/quality:zz=1", false, nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.arg);
    DataBlock blk = blk_from(start);
    // Created anew for each row, so that a count of 1 belongs to this override alone.
    LogCapture log;
    EXPECT_EQ(tsg_apply_command_line_arg_to_blk(&blk, c.arg, "config"), c.ok);
    if (c.ok)
    {
      expect_blk(blk, c.expected);
      EXPECT_EQ(log.count("applied '" + std::string(c.arg) + "' to 'config'"), 1);
    }
    else
      EXPECT_EQ(log.count("can't apply '" + std::string(c.arg) + "' to 'config'"), 1);
  }
}

// A credential word is matched without regard to case and anywhere in the parameter name, as
// "xlogin" shows, but not in the value. Everything after the first '=' is replaced, so a second
// override in the same argument vanishes too. Text without '=' comes back as it is.
TEST(SettingsCmdLine, CredentialsAreHiddenInLogs)
{
  const std::pair<const char *, const char *> cases[] = {
    {"ui/login:t=x", "ui/login:t=<hidden>"},
    {"xlogin:t=x", "xlogin:t=<hidden>"},
    {"net/AuthToken:t=abc", "net/AuthToken:t=<hidden>"},
    {"yup/password:t=a; b/passwd:t=c", "yup/password:t=<hidden>"},
    {"SESSION_id:t=1", "SESSION_id:t=<hidden>"},
    {"web/Cookie:t=1", "web/Cookie:t=<hidden>"},
    {"app/secretKey:t=1", "app/secretKey:t=<hidden>"},
    {"gfx/quality:t=high", "gfx/quality:t=high"},
    {"gfx/quality:t=password", "gfx/quality:t=password"},
    {"login:t", "login:t"},
  };
  for (const auto &[arg, shown] : cases)
  {
    // The longest result here has 24 characters, so these rows do not cover truncation.
    char buf[64];
    EXPECT_STREQ(tsg_cli_arg_value_for_log(arg, buf, sizeof(buf)), shown);
  }

  // Neither the applied nor the refused override shows the value.
  DataBlock blk;
  LogCapture log;
  EXPECT_TRUE(tsg_apply_command_line_arg_to_blk(&blk, "acc/token:t=s3cr3t", "config"));
  EXPECT_FALSE(tsg_apply_command_line_arg_to_blk(&blk, "acc/password:zz=hunter2", "config"));
  // Hiding concerns the log only: the block still receives the real value.
  EXPECT_STREQ(blk.getBlockByName(blk.getNameId("acc"))->getStr("token"), "s3cr3t");
  EXPECT_FALSE(log.anyContains("s3cr3t"));
  EXPECT_FALSE(log.anyContains("hunter2"));
  EXPECT_EQ(log.count("acc/token:t=<hidden>"), 1);
}

TEST(SettingsCmdLine, DefaultFilterKeepsChangedSettings)
{
  const TsgConfigFilter none = gen_default_override_filter(nullptr);
  EXPECT_TRUE(none("gfx/quality:t=x"));

  DBNameMap changed;
  changed.addNameId("gfx/quality");
  // The returned filter is dropped on purpose of the check below: names given in this call must
  // still be refused by the filter made in the next one.
  gen_default_override_filter(&changed);
  DBNameMap more;
  more.addNameId("volume");
  const TsgConfigFilter f = gen_default_override_filter(&more);
  EXPECT_FALSE(f("gfx/quality:t=x"));
  EXPECT_FALSE(f("volume"));
  // Names are compared whole, so a changed "gfx/quality" does not hold back "gfx/quality2".
  EXPECT_TRUE(f("gfx/quality2:t=x"));
  EXPECT_TRUE(f("a:i=1"));
}

TEST(SettingsAllowList, OverridesAreFiltered)
{
  // The values inside the allow-list play no part, only the names do: volume is listed with 0 and
  // still takes 5.
  const char *settings = "volume:i=1; gamma:r=1; sound{ master:i=1 }"
                         "__allowedConfigOverrides{ __allow_force_apply_all:b=no; volume:i=0;"
                         "  sound{ __allow_all_params:b=yes; __exclude_allow{ master:i=0 } } }";
  struct Case
  {
    const char *cfg;
    const char *expected_changes; // the settings' params and blocks besides the allow-list
    // Refusals are counted per parameter or per whole block: the first row loses gamma,
    // sound/master and the video block, which makes 3.
    int refused;
  };
  const Case cases[] = {
    {"volume:i=5; gamma:r=2; sound{ a:i=1; master:i=3 } video{ x:i=1 }",
      "gamma:r=1; sound{ master:i=1; a:i=1 } volume:i=5", 3},
    // The switch lifts the excludes; being no listed setting, it is itself refused.
    {"__ignore_override_excludes:b=yes; sound{ master:i=3 }", "volume:i=1; gamma:r=1; sound{ master:i=3 }", 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.cfg);
    DataBlock dst = blk_from(settings);
    DataBlock cfg = blk_from(c.cfg);
    LogCapture log;
    // Of the three flags only the middle one is set, and with it the merged block is expected to
    // hold an originalConfigBlk copy.
    tsg_apply_config_blk_ex(dst, cfg, false, true, false);
    EXPECT_EQ(log.count("is not allowed for overwrite! check settings.blk"), c.refused);
    dst.removeBlock("__allowedConfigOverrides");
    // The kept copy is the configuration as it was handed in.
    EXPECT_EQ(blk_text(*dst.getBlockByName(dst.getNameId("originalConfigBlk"))), blk_text(blk_from(c.cfg)));
    dst.removeBlock("originalConfigBlk");
    expect_blk(dst, c.expected_changes);
  }

  DataBlock dst = blk_from(settings);
  DataBlock cfg = blk_from("volume:i=5; gamma:r=2");
  LogCapture log;
  tsg_apply_config_blk_ex(dst, cfg, true, false, false);
  EXPECT_EQ(log.count("Settings: '/gamma' is not allowed for overwrite! check settings.blk"), 1);
  EXPECT_EQ(dst.getReal("gamma"), 1.f);

  // No allow-list: everything goes through, and order preservation overwrites in place.
  DataBlock open = blk_from("a:i=1; b:i=2; a:i=3");
  DataBlock cfg2 = blk_from("a:i=7");
  // The last flag keeps the order: the first a takes 7 in its old place and the second a is
  // dropped.
  tsg_apply_config_blk_ex(open, cfg2, false, false, true);
  expect_blk(open, "a:i=7; b:i=2");
}

TEST(SettingsAllowList, SavedConfig)
{
  DataBlock &settings = *get_settings_blk();
  // The filter reads its allow-list from these global settings; without a list it must leave the
  // config whole.
  settings.setFrom(&DataBlock::emptyBlock);
  DataBlock cfg = blk_from("a:i=1; b:i=2; ui{ x:i=1 } net{ y:i=1 }");
  tsg_filter_saved_config(cfg);
  expect_blk(cfg, "a:i=1; b:i=2; ui{ x:i=1 } net{ y:i=1 }");

  DataBlock list = blk_from("__allowedSavedConfig{ __allow_force_apply_all:b=no; a:i=0; ui{ __allow_all_params:b=yes } }");
  tsg_restore_settings_blk(list);
  LogCapture log;
  tsg_filter_saved_config(cfg);
  expect_blk(cfg, "a:i=1; ui{ x:i=1 }");
  // One message for parameter b and one for the whole net block.
  EXPECT_EQ(log.count("is not allowed for overwrite!"), 2);
  // Later tests in the same process must not inherit this allow-list.
  settings.reset();
}
