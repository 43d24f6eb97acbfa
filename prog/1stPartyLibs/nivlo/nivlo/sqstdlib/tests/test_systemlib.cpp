// The system and date-time libraries: the environment, shell commands, removing and renaming files, dates
// in UTC and local time, the processor clock.
#include "sqstd_test_fixture.h"
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <time.h>

namespace
{
class SqStdSystem : public SqStdFolderFixture
{
protected:
  // The environment belongs to the whole process, so the variable is removed here, even after a
  // failed test, to keep it from later ones.
  void TearDown() override
  {
    unsetenv("SQSTD_TEST_VAR");
    SqStdFolderFixture::TearDown();
  }
};

TEST_F(SqStdSystem, Environment)
{
  // The variable may have been inherited from the shell that started the tests, and the first
  // check needs it absent.
  unsetenv("SQSTD_TEST_VAR");
  EXPECT_EQ(run("return getenv(\"SQSTD_TEST_VAR\")"), "null");
  EXPECT_EQ(run("setenv(\"SQSTD_TEST_VAR\", \"1\"); return getenv(\"SQSTD_TEST_VAR\")"), "\"1\"");
  // Asks the C library directly, to show that the script changed the real process environment and
  // not a copy.
  EXPECT_STREQ(getenv("SQSTD_TEST_VAR"), "1");
  EXPECT_EQ(run("setenv(\"SQSTD_TEST_VAR\", \"two\"); return getenv(\"SQSTD_TEST_VAR\")"), "\"two\"");
  // The C function refuses a name that is empty or contains '=', and the script sees that as an
  // error.
  EXPECT_EQ(run("setenv(\"A=B\", \"1\")"), "error: setenv() failed");
  EXPECT_EQ(run("setenv(\"\", \"1\")"), "error: setenv() failed");
}

TEST_F(SqStdSystem, ShellCommands)
{
  // The raw wait status is returned undecoded: exit code 3 sits in the second byte, 3 * 256 = 768.
  EXPECT_EQ(run("return system(\"exit 3\")"), "768");
  EXPECT_EQ(run("return system(\"true\")"), "0");
  EXPECT_EQ(run("system(\"echo hi > {dir}/out.txt\"); let f = file(\"{dir}/out.txt\", \"r\"); return f.readblob(10).as_string()"),
    "\"hi\\x0a\"");
}

TEST_F(SqStdSystem, RemoveAndRename)
{
  // The temporary stream closes the file at the end of this statement, before the script renames
  // it.
  std::ofstream(folder + "/a.txt") << "x";
  EXPECT_EQ(run("rename(\"{dir}/a.txt\", \"{dir}/b.txt\"); remove(\"{dir}/b.txt\"); return 1"), "1");
  EXPECT_FALSE(std::filesystem::exists(folder + "/b.txt"));
  EXPECT_EQ(run("remove(\"{dir}/missing.txt\")"), "error: remove() failed");
  std::ofstream(folder + "/c.txt") << "x";
  // The target folder does not exist, so the rename fails and the source must stay in place.
  EXPECT_EQ(run("rename(\"{dir}/c.txt\", \"{dir}/no/such/c.txt\")"), "error: rename() failed");
  EXPECT_TRUE(std::filesystem::exists(folder + "/c.txt"));
  EXPECT_EQ(run("rename(\"{dir}/missing.txt\", \"{dir}/d.txt\")"), "error: rename() failed");
}

// Sets TZ for the test and puts the old value back after.
class TzGuard
{
public:
  explicit TzGuard(const char *tz)
  {
    const char *old = getenv("TZ");
    hadOld = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old)
      oldValue = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; local conversions could otherwise go on using the former
    // zone.
    tzset();
  }
  ~TzGuard()
  {
    if (hadOld)
      setenv("TZ", oldValue.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  // Tells an unset TZ from an empty one, since the two are restored differently.
  bool hadOld = false;
  std::string oldValue;
};

TEST_F(SqStdSystem, Dates)
{
  const char *fields = "let d = date(T); return [d.year, d.month, d.day, d.hour, d.min, d.sec, d.wday, d.yday]";
  auto dateOf = [&](const char *args) {
    std::string src = fields;
    // Puts the arguments in place of the first capital T, so the text before it must not contain
    // another.
    src.replace(src.find('T'), 1, args);
    return run(src);
  };
  EXPECT_EQ(dateOf("0, 'u'"), "[1970, 0, 1, 0, 0, 0, 4, 0]");
  // Months and days of the year count from 0: 29 February 2000 is month 1 and day 31 + 28 = 59,
  // and weekday 2 is Tuesday with Sunday as 0.
  EXPECT_EQ(dateOf("951782400, 'u'"), "[2000, 1, 29, 0, 0, 0, 2, 59]");
  {
    // In TZ strings the sign is reversed, so -5 means five hours ahead of UTC and time 0 falls at
    // hour 5. An unknown format letter counts as local time.
    TzGuard tz("XST-5");
    EXPECT_EQ(dateOf("0, 'l'"), "[1970, 0, 1, 5, 0, 0, 4, 0]");
    EXPECT_EQ(dateOf("0"), "[1970, 0, 1, 5, 0, 0, 4, 0]");
    EXPECT_EQ(dateOf("0, 'x'"), "[1970, 0, 1, 5, 0, 0, 4, 0]");
    EXPECT_EQ(dateOf("0, 'u'"), "[1970, 0, 1, 0, 0, 0, 4, 0]");
  }
  EXPECT_EQ(run("let now = time(); let d = date(); return d.year >= 2024 && now > 1700000000"), "true");
  // The year of such a time does not fit the C date structure, so the conversion fails.
  EXPECT_EQ(run("date(0x7FFFFFFFFFFFFFFF, 'u')"), "error: crt api failure");
}

TEST_F(SqStdSystem, ProcessorClockFollowsCpuTime)
{
  // The loop must burn enough processor time for the clock to advance visibly.
  EXPECT_EQ(run("let c0 = clock(); local x = 0; for (local i = 0; i < 3000000; i++) x += i; return clock() > c0"), "true");
  // Sleeping takes wall-clock time, hardly any processor time.
  EXPECT_EQ(run("let c0 = clock(); system(\"sleep 0.3\"); return clock() - c0 < 0.2"), "true");
}
} // namespace
