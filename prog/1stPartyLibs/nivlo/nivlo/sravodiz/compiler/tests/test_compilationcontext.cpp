/*
 * Checks how a compilation context decides whether to report a diagnostic, renders its text and
 * source window, and hands the result to the handlers. Most tests lex a short text, report at
 * chosen positions and read back what the harness's recorder collected. Suppression by comment
 * depends on the lexer having stored the comments first, so the text is normally lexed to its end
 * before anything is reported. The disabled flags live in one global descriptor table shared by
 * the tests, so those that change flags hold a guard that puts them back.
 */
#include "testlib/nodeFactory.h"
#include "testlib/tokenLister.h"
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <stdio.h>

using namespace SQCompilation;
using sqtest::DiagnosticsRecorder;
using sqtest::DisabledFlagsGuard;
using sqtest::LexHarness;

namespace
{
// A source lexed with its comments kept, and a context over it that reports to the harness's recorder.
struct Source
{
  // With keepComments false the text is lexed the same way, but suppression comments in it have no
  // effect.
  explicit Source(const std::string &text, bool keepComments = true) : h(text, keepComments)
  {
    // Lexing to the end fills the comment store; a report made earlier would miss comments further
    // down.
    h.listAll();
    EXPECT_FALSE(h.error().has_value());
  }
  SQCompilationContext &ctx() { return *h.ctx; }
  std::vector<sqtest::DiagRecord> &diags() { return h.recorder.diags; }

  // Declared before the harness, so the flags are saved before any lexing and restored only after
  // the harness is gone.
  DisabledFlagsGuard guard;
  LexHarness h;
};

// Reports id once on each line from 1 to lines and returns the lines that got through, so a
// suppressed line shows up as a gap. The two string arguments suit the declared-never-used text;
// formats that take fewer leave the rest unused.
std::vector<int> reportedLines(Source &s, DiagnosticsId id, int lines)
{
  s.diags().clear();
  for (int line = 1; line <= lines; ++line)
    s.ctx().reportDiagnostic(id, line, 0, 1, "Local variable", "x");
  std::vector<int> out;
  for (const sqtest::DiagRecord &d : s.diags())
    out.push_back(d.line);
  return out;
}

TEST(DiagTable, RowsAreFixed)
{
  // The enum value is a row index, while id is the number users see: row 26 is w228 and row 84 is
  // h313. Inserting a row in the middle would shift the later indexes.
  EXPECT_EQ(diagnosticDescriptors[0].id, 190);
  EXPECT_STREQ(diagnosticDescriptors[DI_DECLARED_NEVER_USED].textId, "declared-never-used");
  EXPECT_EQ(DI_DECLARED_NEVER_USED, 26);
  EXPECT_EQ(diagnosticDescriptors[84].id, 313);
  EXPECT_EQ(diagnosticDescriptors[84].severity, DS_HINT);
  EXPECT_EQ(diagnosticDescriptors[112].id, 346);
  // The backslash in ?\? keeps the compiler from reading a trigraph: two question marks followed
  // by a quote would otherwise become a caret where trigraphs are enabled.
  EXPECT_STREQ(diagnosticDescriptors[37].format,
    "The '?\?' operator has a lower priority than the '%s' operator (a?\?b > c == a?\?(b > c)). Perhaps the '?\?' "
    "operator works in a different way than it was expected.");
  int hints = 0;
  for (const DiagnosticDescriptor &d : diagnosticDescriptors)
  {
    // Holds only if every earlier test in the process has restored the flags it changed.
    EXPECT_FALSE(d.disabled) << d.textId;
    hints += d.severity == DS_HINT;
  }
  EXPECT_EQ(hints, 3);
}

TEST(DiagSuppression, LineCommentSilencesItsOwnLineOnly)
{
  Source s("local x // -w228 -w205\nlocal y\n");
  EXPECT_EQ(reportedLines(s, DI_DECLARED_NEVER_USED, 2), (std::vector<int>{2}));
  EXPECT_EQ(reportedLines(s, DI_UNREACHABLE_CODE, 2), (std::vector<int>{2}));
  // An id the comment does not name is still reported on both lines.
  EXPECT_EQ(reportedLines(s, DI_ASSIGNED_TWICE, 2), (std::vector<int>{1, 2}));
}

// Each piece of a block comment counts for its own line: the name on line 1 does not reach line 2.
TEST(DiagSuppression, ByNameInBlockCommentPieceOfTheLine)
{
  Source s("a /* -declared-never-used\n still */ b\nc /* x -declared-never-used */\n");
  EXPECT_EQ(reportedLines(s, DI_DECLARED_NEVER_USED, 3), (std::vector<int>{2}));
}

TEST(DiagSuppression, ContainmentMatchesLongerNumbers)
{
  // Matching is a plain substring search: -w2280 contains -w228, so it silences 228 as well.
  Source s("a // -w2280\n");
  EXPECT_EQ(reportedLines(s, DI_DECLARED_NEVER_USED, 1), (std::vector<int>{}));
}

TEST(DiagSuppression, FileWideCommentAnywhere)
{
  Source s("a\nb\nc // -file:declared-never-used\n");
  EXPECT_EQ(reportedLines(s, DI_DECLARED_NEVER_USED, 3), (std::vector<int>{}));
  // The letter follows the severity, w for a warning and h for a hint, and one comment may carry
  // several flags.
  Source n("a\nb\nc // -file:w205 -file:h313\n");
  EXPECT_EQ(reportedLines(n, DI_UNREACHABLE_CODE, 3), (std::vector<int>{}));
  EXPECT_EQ(reportedLines(n, DI_MISSING_MODULE, 3), (std::vector<int>{}));
  EXPECT_EQ(reportedLines(n, DI_DECLARED_NEVER_USED, 3), (std::vector<int>{1, 2, 3}));
}

// The parser reports while the lexer is still filling the store: a "-file:" comment met later still counts.
TEST(DiagSuppression, FileWideAnswerFollowsAGrowingStore)
{
  LexHarness h("a\nb\n// -file:w228\nc\n", true);
  SQInteger t;
  ASSERT_TRUE(h.lexOne(t));
  h.ctx->reportDiagnostic(DI_DECLARED_NEVER_USED, 1, 0, 1, "Local variable", "a");
  EXPECT_EQ(h.recorder.diags.size(), 1u);
  h.listAll();
  h.ctx->reportDiagnostic(DI_DECLARED_NEVER_USED, 1, 0, 1, "Local variable", "a");
  EXPECT_EQ(h.recorder.diags.size(), 1u);
}

TEST(DiagSuppression, WithoutCommentsOnlyTheSwitches)
{
  Source s("x // -w228 -skip-require -file:w228\n", false);
  EXPECT_EQ(reportedLines(s, DI_DECLARED_NEVER_USED, 1), (std::vector<int>{1}));
  EXPECT_FALSE(s.ctx().isRequireDisabled(1, 0));
  // The switch is static and acts on the global table, so it works without comments; the guard
  // inside Source undoes it.
  SQCompilationContext::enableWarning("declared-never-used", false);
  EXPECT_EQ(reportedLines(s, DI_DECLARED_NEVER_USED, 1), (std::vector<int>{}));
}

TEST(DiagSuppression, SkipRequire)
{
  Source s("require(\"a\") // -skip-require\nrequire(\"b\")\n");
  EXPECT_TRUE(s.ctx().isRequireDisabled(1, 0));
  EXPECT_FALSE(s.ctx().isRequireDisabled(2, 0));
}

TEST(DiagSwitches, ByNameAndNumber)
{
  DisabledFlagsGuard guard;
  EXPECT_TRUE(SQCompilationContext::enableWarning("declared-never-used", false));
  EXPECT_TRUE(diagnosticDescriptors[26].disabled);
  EXPECT_TRUE(SQCompilationContext::enableWarning("declared-never-used", true));
  EXPECT_FALSE(diagnosticDescriptors[26].disabled);
  // Names are matched with case, and an unknown name or number returns false without changing a
  // flag.
  EXPECT_FALSE(SQCompilationContext::enableWarning("Declared-never-used", false));
  EXPECT_FALSE(SQCompilationContext::enableWarning(999, false));
  // The number is the public id, not the row: 313 switches off row 84.
  EXPECT_TRUE(SQCompilationContext::enableWarning(313, false));
  EXPECT_TRUE(diagnosticDescriptors[84].disabled);
  int disabled = 0;
  for (const DiagnosticDescriptor &d : diagnosticDescriptors)
    disabled += d.disabled;
  EXPECT_EQ(disabled, 1);
}

TEST(DiagSwitches, SyntaxWarningsAreLayoutStyleAndStaticRows)
{
  DisabledFlagsGuard guard;
  SQCompilationContext::switchSyntaxWarningsState(false);
  std::vector<int> rows;
  for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; ++i)
    if (diagnosticDescriptors[i].disabled)
      rows.push_back(i);
  // The list is exact, so a row joining or leaving the group must be changed here too.
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 49, 50, 53, 54, 57, 59, 86, 87, 88}));
  SQCompilationContext::switchSyntaxWarningsState(true);
  for (const DiagnosticDescriptor &d : diagnosticDescriptors)
    EXPECT_FALSE(d.disabled);
}

TEST(DiagSwitches, GuardRestoresEveryFlag)
{
  {
    DisabledFlagsGuard guard;
    for (DiagnosticDescriptor &d : diagnosticDescriptors)
      d.disabled = true;
  }
  for (const DiagnosticDescriptor &d : diagnosticDescriptors)
    EXPECT_FALSE(d.disabled);
}

TEST(DiagReports, RenderedTextAndRecord)
{
  Source s("local x = 1\n");
  // Columns count from 0: "local " takes six characters, so column 6 puts the caret under x.
  s.ctx().reportDiagnostic(DI_DECLARED_NEVER_USED, 1, 6, 1, "Local variable", "x");
  ASSERT_EQ(s.diags().size(), 1u);
  const sqtest::DiagRecord &d = s.diags()[0];
  EXPECT_EQ(d.message, "WARNING: w228 (declared-never-used) Local variable 'x' was declared but never used.");
  EXPECT_EQ(d.intId, 228);
  EXPECT_EQ(d.textId, "declared-never-used");
  EXPECT_EQ(d.fileName, "lexer_test.nut");
  EXPECT_FALSE(d.isError);
  // One report reaches both handlers: the diagnostic record holds id and position, the error
  // record holds severity and the source window.
  ASSERT_EQ(s.h.recorder.errors.size(), 1u);
  EXPECT_EQ(s.h.recorder.errors[0].severity, SEV_WARNING);
  EXPECT_EQ(s.h.recorder.errors[0].window, "\nlocal x = 1\n      ^\n");

  s.ctx().reportDiagnostic(DI_MISSING_MODULE, 1, 0, 1, "m");
  EXPECT_EQ(s.diags().back().message, "HINT: h313 (missing-module) Module 'm' not found, or it returns null.");
  EXPECT_EQ(s.h.recorder.errors.back().severity, SEV_HINT);

  std::string header;
  // Only fills the string. The record count stays at 2, from the two reports above.
  s.ctx().renderDiagnosticHeader(DI_PARAM_COUNT, &header, "f", 1, 2, 3);
  EXPECT_EQ(header,
    "WARNING: w288 (param-count) Function 'f' (1..2 parameters) is called with the wrong number of arguments (3).");
  EXPECT_EQ(s.diags().size(), 2u);
}

TEST(DiagReports, AtANodeSpan)
{
  Source s("local x = foo(1)\nlocal y\n");
  // Created after the Source, so it is destroyed before the allocator it was given.
  Arena arena(s.h.alloc, "AST");
  sqtest::NodeFactory f{arena};
  Node *one = f.id("foo");
  // The location reads start line, start column, end line, end column. On one line the width is
  // the difference, here 16 - 10 = 6; an empty span or one that crosses lines falls back to 1.
  one->_loc = {1, 10, 1, 16};
  Node *empty = f.id("x");
  empty->_loc = {1, 6, 1, 6};
  Node *multi = f.id("y");
  multi->_loc = {1, 0, 2, 7};
  s.ctx().reportDiagnostic(DI_RESULT_NOT_UTILIZED, one);
  s.ctx().reportDiagnostic(DI_RESULT_NOT_UTILIZED, empty);
  s.ctx().reportDiagnostic(DI_RESULT_NOT_UTILIZED, multi);
  ASSERT_EQ(s.diags().size(), 3u);
  EXPECT_EQ(s.diags()[0].width, 6);
  EXPECT_EQ(s.diags()[1].width, 1);
  EXPECT_EQ(s.diags()[2].width, 1);
  EXPECT_EQ(s.diags()[2].column, 0);
}

TEST(DiagReports, RaiseErrorOffReachesOnlyTheDiagnosticHandler)
{
  LexHarness h("x");
  // The last argument turns off raising errors: the error handler hears nothing, yet throwError
  // still throws and both messages reach the diagnostic handler.
  SQCompilationContext quiet(h.recorder.host(), nullptr, "q.nut", h.source.data(), h.source.size(), nullptr, false);
  quiet.reportDiagnostic(DI_PLUS_STRING, 1, 0, 1);
  EXPECT_THROW(quiet.throwError("no location"), CompilerError);
  EXPECT_EQ(h.recorder.diags.size(), 2u);
  EXPECT_TRUE(h.recorder.errors.empty());
  EXPECT_EQ(h.recorder.lastError(), "ERROR: no location");
}

TEST(DiagErrors, WithoutLocation)
{
  LexHarness h("a\nb\n");
  EXPECT_THROW(h.ctx->throwError("bad %s", "thing"), CompilerError);
  ASSERT_EQ(h.recorder.errors.size(), 1u);
  const sqtest::ErrorHandlerRecord &e = h.recorder.errors[0];
  EXPECT_EQ(e.message, "ERROR: bad thing");
  // Without a position, line and column are -1 and no window is built; an error that comes from no
  // table row has id -1 and an empty text id.
  EXPECT_EQ(e.line, -1);
  EXPECT_EQ(e.column, -1);
  EXPECT_FALSE(e.hasWindow);
  const sqtest::DiagRecord &d = h.recorder.diags[0];
  EXPECT_EQ(d.width, 0);
  EXPECT_EQ(d.intId, -1);
  EXPECT_EQ(d.textId, "");
  EXPECT_TRUE(d.isError);
  EXPECT_EQ(h.recorder.lastError(), "ERROR: bad thing");
}

TEST(DiagErrors, SourceTextIsNeverAFormat)
{
  LexHarness h("x");
  // The message must be formatted once only. A second pass over the finished text would read the
  // %s and %n from the name as directives with no arguments behind them.
  EXPECT_THROW(h.ctx->throwError(1, 0, 1, "name '%s'", "%s%n%d"), CompilerError);
  EXPECT_EQ(h.recorder.lastError(), "ERROR: name '%s%n%d'");
}

TEST(DiagErrors, LongMessagesAreCut)
{
  LexHarness h("x");
  const std::string big(5000, 'm');
  EXPECT_THROW(h.ctx->throwError(1, 0, 1, "%s", big.c_str()), CompilerError);
  // The limit includes the "ERROR: " prefix, so 2040 of the 5000 letters remain.
  EXPECT_EQ(h.recorder.lastError().size(), 2047u);
  EXPECT_EQ(h.recorder.lastError().rfind("ERROR: mmm", 0), 0u);
  EXPECT_EQ(h.recorder.errors[0].message, h.recorder.lastError());

  DisabledFlagsGuard guard;
  h.ctx->reportDiagnostic(DI_MISSING_FIELD, 1, 0, 1, big.c_str(), big.c_str());
  const std::string &m = h.recorder.diags.back().message;
  // For a table diagnostic the header is outside the limit: 30 characters of header plus 2047 of
  // text make 2077.
  EXPECT_EQ(m.size(), std::string("WARNING: w312 (missing-field) ").size() + 2047);
}

TEST(DiagErrors, EmptySourceAndLinesOutside)
{
  LexHarness h("");
  for (int line : {-1, 0, 1, 2})
  {
    EXPECT_THROW(h.ctx->throwError(line, 0, 1, "e"), CompilerError);
    EXPECT_FALSE(h.recorder.errors.back().hasWindow) << line;
  }
  LexHarness two("a\nb");
  EXPECT_THROW(two.ctx->throwError(3, 0, 1, "e"), CompilerError);
  EXPECT_EQ(two.recorder.errors.back().window, "\nb\n"); // only the previous line exists
  EXPECT_THROW(two.ctx->throwError(5, 0, 1, "e"), CompilerError);
  EXPECT_FALSE(two.recorder.errors.back().hasWindow);
}

// One input and its exact window; line counts from 1, column from 0.
struct WindowCase
{
  std::string source;
  int line, column, width;
  std::string window;
};

class DiagWindows : public testing::TestWithParam<WindowCase>
{};

TEST_P(DiagWindows, Render)
{
  const WindowCase &c = GetParam();
  LexHarness h(c.source);
  std::string out;
  h.ctx->buildSourceWindow(c.line, c.column, c.width, out);
  EXPECT_EQ(out, c.window);
}

// A window is a newline, the previous line, the line itself, a caret row and the next line. Column
// 4 with width 3 gives four spaces and ^--; width 0 still draws one caret and column -3 is drawn
// at 0. Blank neighbours are left out, carriage returns dropped, and a tab counts as one column in
// the caret row. A zero byte ends the shown line, and that case passes length 5 because the
// literal would otherwise stop at the zero.
const WindowCase windowCases[] = {
  {"l1\nl2 abcdef\nl4\n", 2, 4, 3, "\nl1\nl2 abcdef\n    ^--\nl4\n"},
  {"abcdef\n", 1, 0, 5, "\nabcdef\n^----\n"},
  {"abcdef\n", 1, 2, 0, "\nabcdef\n  ^\n"},
  {"abcdef\n", 1, -3, 1, "\nabcdef\n^\n"},
  {" \t \nx\n\t\n", 2, 0, 1, "\nx\n^\n"},
  {"a\r\nb\r\nc\r\n", 2, 0, 1, "\na\nb\n^\nc\n"},
  {"\tx", 1, 1, 1, "\n\tx\n ^\n"},
  {"a\nlast", 2, 1, 2, "\na\nlast\n ^-\n"},
  {std::string("a\0b\nc", 5), 1, 0, 1, "\na\n^\nc\n"},
  {"", 1, 0, 1, ""},
};

// Each row of the array becomes its own test, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P(DiagTable, DiagWindows, testing::ValuesIn(windowCases));

TEST(DiagLineMap, FinalNewlineOpensNoLine)
{
  const std::string text = "a\nbc\n";
  LexHarness h(text);
  EXPECT_EQ(h.ctx->findLine(1), h.source.data());
  EXPECT_EQ(h.ctx->findLine(2), h.source.data() + 2);
  EXPECT_EQ(h.ctx->findLine(3), nullptr);
  EXPECT_EQ(h.ctx->findLine(0), nullptr);
  LexHarness e("");
  EXPECT_EQ(e.ctx->findLine(1), nullptr);
  // Asked twice so that a repeated lookup on an empty source must also give null.
  EXPECT_EQ(e.ctx->findLine(1), nullptr);
}

TEST(DiagContext, CopySharesSourceAndCommentsWithItsOwnLineMap)
{
  Source s("a // -w228\nb\n");
  SQCompilationContext copy(s.ctx());
  EXPECT_EQ(copy.comments(), s.ctx().comments());
  EXPECT_EQ(copy.findLine(2), s.ctx().findLine(2));
  copy.reportDiagnostic(DI_DECLARED_NEVER_USED, 1, 0, 1, "Local variable", "a");
  copy.reportDiagnostic(DI_DECLARED_NEVER_USED, 2, 0, 1, "Local variable", "b");
  ASSERT_EQ(s.diags().size(), 1u);
  EXPECT_EQ(s.diags()[0].line, 2);
}

TEST(DiagContext, WarningList)
{
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  SQCompilationContext::printAllWarnings(f);
  // The buffer pointer and size are only dependable after the stream is closed or flushed, and the
  // buffer is then the caller's to free.
  fclose(f);
  std::string text(buf, size);
  free(buf);
  // rfind with position 0 tests for a prefix. Arguments are printed as ***, and the hint 313 is
  // listed with a w here too.
  EXPECT_EQ(text.rfind("w190 (paren-is-function-call)\n'(' on a new line parsed as function call.\n\n"
                       "w192 (statement-on-same-line)\nNext statement on the same line after '***' statement.\n\n",
              0),
    0u);
  EXPECT_NE(text.find("w313 (missing-module)\nModule '***' not found, or it returns null.\n\n"), std::string::npos);
  EXPECT_NE(text.find("w288 (param-count)\nFunction '***' (***..*** parameters) is called with the wrong number of "
                      "arguments (***).\n\n"),
    std::string::npos);
  // Each entry ends in a blank line, so counting those counts the rows: indexes 0 to 112 make 113.
  size_t rows = 0;
  for (size_t p = 0; (p = text.find("\n\n", p)) != std::string::npos; p += 2)
    ++rows;
  EXPECT_EQ(rows, 113u);
}
} // namespace
