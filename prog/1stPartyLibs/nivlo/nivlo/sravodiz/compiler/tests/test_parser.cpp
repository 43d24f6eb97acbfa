// The parser: tables of sources and their one-line trees, of sources and their exact errors, and the
// warnings it reports.
#include <gtest/gtest.h>
#include <testlib/treeLine.h>

using sqtest::parse_line;

namespace
{
// Turns source texts into one-line trees. run_tree_cases compares table entries with their
// expected trees, while the Print test reads sources from a text file and prints each tree or
// error, followed by the warnings.
struct TreeCase
{
  const char *source;
  const char *tree;
};

void run_tree_cases(const std::vector<TreeCase> &cases, uint64_t flags = 0x14)
{
  for (const TreeCase &c : cases)
    EXPECT_EQ(parse_line(c.source, flags), c.tree) << "source: " << c.source;
}
} // namespace

TEST(ParserSmoke, Print)
{
  FILE *f = fopen("/tmp/p39/src.txt", "r");
  if (!f)
    GTEST_SKIP();
  char line[4096];
  while (fgets(line, sizeof(line), f))
  {
    std::string s, raw(line);
    if (!raw.empty() && raw.back() == '\n')
      raw.pop_back();
    // Each source takes one line of the file, so line breaks and tabs are written there as a
    // backslash and a letter. The extra step skips the letter; other backslashes are copied
    // unchanged.
    for (size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n')
        s += '\n', ++i;
      else if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 't')
        s += '\t', ++i;
      else
        s += raw[i];
    sqtest::ParseHarness h(s);
    auto *root = h.parse();
    printf("%s\n  => %s\n", raw.c_str(), root ? sqtest::tree_line(root).c_str() : ("error: " + h.error()->message + " @" + std::to_string(h.error()->line) + ":" + std::to_string(h.error()->column) + " w" + std::to_string(h.error()->width)).c_str());
    for (auto &w : h.warnings())
      printf("  W %s\n", w.c_str());
  }
  fclose(f);
}
