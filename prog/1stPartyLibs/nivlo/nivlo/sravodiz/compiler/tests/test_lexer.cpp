/*
 * Drives the lexer over short sources and compares what comes out as text. A harness owns the
 * lexer, records errors and, if asked, comments; tokens are read one by one or to the end, and a
 * token is written as a line with its value, place, blank and line-break flags and the token
 * before it. Two tables cover accepted and refused input, and separate tests cover the end of the
 * source, names, numbers, templates and the comment store. For templates the test takes the
 * parser's part and sets the lexer's state before each chunk.
 */
#include "testlib/tokenLister.h"
#include <gtest/gtest.h>
#include <string.h>
#include <testLocale/decimal_comma_locale.h>

using namespace SQCompilation;
using sqtest::LexHarness;
using sqtest::lex_lines;

namespace
{
using Lines = std::vector<std::string>;

struct TokenCase
{
  // A std::string, not a pointer, because some rows hold zero bytes and give their length
  // explicitly.
  std::string source;
  Lines tokens;
};

class LexerTokens : public testing::TestWithParam<TokenCase>
{};

// The whole list is compared, so a missing or extra token fails as well as a wrong one. The source
// is printed with its bytes quoted, since some rows contain zeros or bytes outside ASCII.
TEST_P(LexerTokens, ListsTokens)
{
  EXPECT_EQ(lex_lines(GetParam().source), GetParam().tokens) << "source: " << sqtest::quote_bytes(GetParam().source);
}

const TokenCase tokenCases[] = {
  {"", {}},
  {"  \t // only a comment\n/* and a block */\n", {}},
  {"x\n\ny", {R"(IDENTIFIER "x" 1:0 -- prev=none)", R"(IDENTIFIER "y" 3:0 n- prev='\n')"}},
  // Runs of blanks, identifier bytes and comment text on one line, up to a line break, a zero byte or the end.
  {"\t \r  ab_9 \t cd// x y z\n e// tail", {R"(IDENTIFIER "ab_9" 1:5 -s prev=none)",
    R"(IDENTIFIER "cd" 1:12 -s prev=IDENTIFIER)", R"(IDENTIFIER "e" 2:1 ns prev='\n')"}},
  {"id_x1", {R"(IDENTIFIER "id_x1" 1:0 -- prev=none)"}},
  {std::string("ab  \0\0", 6), {R"(IDENTIFIER "ab" 1:0 -- prev=none)"}},
  {"a\r\nbb\t", {R"(IDENTIFIER "a" 1:0 -- prev=none)", R"(IDENTIFIER "bb" 2:0 ns prev='\n')"}},
  {"x /* \n */ y", {R"(IDENTIFIER "x" 1:0 -- prev=none)", R"(IDENTIFIER "y" 2:4 -s prev=IDENTIFIER)"}},
  {"a<<=b",
    {R"(IDENTIFIER "a" 1:0 -- prev=none)", "<< - 1:1 -- prev=IDENTIFIER", "'=' - 1:3 -- prev=<<",
      R"(IDENTIFIER "b" 1:4 -- prev='=')"}},
  {"===!==", {"== - 1:0 -- prev=none", "'=' - 1:2 -- prev===", "!= - 1:3 -- prev='='", "'=' - 1:5 -- prev=!="}},
  {"<=><=<-<<<>=>>>>>>",
    {"<=> - 1:0 -- prev=none", "<= - 1:3 -- prev=<=>", "<- - 1:5 -- prev=<=", "<< - 1:7 -- prev=<-",
      "'<' - 1:9 -- prev=<<", ">= - 1:10 -- prev='<'", ">>> - 1:12 -- prev=>=", ">>> - 1:15 -- prev=>>>"}},
  {">> > &&&||| ++ +=+ -- -=- *=* %=% ::: /=/",
    {">> - 1:0 -- prev=none", "'>' - 1:3 -s prev=>>", "&& - 1:5 -s prev='>'", "'&' - 1:7 -- prev=&&",
      "|| - 1:8 -- prev='&'", "'|' - 1:10 -- prev=||", "++ - 1:12 -s prev='|'", "+= - 1:15 -s prev=++",
      "'+' - 1:17 -- prev=+=", "-- - 1:19 -s prev='+'", "-= - 1:22 -s prev=--", "'-' - 1:24 -- prev=-=",
      "*= - 1:26 -s prev='-'", "'*' - 1:28 -- prev=*=", "%= - 1:30 -s prev='*'", "'%' - 1:32 -- prev=%=",
      ":: - 1:34 -s prev='%'", "':' - 1:36 -- prev=::", "/= - 1:38 -s prev=':'", "'/' - 1:40 -- prev=/="}},
  {"?.$?.?[?\?(?.$ ?x",
    {"?.$ - 1:0 -- prev=none", "?. - 1:3 -- prev=?.$", "?[ - 1:5 -- prev=?.", "?? - 1:7 -- prev=?[",
      "'(' - 1:9 -- prev=??", "?.$ - 1:10 -- prev='('", "'?' - 1:14 -s prev=?.$",
      R"(IDENTIFIER "x" 1:15 -- prev='?')"}},
  {"a...b .$ .x",
    {R"(IDENTIFIER "a" 1:0 -- prev=none)", "... - 1:1 -- prev=IDENTIFIER", R"(IDENTIFIER "b" 1:4 -- prev=...)",
      ".$ - 1:6 -s prev=IDENTIFIER", "'.' - 1:9 -s prev=.$", R"(IDENTIFIER "x" 1:10 -- prev='.')"}},
  {"$$${$$x$\"\" $y",
    {"'$' - 1:0 -- prev=none", "'$' - 1:2 -- prev='$'", "'{' - 1:3 -- prev='$'", "'$' - 1:4 -- prev='{'",
      R"(IDENTIFIER "x" 1:6 -- prev='$')", "TEMPLATE_OP - 1:7 -- prev=IDENTIFIER",
      R"(STRING_LITERAL "" 1:8 -- prev=TEMPLATE_OP)", "'$' - 1:11 -s prev=STRING_LITERAL",
      R"(IDENTIFIER "y" 1:12 -- prev='$')"}},
  {"$${", {"CODE_BLOCK_EXPR - 1:0 -- prev=none"}},
  {"(),;[]^{}~`\\@ \x80\xff",
    {"'(' - 1:0 -- prev=none", "')' - 1:1 -- prev='('", "',' - 1:2 -- prev=')'", "';' - 1:3 -- prev=','",
      "'[' - 1:4 -- prev=';'", "']' - 1:5 -- prev='['", "'^' - 1:6 -- prev=']'", "'{' - 1:7 -- prev='^'",
      "'}' - 1:8 -- prev='{'", "'~' - 1:9 -- prev='}'", "'`' - 1:10 -- prev='~'", "'\\' - 1:11 -- prev='`'",
      "'@' - 1:12 -- prev='\\'", "'\\x80' - 1:14 -s prev='@'", "'\\xFF' - 1:15 -- prev='\\x80'"}},
  // Keywords, and names that only look like them.
  {"local constructor foo import from as Local __LINE__ __FILE__ let not",
    {"local - 1:0 -- prev=none", R"(constructor "constructor" 1:6 -s prev=local)",
      R"(IDENTIFIER "foo" 1:18 -s prev=constructor)", R"(IDENTIFIER "import" 1:22 -s prev=IDENTIFIER)",
      R"(IDENTIFIER "from" 1:29 -s prev=IDENTIFIER)", R"(IDENTIFIER "as" 1:34 -s prev=IDENTIFIER)",
      R"(IDENTIFIER "Local" 1:37 -s prev=IDENTIFIER)", "__LINE__ - 1:43 -s prev=IDENTIFIER",
      "__FILE__ - 1:52 -s prev=__LINE__", "let - 1:61 -s prev=__FILE__", "not - 1:65 -s prev=let"}},
  {"_a1 a_ _", {R"(IDENTIFIER "_a1" 1:0 -- prev=none)", R"(IDENTIFIER "a_" 1:4 -s prev=IDENTIFIER)",
                 R"(IDENTIFIER "_" 1:7 -s prev=IDENTIFIER)"}},
  // Numbers.
  {"1_000_000 0 0.5 0_ 1e3 1.e3 1E+2 2e-1_0 1.5_5", {"INTEGER 1000000 1:0 -- prev=none",
    "INTEGER 0 1:10 -s prev=INTEGER", "FLOAT 0.5 1:12 -s prev=INTEGER", "INTEGER 0 1:16 -s prev=FLOAT",
    "FLOAT 1000 1:19 -s prev=INTEGER", "FLOAT 1000 1:23 -s prev=FLOAT", "FLOAT 100 1:28 -s prev=FLOAT",
    "FLOAT 2.00000003e-10 1:33 -s prev=FLOAT", "FLOAT 1.54999995 1:40 -s prev=FLOAT"}},
  {"0x1Fg 0XfF 0x_1_0", {"INTEGER 31 1:0 -- prev=none", R"(IDENTIFIER "g" 1:4 -- prev=INTEGER)",
                          "INTEGER 255 1:6 -s prev=IDENTIFIER", "INTEGER 16 1:11 -s prev=INTEGER"}},
  {"9223372036854775807 -9223372036854775807",
    {"INTEGER 9223372036854775807 1:0 -- prev=none", "'-' - 1:20 -s prev=INTEGER",
      "INTEGER 9223372036854775807 1:21 -- prev='-'"}},
  {"0xFFFFFFFFFFFFFFFF 0x7FFFFFFFFFFFFFFF 0x8000000000000000",
    {"INTEGER -1 1:0 -- prev=none", "INTEGER 9223372036854775807 1:19 -s prev=INTEGER",
      "INTEGER -9223372036854775808 1:38 -s prev=INTEGER"}},
  // Plain decimal integers up to each byte that ends one, and the forms that leave the one-step scan.
  {std::string("7\n0)12\t0\x80 5\0\0", 13),
    {"INTEGER 7 1:0 -- prev=none", "INTEGER 0 2:0 n- prev='\\n'", "')' - 2:1 -- prev=INTEGER",
      "INTEGER 12 2:2 -- prev=')'", "INTEGER 0 2:5 -s prev=INTEGER", "'\\x80' - 2:6 -- prev=INTEGER",
      "INTEGER 5 2:8 -s prev='\\x80'"}},
  {"0 10_0 3.5 0x10 4e1 90", {"INTEGER 0 1:0 -- prev=none", "INTEGER 100 1:2 -s prev=INTEGER",
    "FLOAT 3.5 1:7 -s prev=INTEGER", "INTEGER 16 1:11 -s prev=FLOAT", "FLOAT 40 1:16 -s prev=INTEGER",
    "INTEGER 90 1:20 -s prev=FLOAT"}},
  {"0.0e-50 3.4028e38 1.17549435e-38 1e-45",
    {"FLOAT 0 1:0 -- prev=none", "FLOAT 3.40279994e+38 1:8 -s prev=FLOAT",
      "FLOAT 1.17549435e-38 1:18 -s prev=FLOAT", "FLOAT 1.40129846e-45 1:33 -s prev=FLOAT"}},
  // Character constants and strings.
  {"'a' '\\xff' '\\n' '\\0' '\"'", {"INTEGER 97 1:0 -- prev=none", "INTEGER -1 1:4 -s prev=INTEGER",
    "INTEGER 10 1:11 -s prev=INTEGER", "INTEGER 0 1:16 -s prev=INTEGER", "INTEGER 34 1:21 -s prev=INTEGER"}},
  {"'\x80'", {"INTEGER -128 1:0 -- prev=none"}},
  {R"("\u00e9" "\u41x" "\x41" "\x4" "\x414")",
    {R"(STRING_LITERAL "\xC3\xA9" 1:0 -- prev=none)", R"(STRING_LITERAL "Ax" 1:9 -s prev=STRING_LITERAL)",
      R"(STRING_LITERAL "A" 1:17 -s prev=STRING_LITERAL)", R"(STRING_LITERAL "\x04" 1:24 -s prev=STRING_LITERAL)",
      R"(STRING_LITERAL "A4" 1:30 -s prev=STRING_LITERAL)"}},
  {R"("\uD7FF" "\uE000" "\U10FFFF" "\U0001F600" "\U41")",
    {R"(STRING_LITERAL "\xED\x9F\xBF" 1:0 -- prev=none)", R"(STRING_LITERAL "\xEE\x80\x80" 1:9 -s prev=STRING_LITERAL)",
      R"(STRING_LITERAL "\xF4\x8F\xBF\xBF" 1:18 -s prev=STRING_LITERAL)",
      R"(STRING_LITERAL "\xF0\x9F\x98\x80" 1:29 -s prev=STRING_LITERAL)",
      R"(STRING_LITERAL "A" 1:42 -s prev=STRING_LITERAL)"}},
  {R"("\"\'\\\a\b\f\n\r\t\v" 'x')",
    {R"(STRING_LITERAL "\"'\\\x07\x08\x0C\n\r\t\x0B" 1:0 -- prev=none)", "INTEGER 120 1:23 -s prev=STRING_LITERAL"}},
  {"\"a\\0b\"", {R"(STRING_LITERAL "a\x00b" 1:0 -- prev=none)"}},
  {"\"\xc3\xa9\x01\" x", {R"(STRING_LITERAL "\xC3\xA9\x01" 1:0 -- prev=none)", R"(IDENTIFIER "x" 1:6 -s prev=STRING_LITERAL)"}},
  {"@\"a\"\"b\\c\" @\"x\ny\" z",
    {R"(STRING_LITERAL "a\"b\\c" 1:0 -- prev=none)", R"(STRING_LITERAL "x\ny" 1:10 -s prev=STRING_LITERAL)",
      R"(IDENTIFIER "z" 2:3 -s prev=STRING_LITERAL)"}},
  {"@@\"doc \"\"q\"\"\" @x", {R"(DOCSTRING "doc \"q\"" 1:0 -- prev=none)", "'@' - 1:14 -s prev=DOCSTRING",
                              R"(IDENTIFIER "x" 1:15 -- prev='@')"}},
  // Directives.
  {"#pos:3:1 # x #default:forbid-root-table!",
    {R"(DIRECTIVE "pos:3:1" 1:0 -- prev=none)", R"(DIRECTIVE " x" 1:9 -s prev=DIRECTIVE)",
      R"(DIRECTIVE "default:forbid-root-table" 1:13 -s prev=DIRECTIVE)", "'!' - 1:39 -- prev=DIRECTIVE"}},
  // Line ends: CR is a blank; a comment between tokens sets no flag.
  {"a\r\n\tb\r\n", {R"(IDENTIFIER "a" 1:0 -- prev=none)", R"(IDENTIFIER "b" 2:1 ns prev='\n')"}},
  {"a/*x*/b//c\nd", {R"(IDENTIFIER "a" 1:0 -- prev=none)", R"(IDENTIFIER "b" 1:6 -- prev=IDENTIFIER)",
                      R"(IDENTIFIER "d" 2:0 n- prev='\n')"}},
  {"/* a /* b */ c */", {R"(IDENTIFIER "c" 1:13 -s prev=none)", "'*' - 1:15 -s prev=IDENTIFIER", "'/' - 1:16 -- prev='*'"}},
  // Zero bytes: a zero tail ends the source.
  {std::string("x\0\0\0", 4), {R"(IDENTIFIER "x" 1:0 -- prev=none)"}},
  {std::string("x\0", 2), {R"(IDENTIFIER "x" 1:0 -- prev=none)"}},
};

// Each row becomes a test numbered by its place in the table, so a row added in the middle shifts
// the numbers after it.
INSTANTIATE_TEST_SUITE_P(LexerTable, LexerTokens, testing::ValuesIn(tokenCases));

struct ErrorCase
{
  std::string source;
  std::string message;
  // Width is the end column minus the start column, not a length. For the open comment that starts
  // at column 2 and ends one character into the next line it is 1 - 2 = -1.
  int line, column, width;
};

class LexerErrors : public testing::TestWithParam<ErrorCase>
{};

// Reads to the end and expects a single report on each route: the stored error, the diagnostics,
// the error handler and the last-error text. A lexer that went on after a failure and reported
// again would break the counts.
TEST_P(LexerErrors, ReportsExactlyOnce)
{
  const ErrorCase &c = GetParam();
  LexHarness h(c.source);
  h.listAll();
  ASSERT_TRUE(h.error().has_value()) << sqtest::quote_bytes(c.source);
  EXPECT_EQ(h.error()->message, c.message) << sqtest::quote_bytes(c.source);
  EXPECT_EQ(h.error()->line, c.line) << sqtest::quote_bytes(c.source);
  EXPECT_EQ(h.error()->column, c.column) << sqtest::quote_bytes(c.source);
  EXPECT_EQ(h.error()->width, c.width) << sqtest::quote_bytes(c.source);
  EXPECT_EQ(h.recorder.diags.size(), 1u);
  ASSERT_EQ(h.recorder.errors.size(), 1u);
  EXPECT_EQ(h.recorder.errors[0].severity, SEV_ERROR);
  EXPECT_EQ(h.recorder.lastErrorSets, 1);
}

const ErrorCase errorCases[] = {
  {"\x01", "unexpected character '(control)'", 1, 0, 0},
  {"ab \x1f", "unexpected character '(control)'", 1, 3, 0},
  {"a\n\x7f", "unexpected character '(control)'", 2, 0, 0},
  {"\x0b", "unexpected character '(control)'", 1, 0, 0},
  {std::string("x\0y", 3), "unexpected character '(control)'", 1, 1, 0},
  {std::string("x\0\0y\0", 5), "unexpected character '(control)'", 1, 1, 0},
  {std::string("// c\0x", 6), "unexpected character '(control)'", 1, 4, 0},
  {std::string("/* c\0 */", 8), "unexpected character '(control)'", 1, 4, 0},
  {std::string("#\0x", 3), "unexpected character '(control)'", 1, 1, 0},
  {"a .. b", "invalid token '..'", 1, 2, 2},
  {"..", "invalid token '..'", 1, 0, 2},
  {"\"", "error parsing the string", 1, 0, 1},
  {"@\"", "error parsing the string", 1, 0, 2},
  {std::string("\"\0x\"", 4), "error parsing the string", 1, 0, 1},
  {"@@", "error parsing the docstring", 1, 0, 2},
  {"@@\"", "error parsing the docstring", 1, 0, 3},
  {"@@x", "error parsing the docstring", 1, 0, 3},
  {"#", "error parsing directive", 1, 0, 1},
  {"/* abc", "missing \"*/\" in comment", 1, 0, 6},
  {"x /* a\nb", "missing \"*/\" in comment", 1, 2, -1},
  {"\"abc", "unfinished string", 1, 0, 4},
  {std::string("\"a\0b\"", 5), "unfinished string", 1, 0, 2},
  {"'x", "unfinished string", 1, 0, 2},
  {"@\"abc", "unfinished string", 1, 0, 5},
  {"\"a\nb\"", "newline in a constant", 1, 0, 2},
  {"'\n'", "newline in a constant", 1, 0, 1},
  {"\"\\q\"", "unrecognised escape char", 1, 0, 2},
  {"\"\\{\"", "unrecognised escape char", 1, 0, 2},
  {"\"\\}\"", "unrecognised escape char", 1, 0, 2},
  {"\"\\", "unrecognised escape char", 1, 0, 2},
  {"\"\\x\"", "hexadecimal number expected", 1, 0, 3},
  {"\"\\ug\"", "hexadecimal number expected", 1, 0, 3},
  {"\"\\U", "hexadecimal number expected", 1, 0, 3},
  {"\"\\uD800\"", "invalid unicode escape", 1, 0, 7},
  {"\"\\uDFFF\"", "invalid unicode escape", 1, 0, 7},
  {"\"\\U110000\"", "invalid unicode escape", 1, 0, 9},
  {"\"\\UFFFFFFFF\"", "invalid unicode escape", 1, 0, 11},
  {"''", "empty constant", 1, 0, 2},
  {"'ab'", "constant too long", 1, 0, 4},
  {"'\xc3\xa9'", "constant too long", 1, 0, 4},
  {"0_1", "leading 0 is not allowed, octal numbers are not supported", 1, 0, 2},
  {"007", "leading 0 is not allowed, octal numbers are not supported", 1, 0, 1},
  {"0x1234567890ABCDEF1", "too many digits for a hex number", 1, 0, 18},
  {"0x", "expected hex digits after '0x'", 1, 0, 2},
  {"0xg", "expected hex digits after '0x'", 1, 0, 2},
  {"1.2.3", "malformed number", 1, 0, 3},
  {"1e3e4", "malformed number", 1, 0, 3},
  {"1e3.5", "malformed number", 1, 0, 3},
  {"12abc", "malformed number", 1, 0, 2},
  {"1e_3", "exponent expected", 1, 0, 2},
  {"1e+", "exponent expected", 1, 0, 3},
  {"1e", "exponent expected", 1, 0, 2},
  {"9223372036854775808", "integer constant overflow", 1, 0, 19},
  {"x\n 99999999999999999999 y", "integer constant overflow", 2, 1, 20},
  {"12E", "exponent expected", 1, 0, 3},
  {"0b", "malformed number", 1, 0, 1},
  {"99999999999999999999999", "integer constant overflow", 1, 0, 23},
  {"1e-50", "float constant underflow", 1, 0, 5},
  {"0.000000000000000000000000000000000000000000000001", "float constant underflow", 1, 0, 50},
  {"3.4028235e38", "float constant overflow", 1, 0, 12},
  {"3.4028234e38", "float constant overflow", 1, 0, 12},
  {"1e39", "float constant overflow", 1, 0, 4},
  {"1e400", "float constant overflow", 1, 0, 5},
};

INSTANTIATE_TEST_SUITE_P(LexerTable, LexerErrors, testing::ValuesIn(errorCases));

// The error handler gets the message with ERROR: in front, unlike the stored error in the table
// above, and a window of source lines.
TEST(Lexer, ErrorReachesHooksWithWindow)
{
  LexHarness h("local a = 1\nlocal b = 1e3e4\nlocal c\n");
  h.listAll();
  ASSERT_EQ(h.recorder.errors.size(), 1u);
  const sqtest::ErrorHandlerRecord &e = h.recorder.errors[0];
  EXPECT_EQ(e.message, "ERROR: malformed number");
  EXPECT_EQ(e.sourceName, "lexer_test.nut");
  EXPECT_EQ(e.line, 2);
  EXPECT_EQ(e.column, 10);
  // The window shows the failing line with one line on either side. The caret stands under column
  // 10 and two dashes follow, together the width 3 of 1e3.
  EXPECT_EQ(e.window, "\nlocal a = 1\nlocal b = 1e3e4\n          ^--\nlocal c\n");
  ASSERT_EQ(h.recorder.diags.size(), 1u);
  EXPECT_EQ(h.recorder.diags[0].intId, -1);
  EXPECT_EQ(h.recorder.diags[0].textId, "");
  EXPECT_TRUE(h.recorder.diags[0].isError);
}

// Reading past the end is no failure: lexOne still returns true and gives token 0, however often
// it is asked here, and _currentToken keeps the last real token.
TEST(Lexer, EndIsStable)
{
  LexHarness h("x");
  SQInteger t;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, TK_IDENTIFIER);
  for (int i = 0; i < 3; ++i)
  {
    ASSERT_TRUE(h.lexOne(t));
    EXPECT_EQ(t, 0);
  }
  EXPECT_EQ(h.lexer->_currentToken, TK_IDENTIFIER);
}

// Behind the last token, the start position moves to the last thing skipped. After x and two
// blanks it is column 1, where the run begins; in the block-comment row it is the blank at column
// 9. With nothing behind x it stays at x itself, 1:0.
TEST(Lexer, EndStartsAtTheLastBlankOrLineBreak)
{
  struct Case
  {
    const char *source;
    SQInteger line, column;
  };
  const Case cases[] = {{"", 1, 0}, {"x", 1, 0}, {"x  ", 1, 1}, {"x\n", 1, 1}, {"x \n\t", 2, 0}, {"x\n\n", 2, 0},
    {"x // c", 1, 2}, {"x /* c */ ", 1, 9}};
  for (const Case &c : cases)
  {
    LexHarness h(c.source);
    h.listAll();
    ASSERT_FALSE(h.error().has_value()) << c.source;
    EXPECT_EQ(h.lexer->_startLine, c.line) << c.source;
    EXPECT_EQ(h.lexer->_startColumn, c.column) << c.source;
  }
}

// The hash is taken while the characters are read and must equal the one identifier_hash computes
// from the finished text, or the two could not be used for the same lookup. Keywords such as local
// have it too, and it starts afresh for each name.
TEST(Lexer, NameHashTakenWhileScanning)
{
  LexHarness h("abc local _9x\nconstructor");
  for (const char *name : {"abc", "local", "_9x", "constructor"})
  {
    SQInteger t;
    ASSERT_TRUE(h.lexOne(t));
    EXPECT_EQ(h.lexer->identifierHash(), identifier_hash(name, strlen(name))) << name;
  }
}

TEST(Lexer, KeywordQueries)
{
  LexHarness h("");
  EXPECT_STREQ(h.lexer->Tok2Str(TK_WHILE), "while");
  EXPECT_STREQ(h.lexer->Tok2Str(TK_CATCH), "catch");
  EXPECT_STREQ(h.lexer->Tok2Str(TK_IN), "in");
  EXPECT_EQ(h.lexer->Tok2Str(TK_IDENTIFIER), nullptr);
  EXPECT_EQ(h.lexer->Tok2Str('('), nullptr);
  EXPECT_EQ(h.lexer->GetIDType("instanceof", 10), TK_INSTANCEOF);
  // The length decides, not the terminator: the first 8 characters are instance, which is no
  // keyword.
  EXPECT_EQ(h.lexer->GetIDType("instanceof", 8), TK_IDENTIFIER);
  EXPECT_EQ(h.lexer->GetIDType("import", 6), TK_IDENTIFIER);
}

// A keyword token has no string value at first. Its spelling is kept, so a caller that wants the
// keyword as a name can ask for the string before reading on.
TEST(Lexer, KeywordTextStaysForSetStringValue)
{
  LexHarness h("clone");
  SQInteger t;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, TK_CLONE);
  EXPECT_EQ(h.lexer->_stringValue, nullptr);
  h.lexer->SetStringValue();
  EXPECT_STREQ(h.lexer->_stringValue, "clone");
}

// The values sit on the borders where the encoding grows by a byte, such as 0x7FF and 0x800, and
// on the edges of what has no encoding: surrogates and values above 0x10FFFF. For those the result
// is 0 and nothing is appended.
TEST(Lexer, AddUTF8Lengths)
{
  LexHarness h("");
  const std::pair<SQUnsignedInteger, SQInteger> cases[] = {{0x41, 1}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3},
    {0x10000, 4}, {0x10FFFF, 4}, {0xD800, 0}, {0xDFFF, 0}, {0x110000, 0}};
  for (auto [cp, len] : cases)
  {
    // AddUTF8 appends, so without this the size would add up over the rows.
    h.lexer->_text.clear();
    EXPECT_EQ(h.lexer->AddUTF8(cp), len) << cp;
    EXPECT_EQ(SQInteger(h.lexer->_text.size()), len) << cp;
  }
}

// A name and a string of 1 << 20 = 1048576 bytes each must come through whole, with the right
// lengths.
TEST(Lexer, LongIdentifierAndString)
{
  const std::string name(1 << 20, 'a');
  const std::string text(1 << 20, 'z');
  LexHarness h(name + " \"" + text + "\" y");
  SQInteger t;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, TK_IDENTIFIER);
  EXPECT_EQ(h.lexer->stringValueLength(), name.size());
  EXPECT_EQ(std::string(h.lexer->_stringValue), name);
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, TK_STRING_LITERAL);
  // Built from pointer and length, unlike the name above, which relies on the closing zero.
  EXPECT_EQ(std::string(h.lexer->_stringValue, h.lexer->stringValueLength()), text);
  ASSERT_TRUE(h.lexOne(t));
  // Four more characters precede y: the blank after the name, two quotes and the blank after the
  // string.
  EXPECT_EQ(h.lexer->_startColumn, SQInteger(name.size() + text.size() + 4));
}

// Under a locale with a decimal comma, strtod stops at the point and would read 0.5 as 0. The
// locale object must stay alive while the lexer runs.
TEST(Lexer, FloatsIgnoreTheProgramLocale)
{
  testlocale::DecimalCommaLocale locale;
  TMV_REQUIRE_DECIMAL_COMMA(locale);
  EXPECT_EQ(lex_lines("0.5 2.5e-1"),
    (std::vector<std::string>{"FLOAT 0.5 1:0 -- prev=none", "FLOAT 0.25 1:4 -s prev=FLOAT"}));
}

// Decimals without an exponent of up to 15 digits are read without strtod; every form gives strtod's value.
TEST(Lexer, FloatValuesAsStrtodReadsThem)
{
  // Has values on both sides of the 15-digit limit, such as fifteen and sixteen nines. 16777217.0
  // is 2^24 + 1, halfway between two floats, and must round to the even one, 16777216.
  const char *const texts[] = {"0.25", "1.5", "7.", "0.1", "0.3", "3.14159265358979", "123456789012.345",
    "0.000000000000001", "0.0000000000000001", "999999999999999.", "9999999999999999.", "1_000.000_1", "0.0",
    "0.05", "16777217.0", "16777216.5", "0.33333333333333", "340282346638528.8", "2.5e-1", "1E3", "1.17549435e-38"};
  for (const char *text : texts)
  {
    LexHarness h(text);
    SQInteger t;
    ASSERT_TRUE(h.lexOne(t)) << text;
    ASSERT_EQ(t, TK_FLOAT) << text;
    std::string digits;
    // strtod stops at an underscore, so the separators are taken out: 1_000.000_1 becomes
    // 1000.0001.
    for (const char *p = text; *p; ++p)
      if (*p != '_')
        digits += *p;
    const float expected = float(strtod(digits.c_str(), nullptr)), value = float(h.lexer->_floatValue);
    uint32_t a, b;
    // Comparing bits leaves no room for a last-place difference or a zero of the other sign.
    memcpy(&a, &expected, sizeof a);
    memcpy(&b, &value, sizeof b);
    EXPECT_EQ(b, a) << text;
  }
}

// The template protocol as the parser drives it: $"a{x}b{y + 1}c"
TEST(Lexer, TemplateProtocol)
{
  // The lexer sees $"a{x}b\{\}{ y }c" z. Before a chunk of text the test sets LS_TEMPLATE and the
  // token it expects; before an expression it goes back to LS_REGULAR and -1.
  LexHarness h("$\"a{x}b\\{\\}{ y }c\" z");
  SQLexer &lex = *h.lexer;
  SQInteger t;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, TK_TEMPLATE_OP);
  // The opening quote is still the current character, so the state can be changed before the text
  // is taken.
  EXPECT_EQ(lex._currentChar, '"');

  lex._state = LS_TEMPLATE;
  lex._expectedToken = TK_TEMPLATE_PREFIX;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, TK_TEMPLATE_PREFIX);
  EXPECT_STREQ(lex._stringValue, "a{");

  lex._state = LS_REGULAR;
  lex._expectedToken = -1;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(sqtest::token_line(lex, t), R"(IDENTIFIER "x" 1:4 -- prev=TEMPLATE_PREFIX)");
  ASSERT_TRUE(h.lexOne(t));
  // In the regular state } is an ordinary token. The caller has to see it as the end of the
  // expression and switch the state before it reads on.
  EXPECT_EQ(t, '}');

  lex._state = LS_TEMPLATE;
  lex._expectedToken = TK_TEMPLATE_INFIX;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, TK_TEMPLATE_INFIX);
  // The escaped braces come out bare, and the last { is the real one that opens the next
  // expression. Code that looked for the first brace would cut the text short.
  EXPECT_STREQ(lex._stringValue, "b{}{");
  EXPECT_EQ(lex._startColumn, 5); // the "}" that closed the expression

  lex._state = LS_REGULAR;
  lex._expectedToken = -1;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, TK_IDENTIFIER);
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(t, '}');

  lex._state = LS_TEMPLATE;
  lex._expectedToken = TK_TEMPLATE_INFIX;
  ASSERT_TRUE(h.lexOne(t));
  // An infix was asked for, but the closing quote came first, so the answer is the suffix. The
  // caller must check which one it got.
  EXPECT_EQ(t, TK_TEMPLATE_SUFFIX);
  EXPECT_STREQ(lex._stringValue, "c");

  lex._state = LS_REGULAR;
  lex._expectedToken = -1;
  ASSERT_TRUE(h.lexOne(t));
  EXPECT_EQ(sqtest::token_line(lex, t), R"(IDENTIFIER "z" 1:19 -s prev=TEMPLATE_SUFFIX)");
}

TEST(Lexer, TemplateWithoutBracesAndItsErrors)
{
  {
    LexHarness h("$\"plain\"");
    SQInteger t;
    ASSERT_TRUE(h.lexOne(t));
    h.lexer->_state = LS_TEMPLATE;
    h.lexer->_expectedToken = TK_TEMPLATE_PREFIX;
    ASSERT_TRUE(h.lexOne(t));
    // Without braces the whole text is a single suffix, though a prefix was asked for.
    EXPECT_EQ(t, TK_TEMPLATE_SUFFIX);
    EXPECT_STREQ(h.lexer->_stringValue, "plain");
  }
  // A template's text must begin with a double quote, so a character constant is refused; text
  // that runs into the end of the source is an unfinished string, as in a plain literal.
  const std::pair<const char *, const char *> failing[] = {
    {"'c'", "expected string"},
    {"\"a", "unfinished string"},
  };
  for (auto [src, msg] : failing)
  {
    LexHarness h(src);
    h.lexer->_state = LS_TEMPLATE;
    h.lexer->_expectedToken = TK_TEMPLATE_PREFIX;
    SQInteger t;
    EXPECT_FALSE(h.lexOne(t)) << src;
    ASSERT_TRUE(h.error().has_value());
    EXPECT_EQ(h.error()->message, msg) << src;
  }
  {
    // A continuation chunk at the end of the source cannot be read at all.
    LexHarness h("x");
    SQInteger t;
    ASSERT_TRUE(h.lexOne(t));
    h.lexer->_state = LS_TEMPLATE;
    h.lexer->_expectedToken = TK_TEMPLATE_INFIX;
    // In the regular state the end gives token 0 and true; a template chunk makes the read fail
    // instead.
    EXPECT_FALSE(h.lexOne(t));
    EXPECT_EQ(h.error()->message, "error parsing the string");
  }
}

// Kind 1 is a line comment, 2 a block comment on one line, 3 a block comment over several. The
// last is stored as one record per line, numbered from 1, while the others have piece 0. The text
// of a block comment keeps the * before its closing slash, and text that runs to the end of a line
// includes the line break.
TEST(LexerComments, RecordsEveryPieceOnItsLine)
{
  LexHarness h("x = 1 // -w228 note\n/* one */ y /* two\n  lines\n end */ z\n//last", true);
  h.listAll();
  ASSERT_FALSE(h.error().has_value());
  EXPECT_EQ(h.commentLines(), (Lines{
    R"(1: kind=1 piece=0 cols=7-19 " -w228 note\n")",
    R"(2: kind=2 piece=0 cols=2-9 " one *")",
    R"(2: kind=3 piece=1 cols=14-18 " two\n")",
    R"(3: kind=3 piece=2 cols=0-7 "  lines\n")",
    R"(4: kind=3 piece=3 cols=0-7 " end *")",
    R"(5: kind=1 piece=0 cols=1-6 "last")",
  }));
  EXPECT_EQ(h.comments->lineCount(), 5u);
}

// A line comment's text runs to its line feed or a zero byte: an empty one, and one a zero byte cuts.
TEST(LexerComments, LineCommentEnds)
{
  // The length is given because a view made from the pointer alone would stop at the zero byte.
  // The second comment ends there: its text is a blank and x, with no line break.
  LexHarness h(std::string_view("a //\nb // x\0y", 14), true);
  h.listAll();
  EXPECT_EQ(h.commentLines(), (Lines{
    R"(1: kind=1 piece=0 cols=3-4 "\n")",
    R"(2: kind=1 piece=0 cols=3-6 " x")",
  }));
}

TEST(LexerComments, LinesCountedThroughStringsAndTrailingNewline)
{
  LexHarness h("@\"a\nb\" // c\n\n", true);
  h.listAll();
  EXPECT_EQ(h.comments->lineCount(), 4u);
  EXPECT_EQ(h.commentLines(), (Lines{R"(2: kind=1 piece=0 cols=4-7 " c\n")"}));
}

// The second argument is left out, so there is no store. The comments are still skipped, and the
// tokens a and b remain.
TEST(LexerComments, NothingRecordedWithoutAStore)
{
  LexHarness h("a // c\n/* d */ b");
  EXPECT_EQ(h.listAll().size(), 2u);
  EXPECT_EQ(h.comments, nullptr);
}
} // namespace
