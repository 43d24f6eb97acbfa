// Shared fixtures of the SDK tests: a captured log and a private temporary folder per test.
#pragma once
#include <zovix2/zv_debug.h>
#include <zovix2/zv_types.h>
#include <gtest/gtest.h>
#include <ftw.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// Records every piece that reaches the redirect sink.
class LogCapture
{
public:
  // Keeps the sink that was active before, so the destructor can put it back; nested captures must
  // therefore end in reverse order. Recorded pieces are static and outlive the object, hence the
  // separate clear().
  LogCapture() { prev = ZvDebug::redirectDebug(&LogCapture::sink); }
  ~LogCapture() { ZvDebug::redirectDebug(prev); }

  // Returns a copy made under the lock, so callers can walk it while other threads keep logging.
  static zv::vector<zv::string> pieces()
  {
    std::lock_guard<std::mutex> g(mtx());
    return store();
  }
  static void clear()
  {
    std::lock_guard<std::mutex> g(mtx());
    store().clear();
  }
  static bool contains(const zv::string &text)
  {
    for (const zv::string &p : pieces())
      if (p.find(text) != zv::string::npos)
        return true;
    return false;
  }

private:
  static void sink(const char *text)
  {
    std::lock_guard<std::mutex> g(mtx());
    store().emplace_back(text);
  }
  static std::mutex &mtx()
  {
    static std::mutex m;
    return m;
  }
  static zv::vector<zv::string> &store()
  {
    static zv::vector<zv::string> s;
    return s;
  }
  ZvDebug::Sink prev;
};

// Each test gets its own folder, also as TMPDIR; the folder is removed afterwards without following links.
class TempDirTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Must be a writable array, since mkdtemp fills in the name in place.
    char tmpl[] = "/tmp/zv_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The value is copied before setenv, which may invalidate the pointer; hadTmp tells an unset
    // variable from an empty one.
    const char *old = getenv("TMPDIR");
    hadTmp = old != nullptr;
    if (old)
      oldTmp = old;
    setenv("TMPDIR", dir.c_str(), 1);
    LogCapture::clear();
  }
  void TearDown() override
  {
    if (hadTmp)
      setenv("TMPDIR", oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // FTW_DEPTH visits contents before their folder, which can only be removed once empty.
    nftw(dir.c_str(), &TempDirTest::removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  zv::string path(const zv::string &rel) const { return dir + "/" + rel; }
  void write(const zv::string &rel, const zv::string &data) const
  {
    // Replaces an existing file. A failed assertion leaves only this helper, and the calling test
    // carries on.
    FILE *f = fopen(path(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr) << rel;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  // Creates one level only, so parents must be made first.
  void mkdirs(const zv::string &rel) const { ASSERT_EQ(mkdir(path(rel).c_str(), 0755), 0) << rel; }

  zv::string dir;
  LogCapture log;

private:
  static int removeEntry(const char *p, const struct stat *, int flag, struct FTW *)
  {
    if (flag == FTW_DP)
      chmod(p, 0755);
    // A nonzero result ends the walk, so the first entry that cannot be removed leaves the rest in
    // place.
    return remove(p);
  }
  bool hadTmp = false;
  zv::string oldTmp;
};
