// Helpers shared by the stream tests: an assertion recorder and sample data.
#pragma once
#include <debug/tmv_fatal.h>
#include <ioSys/tmv_genIo.h>
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace streamtest
{
// A static inside an inline function is one list for the whole program, whichever source file asks
// for it.
inline std::vector<std::string> &asserts()
{
  static std::vector<std::string> a;
  return a;
}
inline bool record_assert(bool, const char *, int, const char *func, const char *cond, const char *, const TamroSafeArg *,
  int)
{
  // Entries have the form function:condition, so asserted() can search for either part or for both
  // together.
  asserts().push_back(std::string(func) + ":" + cond);
  return false;
}

// Records failed assertions instead of ending the process.
struct AssertRecorder : testing::Test
{
  tsg_assertion_handler_t prev = nullptr;
  void SetUp() override
  {
    // The list outlives each test, so entries of the one before must go first.
    asserts().clear();
    prev = tsg_assertion_handler;
    tsg_assertion_handler = &record_assert;
  }
  void TearDown() override { tsg_assertion_handler = prev; }
  static bool asserted(const std::string &what)
  {
    for (auto &a : asserts())
      if (a.find(what) != std::string::npos)
        return true;
    return false;
  }
};

// An assertion recorder with a temporary folder that is removed afterwards.
struct TempDirTest : AssertRecorder
{
  // Set by SetUp to the folder's path, without a trailing slash.
  std::string dir;
  void SetUp() override
  {
    // This override replaces the base one, so the recorder has to be installed by an explicit
    // call; TearDown does the same to restore the handler.
    AssertRecorder::SetUp();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a literal.
    char tmpl[] = "/tmp/streamtXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override
  {
    AssertRecorder::TearDown();
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string read_file(const std::string &p)
{
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
inline void write_file(const std::string &p, const std::string &d) { std::ofstream(p, std::ios::binary) << d; }

// Compressible text-like bytes with some noise.
inline std::string sample_data(size_t n, unsigned seed = 1)
{
  static const char *words[] = {"stream ", "block ", "zstd ", "deflate ", "engine ", "file ", "data ", "launcher "};
  std::mt19937 rng(seed);
  std::string s;
  // The last step overshoots n by at most 9 bytes (a 9-letter word with its space, plus a digit,
  // from n - 1), so the string never has to grow again.
  s.reserve(n + 16);
  while (s.size() < n)
  {
    s += words[rng() % 8];
    if (rng() % 7 == 0)
      s += char('0' + rng() % 10);
  }
  s.resize(n);
  return s;
}

// Noise that hardly compresses, the opposite of sample_data. The same seed gives the same bytes.
inline std::string random_bytes(size_t n, unsigned seed = 2)
{
  std::mt19937 rng(seed);
  std::string s(n, 0);
  for (auto &c : s)
    c = char(rng());
  return s;
}

// Works for any exception type with a message() that converts to a string.
template <typename E>
std::string exc_text(const E &e)
{
  return e.message();
}
} // namespace streamtest
