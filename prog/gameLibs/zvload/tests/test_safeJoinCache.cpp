/*
 * Runs each name through zvd_safe_join() and then through ZvdSafeJoinCache::join(), and requires
 * the same verdict, path and logged refusals. The folder holds links that lead inside it, outside
 * it and nowhere. One cache serves both rounds, so the second round asks again for names it has
 * already answered.
 */
#include "zvd_checkTestUtil.h"
#include <zvd_fileUtils.h>
#include <zvd_safeJoinCache.h>

using zvdtest::LogCapture;
using zvdtest::TempDir;

// The cached join answers as the plain safe join does, for every kind of name, twice in a row.
TEST(ZvdSafeJoinCache, AnswersAsTheSafeJoin)
{
  TempDir dir;
  dir.write("game/a.txt", "a");
  dir.write("game/sub/b.txt", "bb");
  dir.write("outside/o.txt", "o");
  ZvFs::createTree(ZvPath(dir / "game/empty"));
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "game/out").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside/o.txt").c_str(), (dir / "game/olink").c_str()), 0);
  ASSERT_EQ(symlink((dir / "game/sub").c_str(), (dir / "game/in").c_str()), 0);
  ASSERT_EQ(symlink((dir / "game/sub/b.txt").c_str(), (dir / "game/blink").c_str()), 0);
  ASSERT_EQ(symlink((dir / "game/nowhere").c_str(), (dir / "game/dangling").c_str()), 0);
  const char *names[] = {"a.txt", "sub/b.txt", "missing.txt", "new/deep/x", "empty/x", "out/o.txt", "out/new.txt",
    "olink", "in/b.txt", "in/none", "blink", "dangling", "dangling/x", "../x", "/etc/passwd", "~/x", "sub/../../x",
    "a\\..\\..\\x", "", "sub//b.txt", "./a.txt"};
  ZvdSafeJoinCache cache{ZvPath(dir / "game")};
  for (int round = 0; round < 2; round++)
    for (const char *name : names)
    {
      SCOPED_TRACE(name);
      ZvPath plain, cached;
      LogCapture log;
      const bool want = zvd_safe_join(ZvPath(dir / "game"), name, plain);
      // Counted before the cached join runs, so the doubled count below means the cache logs as
      // many refusals itself: 1 becomes 2, 0 stays 0, also when a name is repeated.
      const size_t lines = log.count("Unsafe path");
      struct stat st;
      bool exists = false;
      const bool got = cache.join(name, cached, st, exists);
      EXPECT_EQ(got, want);
      EXPECT_EQ(log.count("Unsafe path"), 2 * lines);
      if (!got || !want)
        continue;
      EXPECT_EQ(cached, plain);
      // A negative size stands for a missing file; st is compared only when the file exists.
      EXPECT_EQ(exists, ZvFs::getFileSize(plain) >= 0);
      if (exists)
      {
        EXPECT_EQ(int64_t(st.st_size), ZvFs::getFileSize(plain));
      }
    }
}
