/*
 * Checks how names from outside data are turned into paths: dd_join_untrusted_name joins one to a
 * folder or refuses it, and dd_is_plain_file_name tells whether it is a single component. Each
 * test runs a table of names against the expected answer, the first one over a real folder tree
 * with symbolic links.
 */
#include "fileTestUtil.h"

using filetest::TmpDir;

TEST(UntrustedName, NamesFromOutsideDataStayBelowTheFolder)
{
  TmpDir d;
  d.mkdir("game/sub");
  d.mkdir("outside");
  // One link leads to an existing folder outside game, the other to a target that is never
  // created; names through either must be refused.
  std::filesystem::create_directory_symlink(d.path("outside"), d.path("game/out"));
  std::filesystem::create_symlink(d.path("missing"), d.path("game/dangling"));
  const std::string game = d.path("game");
  struct Case
  {
    std::string name;
    const char *joined; // null: refused
  } cases[] = {
    {"a.grp", "a.grp"},
    {"sub/./b.grp", "sub/b.grp"},
    {"sub//c.grp", "sub/c.grp"},
    {"new/deeper/d.grp", "new/deeper/d.grp"},
    {"sub/x..y", "sub/x..y"},
    {"", nullptr},
    {"/etc/passwd", nullptr},
    {"~/x", nullptr},
    {"../x", nullptr},
    {"sub/../../x", nullptr},
    {"sub/..", nullptr},
    {"a\\b", nullptr},
    {".", nullptr},
    {"out/x.grp", nullptr},
    {"dangling", nullptr},
    {"dangling/x", nullptr},
  };
  for (const Case &c : cases)
  {
    // The old text makes a refusal visible in the buffer: it must come back empty, not unchanged.
    char out[DD_MAX_PATH] = "untouched";
    const bool ok = dd_join_untrusted_name(out, sizeof(out), game.c_str(), c.name.c_str());
    EXPECT_EQ(ok, c.joined != nullptr) << c.name;
    EXPECT_STREQ(out, c.joined ? (game + "/" + c.joined).c_str() : "") << c.name;
  }
  char out[DD_MAX_PATH];
  EXPECT_FALSE(dd_join_untrusted_name(out, sizeof(out), game.c_str(), "a\0b", 3)) << "a NUL inside the name";
  EXPECT_TRUE(dd_join_untrusted_name(out, sizeof(out), (game + "/").c_str(), "a.grp"));
  EXPECT_EQ(std::string(out), game + "/a.grp") << "no second separator";

  // The length limit refuses, never cuts: the room is the buffer size given.
  const std::string name(DD_MAX_PATH - game.size() - 2, 'n');
  // Folder, separator and name add up to DD_MAX_PATH - 1 characters, which leaves one byte for the
  // NUL. One more character, or a buffer 9 bytes smaller, no longer fits.
  EXPECT_TRUE(dd_join_untrusted_name(out, sizeof(out), game.c_str(), name.c_str()));
  EXPECT_FALSE(dd_join_untrusted_name(out, sizeof(out), game.c_str(), (name + "n").c_str()));
  EXPECT_FALSE(dd_join_untrusted_name(out, sizeof(out) - 9, game.c_str(), name.c_str()));
}

TEST(UntrustedName, PlainFileNameIsOneComponent)
{
  const struct
  {
    std::string name;
    bool plain;
  } cases[] = {
    {"bank.fev", true}, {"..x", true}, {"x..", true}, {".hidden", true}, {"~x", true},
    {"", false}, {".", false}, {"..", false}, {"../x", false}, {"a/b", false}, {"a/", false}, {"/a", false},
    {"a\\b", false}, {std::string("a\0b", 3), false},
  };
  // Passing data and size keeps the bytes after an embedded NUL in view; c_str alone would show
  // just "a".
  for (const auto &c : cases)
    EXPECT_EQ(dd_is_plain_file_name(c.name.data(), c.name.size()), c.plain) << c.name;
  EXPECT_FALSE(dd_is_plain_file_name(nullptr));
  EXPECT_TRUE(dd_is_plain_file_name("a.fev"));
}
