/*
 * Tests loading the settings from real files in a temporary folder: patches, overrides, texture
 * streaming, reloads and the failures along the way. The SettingsFiles fixture makes the folder
 * and resets the global settings around each test, because all tests share that one block. Most
 * tests write files, call load and read the result back through settings(). Those that need a
 * command line run in a forked child, since it can be set up once per process.
 */
#include "real_argv.h"
#include "settingsTestUtil.h"
#include <debug/tmv_fatal.h>
#include <fstream>
#include <ioSys/tmv_dataBlockUtils.h>
#include <osApiWrappers/tmv_files.h>
#include <startup/tmv_argv.h>
#include <startup/tmv_settings.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct SettingsFiles : testing::Test
{
  std::string dir;
  // The reset also clears the stored path, so a test cannot reload a file left over from another
  // one.
  void SetUp() override
  {
    char tmpl[] = "/tmp/settings_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    get_settings_blk()->reset();
  }
  void TearDown() override
  {
    get_settings_blk()->reset();
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  std::string write(const std::string &name, const std::string &text) const
  {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  static const DataBlock &settings() { return *get_settings_blk(); }
  // An empty name is passed on as null, which makes the loader fall back to the stored path.
  // Texture streaming is on and no copy of the configuration is kept.
  static void load(const std::string &fname, const DataBlock &cmdline = DataBlock(),
    const DataBlock &overrides = DataBlock())
  {
    tsg_load_settings_blk_ex(cmdline, fname.empty() ? nullptr : fname.c_str(), overrides, false, false, true);
  }
};

// Sets up the process command line (once per process: call inside in_fresh_process).
void set_command_line(std::vector<std::string> args)
{
  // Static, because ptrs points into these strings and both must outlive the call.
  static std::vector<std::string> keep;
  static std::vector<char *> ptrs;
  keep = std::move(args);
  keep.insert(keep.begin(), "prog");
  // Pointers are taken only after "prog" is inserted, as the insertion moves the strings.
  for (std::string &a : keep)
    ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  tsg_init_argv(int(keep.size()), ptrs.data());
}
} // namespace

TEST(SettingsHolder, HooksReachTheBlocks)
{
  // The constructor installs the hooks; at the end of the scope the destructor empties both
  // blocks.
  TamroSettingsBlkHolder holder;
  EXPECT_EQ(tsg_get_settings(), get_settings_blk());
  EXPECT_EQ(tsg_get_game_params(), get_game_params_blk());
}

TEST_F(SettingsFiles, PatchEditsTheLoadedSettings)
{
  const std::string f = write("settings.blk", "a:i=1; b:t=\"x\"; gfx{ q:i=1 }");
  // The patch replaces a param, replaces one inside a nested block and adds a new one, while a is
  // left alone to show that the rest of the file survives.
  write("settings.linux64.patch", "\"@override:b\":t=\"patched\"\n\"@override:gfx\"{ \"@override:q\":i=2 }\nn:i=4");
  LogCapture log;
  load(f);
  EXPECT_EQ(settings().getInt("a", -1), 1);
  EXPECT_EQ(settings().getInt("n", -1), 4);
  EXPECT_STREQ(settings().getStr("b"), "patched");
  EXPECT_EQ(settings().getBlockByName(settings().getNameId("gfx"))->getInt("q", -1), 2);
  EXPECT_STREQ(settings().getStr("__settings_blk_path"), f.c_str());
  // Missing settings are reported again once the load is over.
  EXPECT_FALSE(dblk::get_flags(settings()).test(dblk::ReadFlag::ROBUST));
  EXPECT_EQ(log.count("tsg_load_settings_blk: patching with " + path("settings.linux64.patch") + " - OK"), 1);
}

TEST_F(SettingsFiles, PatchFileNames)
{
  // Only a final ".blk", in any letter case, is cut from the name. In the other cases the whole
  // name stays and the platform follows without a dot.
  const std::pair<const char *, const char *> cases[] = {
    {"cfg.BLK", "cfg.linux64.patch"},
    {"cfg.txt", "cfg.txtlinux64.patch"},
    {"cfg.blkx", "cfg.blkxlinux64.patch"},
    {"cfg", "cfglinux64.patch"},
  };
  for (const auto &[name, patch] : cases)
  {
    SCOPED_TRACE(name);
    const std::string f = write(name, "a:i=1");
    write(patch, "p:i=2");
    load(f);
    EXPECT_EQ(settings().getInt("a", -1), 1);
    EXPECT_EQ(settings().getInt("p", -1), 2);
  }
}

TEST_F(SettingsFiles, BadPatchesAreLoggedWithoutContent)
{
  const std::string f = write("settings.blk", "a:i=1");
  // The braces are never closed, so parsing fails after a line with a secret-looking value has
  // been read; neither the parser nor the loader may quote it.
  write("settings.linux64.patch", "pw:t=\"hunter2\"\nbroken{{{");
  LogCapture log;
  load(f);
  EXPECT_EQ(log.count("tsg_load_settings_blk: patching with " + path("settings.linux64.patch") + " - Failed!"), 1);
  EXPECT_FALSE(log.anyContains("hunter2"));
  EXPECT_TRUE(log.anyContains("settings.linux64.patch"));
  EXPECT_EQ(settings().getInt("a", -1), 1);

  // A patch that cannot be read (a folder of that name) does not stop the load either.
  ASSERT_EQ(unlink(path("settings.linux64.patch").c_str()), 0);
  ASSERT_EQ(mkdir(path("settings.linux64.patch").c_str(), 0700), 0);
  DataBlock overrides = blk_from("b:i=5");
  // The override must still arrive, which shows that the steps after the failed patch are carried
  // out.
  load(f, DataBlock(), overrides);
  EXPECT_EQ(settings().getInt("a", -1), 1);
  EXPECT_EQ(settings().getInt("b", -1), 5);
}

TEST_F(SettingsFiles, MissingFilesLeaveEmptySettingsAndOverridesStillApply)
{
  // Neither a settings file nor a patch exists here, so v can come only from the override.
  DataBlock overrides = blk_from("v:i=3");
  load(path("none.blk"), DataBlock(), overrides);
  EXPECT_EQ(settings().getInt("v", -1), 3);
  EXPECT_EQ(settings().paramCount(), 2); // v and the loaded path
  EXPECT_STREQ(settings().getStr("__settings_blk_path"), path("none.blk").c_str());
}

TEST_F(SettingsFiles, OverridesFromFileAndCommandLine)
{
  // The allow-list is searched by name, so the values in it, such as vol:i=0, play no part. Force
  // is switched off explicitly because it defaults to true.
  const std::string f = write("settings.blk", "vol:i=1; gfx{ q:t=\"low\"; shadows:b=no }"
                                              "__allowedConfigOverrides{ __allow_force_apply_all:b=no; vol:i=0;"
                                              "  gfx{ q:t=\"\" } }");
  // The command line wins over the override file; what the allow-list refuses is dropped from both.
  DataBlock overrides = blk_from("vol:i=2; gfx{ q:t=\"mid\"; shadows:b=yes } other:i=1");
  DataBlock cmdline = blk_from("vol:i=3; gfx{ q:t=\"high\" }");
  LogCapture log;
  // The command line first turns the override's vol 2 into 3 and q "mid" into "high". The filter
  // then drops shadows and other, one log line each, so shadows keeps the "no" of the settings
  // file.
  load(f, cmdline, overrides);
  EXPECT_EQ(settings().getInt("vol", -1), 3);
  // A single vol shows that the old value was replaced and the new one not added beside it.
  EXPECT_EQ(settings().paramCountById(settings().getNameId("vol")), 1);
  const DataBlock *gfx = settings().getBlockByName(settings().getNameId("gfx"));
  EXPECT_STREQ(gfx->getStr("q"), "high");
  EXPECT_FALSE(gfx->getBool("shadows", true));
  EXPECT_EQ(settings().findParam(settings().getNameId("other")), -1);
  EXPECT_EQ(log.count("is not allowed for overwrite!"), 2);
}

TEST_F(SettingsFiles, ReloadUsesTheStoredPath)
{
  const std::string f = write("settings.blk", "a:i=1");
  load(f);
  // The same file gets new content, so reading 7 proves that the load without a name went back to
  // it.
  write("settings.blk", "a:i=7");
  load("");
  EXPECT_EQ(settings().getInt("a", -1), 7);
  EXPECT_STREQ(settings().getStr("__settings_blk_path"), f.c_str());

  // With no stored path, "settings.blk" of the current folder is read.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  dd_add_base_path("");
  // The reset removes the stored path, leaving the loader only its built-in default name.
  get_settings_blk()->reset();
  load("");
  dd_remove_base_path("");
  // The old folder is restored before the checks, and no ASSERT stands in between that could leave
  // the process in the temporary folder.
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(settings().getInt("a", -1), 7);
  EXPECT_STREQ(settings().getStr("__settings_blk_path"), "settings.blk");
}

TEST_F(SettingsFiles, TexStreamingFile)
{
  // The file and the settings both hold the block twice: the first one of the file, with 512, must
  // be the only one left.
  write("tex.blk", "texStreaming{ budget:i=512 } texStreaming{ budget:i=1 }");
  const std::string f = write("settings.blk", "texStreamingFile:t=\"" + path("tex.blk") + "\"\n"
                                              "texStreaming{ budget:i=64 } texStreaming{ old:i=1 }");
  load(f);
  EXPECT_EQ(settings().blockCountById(settings().getNameId("texStreaming")), 1);
  EXPECT_EQ(settings().getBlockByName(settings().getNameId("texStreaming"))->getInt("budget", -1), 512);
  EXPECT_EQ(settings().getStr("texStreamingFile", nullptr), nullptr);

  const std::string g = write("other.blk", "texStreamingFile:t=\"" + path("tex.blk") + "\"");
  // The last argument turns texture streaming off: an empty block must appear, without the budget
  // from the file.
  tsg_load_settings_blk_ex(DataBlock(), g.c_str(), DataBlock(), false, false, false);
  EXPECT_NE(settings().getBlockByName(settings().getNameId("texStreaming")), nullptr);
  EXPECT_EQ(settings().getBlockByName(settings().getNameId("texStreaming"))->paramCount(), 0);
}

TEST_F(SettingsFiles, CommandLineConfigAndOverrideFile)
{
  const std::string f = write("settings.blk", "a:i=1; b:i=1; c:i=1");
  write("settings.custom.patch", "\"@override:c\":i=9");
  write("settings.linux64.patch", "\"@override:c\":i=5");
  const std::string ov = write("override.blk", "a:i=2; b:i=2");
  // The child leaves through _exit, so the folder is removed only by the parent's TearDown.
  in_fresh_process([&] {
    // usePlatformPatch selects settings.custom.patch, so c becomes 9 and not the 5 of the
    // platform's patch. b is 1 in the file, 2 in the override and 3 here, and the command line
    // wins. The last two entries are malformed: one is passed over silently, the other is logged.
    set_command_line({"-config:b:i=3", "-config", "usePlatformPatch:t=custom", "-config:noequals", "-config:=5"});
    LogCapture log;
    tsg_load_settings_blk(true, f.c_str(), ov.c_str(), false, false, true);
    EXPECT_EQ(settings().getInt("a", -1), 2);
    EXPECT_EQ(settings().getInt("b", -1), 3);
    EXPECT_EQ(settings().getInt("c", -1), 9);
    // Logged each time the command line is read: for the platform patch name and for the overrides.
    EXPECT_TRUE(log.anyContains("can't apply '=5' to 'config'"));
    EXPECT_FALSE(log.anyContains("noequals"));

    // Without the command line only the override file applies; a missing override file is no error.
    tsg_load_settings_blk(false, f.c_str(), ov.c_str(), false, false, true);
    EXPECT_EQ(settings().getInt("b", -1), 2);
    // With neither the command line nor an override file in play, b falls back to the 1 of
    // settings.blk.
    tsg_load_settings_blk(false, f.c_str(), (ov + ".missing").c_str(), false, false, true);
    EXPECT_EQ(settings().getInt("b", -1), 1);

    // The filter sees the text of each entry and accepts those starting with 'u', so b:i=3 is left
    // out and only usePlatformPatch reaches cfg.
    const TsgConfigFilter only_a = [](const char *t) { return t[0] == 'u'; };
    DataBlock cfg;
    tsg_apply_command_line_to_config(&cfg, &only_a);
    EXPECT_EQ(blk_text(cfg), blk_text(blk_from("usePlatformPatch:t=\"custom\"")));
  });
}

TEST_F(SettingsFiles, GameParams)
{
  EXPECT_TRUE(tsg_load_game_params_blk(write("gp.blk", "speed:r=2.5").c_str()));
  EXPECT_EQ(get_game_params_blk()->getReal("speed", -1.f), 2.5f);
  // The file on disk is gp.blk, so a name without the extension must find it too.
  EXPECT_TRUE(tsg_load_game_params_blk(path("gp").c_str()));
  // A failed load returns false and leaves the block empty, without the speed read before.
  EXPECT_FALSE(tsg_load_game_params_blk(path("missing.blk").c_str()));
  EXPECT_EQ(get_game_params_blk()->paramCount(), 0);
  // The load sets ROBUST only for its own duration; the flag must not stay on the block.
  EXPECT_FALSE(dblk::get_flags(*get_game_params_blk()).test(dblk::ReadFlag::ROBUST));
}

TEST_F(SettingsFiles, BrokenTexStreamingFileIsFatal)
{
  const std::string missing = write("a.blk", "texStreamingFile:t=\"" + path("none.blk") + "\"");
  EXPECT_DEATH(
    {
      DataBlock::fatalOnMissingFile = false;
      load(missing);
    },
    "failed to load texStreamingFile=" + path("none.blk"));
  // This file loads without trouble but has no texStreaming block, which leads to the second fatal
  // message.
  write("tex.blk", "other{ x:i=1 }");
  const std::string no_block = write("b.blk", "texStreamingFile:t=\"" + path("tex.blk") + "\"");
  EXPECT_DEATH(load(no_block), "failed to get texStreaming block in texStreamingFile=" + path("tex.blk"));
}
