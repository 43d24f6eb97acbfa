// The whitespace-at-line-end check on raw texts: where it reports, and what switches it off.
#include <compilationcontext.h>
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <testlib/diagRecorder.h>
#include "../../../tests/testlib/vm_fixture.h"
#include <string>
#include <vector>

namespace
{
using Positions = std::vector<std::string>;

class TrailingSpaces : public VmFixture
{
protected:
  // "line:column" of each report of the check over text.
  Positions check(const std::string &text)
  {
    sqtest::DiagnosticsRecorder recorder(v);
    sq_checktrailingspaces(v, "ws.nut", text.data(), SQInteger(text.size()));
    Positions out;
    for (const sqtest::DiagRecord &d : recorder.diags)
    {
      EXPECT_EQ(d.width, 1);
      EXPECT_EQ(d.textId, "space-at-eol");
      out.push_back(std::to_string(d.line) + ":" + std::to_string(d.column));
    }
    return out;
  }
  sqtest::DisabledFlagsGuard flags;
};

// The check as the algorithm states it, byte by byte: the reference for long texts.
Positions reference(const std::string &t)
{
  Positions out;
  int line = 1, column = 1;
  for (size_t p = 0; t.size() > 1 && p + 1 < t.size(); ++p)
  {
    const char n = t[p + 1];
    if ((t[p] == ' ' || t[p] == '\t') && (n == 0 || n == '\n' || n == '\r'))
      out.push_back(std::to_string(line) + ":" + std::to_string(column - 1));
    if (t[p] == '\n')
    {
      ++line;
      column = 1;
    }
    else
      ++column;
  }
  return out;
}

TEST_F(TrailingSpaces, ReportsTheLastBlankBeforeEachLineEnd)
{
  const struct
  {
    std::string text;
    Positions expected;
  } cases[] = {
    {"a \n", {"1:1"}},
    {"a  \n", {"1:2"}},
    {"a \r\n", {"1:1"}},
    {"a\t\n", {"1:1"}},
    {"a \tb\n", {}},
    {"a ", {}}, // the last byte is never examined
    {" ", {}},
    {"", {}},
    {"\n \n", {"2:0"}},
    {"x\r\ny \n", {"2:1"}}, // only line feeds count lines
    {"a \rb \r", {"1:1", "1:4"}},
    {std::string("a \0b", 4), {"1:1"}},
    {std::string(" \0 \0", 4), {"1:0", "1:2"}},
    {std::string(15, 'x') + " \n" + std::string(14, 'y') + "\t\r\n", {"1:15", "2:14"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(check(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST_F(TrailingSpaces, LongTextsMatchTheByteByByteReading)
{
  // Blanks, line ends and zero bytes in every arrangement, across many sixteen-byte steps.
  static const char alphabet[] = {' ', '\t', '\n', '\r', 0, 'a', 'b', ' '};
  uint32_t seed = 12345;
  for (size_t length : {17u, 31u, 32u, 33u, 1000u, 4099u})
  {
    std::string text;
    for (size_t i = 0; i < length; ++i)
    {
      seed = seed * 1103515245u + 12345u;
      text.push_back(alphabet[(seed >> 16) % sizeof(alphabet)]);
    }
    EXPECT_EQ(check(text), reference(text)) << "length " << length;
  }
}

TEST_F(TrailingSpaces, OnlyTheRowSwitchSilencesIt)
{
  // The check gets no comments: a suppression comment on the line does not apply.
  EXPECT_EQ(check("x = 1 // -w277 \n"), Positions{"1:14"});
  SQCompilation::SQCompilationContext::enableWarning("space-at-eol", false);
  EXPECT_EQ(check("x = 1 \n"), Positions{});
  sq_enablesyntaxwarnings(SQTrue);
  EXPECT_EQ(check("x = 1 \n"), Positions{"1:5"});
}

TEST_F(TrailingSpaces, NegativeLengthAndNullTextReportNothing)
{
  sqtest::DiagnosticsRecorder recorder(v);
  sq_checktrailingspaces(v, "ws.nut", "a \n", -1);
  sq_checktrailingspaces(v, "ws.nut", nullptr, 10);
  EXPECT_TRUE(recorder.diags.empty());
}

TEST(TrailingSpacesKit, ComesFirstWithItsMessage)
{
  EXPECT_EQ(sqatest::analyze("local x = 1 \nreturn x\n"),
    std::vector<std::string>{"1:11: WARNING: w277 (space-at-eol) Whitespace at the end of line."});
}
} // namespace
