// The syntax-tree dump goldens: each golden/ast/NAME.nut parsed with and without comments kept, its dump
// compared byte for byte with NAME.ast and its dump with locations with NAME.loc.ast. The goldens are
// rewritten only by the nivlo_update_goldens build target.
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <testlib/astText.h>
#include <vector>

namespace
{
// Binary mode keeps the bytes as they are on disk, which a byte-for-byte comparison needs. A file
// that cannot be opened gives an empty string, so a missing dump shows up as a mismatch against
// empty text.
std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A newline ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b". Text without
// a final newline still yields its last line.
std::vector<std::string> split_lines(const std::string &text)
{
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size())
  {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// A line diff good enough to read a mismatch: the first differing line with some context.
std::string describe_diff(const std::string &expected, const std::string &actual)
{
  const auto e = split_lines(expected), a = split_lines(actual);
  size_t i = 0;
  // When one text is the start of the other, i stops at the shorter one's end and only lines of
  // the longer one can be listed.
  while (i < e.size() && i < a.size() && e[i] == a[i])
    ++i;
  std::string out = "first difference at line " + std::to_string(i + 1) + "\n";
  for (size_t k = i; k < i + 5 && k < e.size(); ++k)
    out += "- " + e[k] + "\n";
  for (size_t k = i; k < i + 5 && k < a.size(); ++k)
    out += "+ " + a[k] + "\n";
  return out;
}

std::vector<std::string> golden_names()
{
  std::vector<std::string> names;
  // A directory that cannot be opened leaves the list empty, which the size check in the test
  // turns into a failure.
  if (DIR *d = opendir(NIVLO_AST_GOLDEN_DIR))
  {
    while (dirent *e = readdir(d))
    {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nut") == 0)
        names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  // readdir promises no order, so sorting keeps the order of failures stable.
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace

TEST(ParserAstGolden, EveryConstructMatchesItsDumps)
{
  const auto names = golden_names();
  ASSERT_GE(names.size(), 20u) << "goldens missing in " << NIVLO_AST_GOLDEN_DIR;
  const std::string dir = NIVLO_AST_GOLDEN_DIR;
  for (const std::string &name : names)
  {
    const std::string source = read_file(dir + "/" + name + ".nut");
    const std::string plain = read_file(dir + "/" + name + ".ast");
    const std::string located = read_file(dir + "/" + name + ".loc.ast");
    // Both passes compare with the same two files: keeping comments must not change a dump.
    for (bool keepComments : {false, true})
    {
      const auto gotPlain = sqtest::dump_source(source, keepComments, false, (name + ".nut").c_str());
      const auto gotLocated = sqtest::dump_source(source, keepComments, true, (name + ".nut").c_str());
      // This has to end the test, since the lines below dereference both results.
      ASSERT_TRUE(gotPlain && gotLocated) << name << ".nut does not parse";
      // Comparing inside EXPECT_TRUE makes a failure print the short diff and not two whole dumps.
      EXPECT_TRUE(*gotPlain == plain) << name << ".ast (comments " << (keepComments ? "kept" : "dropped") << "):\n"
                                      << describe_diff(plain, *gotPlain);
      EXPECT_TRUE(*gotLocated == located) << name << ".loc.ast (comments " << (keepComments ? "kept" : "dropped")
                                          << "):\n"
                                          << describe_diff(located, *gotLocated);
    }
  }
}
