/*
 * Runs the lexer over one source and turns each token into a text line. LexHarness opens a VM of
 * its own and lexes under a context that reports to its recorder; listAll pulls tokens through
 * lexOne and formats them with token_line, which uses token_name and quote_bytes. A raised
 * CompilerError is kept as a LexError and ends the listing. Block counts taken before the VM opens
 * and before the lexer's objects are made are compared with the counts at teardown.
 */
#include "tokenLister.h"
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <sqvm.h>
#include <stdio.h>
#include <xmmintrin.h>
#include <charconv>

using namespace SQCompilation;

namespace sqtest
{
namespace
{
struct Named
{
  SQInteger code;
  const char *name;
};

const Named namedTokens[] = {
  {TK_IDENTIFIER, "IDENTIFIER"}, {TK_STRING_LITERAL, "STRING_LITERAL"}, {TK_INTEGER, "INTEGER"},
  {TK_FLOAT, "FLOAT"}, {TK_EQ, "=="}, {TK_NE, "!="}, {TK_LE, "<="}, {TK_GE, ">="}, {TK_AND, "&&"},
  {TK_OR, "||"}, {TK_NEWSLOT, "<-"}, {TK_PLUSEQ, "+="}, {TK_MINUSEQ, "-="}, {TK_SHIFTL, "<<"},
  {TK_SHIFTR, ">>"}, {TK_DOUBLE_COLON, "::"}, {TK_PLUSPLUS, "++"}, {TK_MINUSMINUS, "--"}, {TK_3WAYSCMP, "<=>"},
  {TK_USHIFTR, ">>>"}, {TK_VARPARAMS, "..."}, {TK_MULEQ, "*="}, {TK_DIVEQ, "/="}, {TK_MODEQ, "%="},
  {TK_NULLGETSTR, "?."}, {TK_NULLGETOBJ, "?["}, {TK_NULLCOALESCE, "??"}, {TK_NULLCALL, "?("},
  {TK_BUILT_IN_GETSTR, ".$"}, {TK_NULLABLE_BUILT_IN_GETSTR, "?.$"}, {TK_DIRECTIVE, "DIRECTIVE"},
  {TK_TEMPLATE_PREFIX, "TEMPLATE_PREFIX"}, {TK_TEMPLATE_INFIX, "TEMPLATE_INFIX"},
  {TK_TEMPLATE_SUFFIX, "TEMPLATE_SUFFIX"}, {TK_TEMPLATE_OP, "TEMPLATE_OP"}, {TK_DOCSTRING, "DOCSTRING"},
  {TK_CODE_BLOCK_EXPR, "CODE_BLOCK_EXPR"},
};

// Paired by index with keywordCodes in token_name, so both lists must change together: entry 3 is
// "if" here and TK_IF there.
const char *const keywordNames[] = {"base", "delete", "switch", "if", "else", "while", "break", "for", "do", "null",
  "foreach", "in", "local", "clone", "function", "return", "typeof", "continue", "yield", "try", "catch", "throw",
  "resume", "case", "default", "this", "class", "constructor", "instanceof", "__LINE__", "__FILE__", "true",
  "false", "async", "await", "static", "enum", "const", "global", "not", "let"};

bool has_text(SQInteger t)
{
  // TK_CONSTRUCTOR is a keyword, yet its line shows the lexer's string value instead of "-".
  return t == TK_IDENTIFIER || t == TK_STRING_LITERAL || t == TK_DIRECTIVE || t == TK_DOCSTRING ||
         t == TK_TEMPLATE_PREFIX || t == TK_TEMPLATE_INFIX || t == TK_TEMPLATE_SUFFIX || t == TK_CONSTRUCTOR;
}
} // namespace

std::string quote_bytes(std::string_view bytes)
{
  std::string out = "\"";
  // Read as unsigned char, so a byte of 0x80 or more compares as 128 to 255 and prints two hex
  // digits, such as \xC3, instead of a sign-extended value.
  for (unsigned char c : bytes)
  {
    if (c == '"' || c == '\\')
      out.append(1, '\\').append(1, char(c));
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c < 32 || c >= 127)
    {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\x%02X", c);
      out += buf;
    }
    else
      out += char(c);
  }
  return out + "\"";
}

std::string token_name(SQInteger t)
{
  if (t == -1)
    return "none";
  if (t == 0)
    return "END";
  if (t > 0 && t < 256)
  {
    // 33 to 126 are the printable characters without the blank: 40 gives '(' in its quotes, while
    // a blank gives '\x20'.
    if (t >= 33 && t < 127)
      return std::string("'") + char(t) + "'";
    char buf[16];
    snprintf(buf, sizeof(buf), t == '\n' ? "'\\n'" : "'\\x%02X'", unsigned(t));
    return buf;
  }
  for (const Named &n : namedTokens)
    if (n.code == t)
      return n.name;
  // The keyword names come from the test's own list, so that a wrong code in the lexer shows.
  static const SQInteger keywordCodes[] = {TK_BASE, TK_DELETE, TK_SWITCH, TK_IF, TK_ELSE, TK_WHILE, TK_BREAK,
    TK_FOR, TK_DO, TK_NULL, TK_FOREACH, TK_IN, TK_LOCAL, TK_CLONE, TK_FUNCTION, TK_RETURN, TK_TYPEOF, TK_CONTINUE,
    TK_YIELD, TK_TRY, TK_CATCH, TK_THROW, TK_RESUME, TK_CASE, TK_DEFAULT, TK_THIS, TK_CLASS, TK_CONSTRUCTOR,
    TK_INSTANCEOF, TK___LINE__, TK___FILE__, TK_TRUE, TK_FALSE, TK_ASYNC, TK_AWAIT, TK_STATIC, TK_ENUM, TK_CONST,
    TK_GLOBAL, TK_NOT, TK_LET};
  for (size_t i = 0; i < sizeof(keywordCodes) / sizeof(keywordCodes[0]); ++i)
    if (keywordCodes[i] == t)
      return keywordNames[i];
  return "#" + std::to_string(t);
}

std::string token_line(const SQLexer &lex, SQInteger t)
{
  std::string line = token_name(t) + " ";
  if (has_text(t))
    line += quote_bytes(std::string_view(lex._stringValue, lex.stringValueLength()));
  else if (t == TK_INTEGER)
    line += std::to_string(lex._intValue);
  else if (t == TK_FLOAT)
  {
    // Shown with denormals kept, whatever the thread's floating-point mode says.
    const unsigned csr = _mm_getcsr();
    // Clears flush-to-zero (0x8000) and denormals-are-zero (0x0040) for the conversion; the
    // thread's own mode is put back once the digits are written.
    _mm_setcsr(csr & ~0x8040u);
    volatile double value = double(lex._floatValue);
    // As "%.9g" in the "C" locale, whatever locale the test has set.
    char buf[32];
    // to_chars writes no terminator, so the text ends at r.ptr. Nine significant digits print a
    // 32-bit 0.1 as 0.100000001.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), double(value), std::chars_format::general, 9);
    _mm_setcsr(csr);
    line += std::string(buf, r.ptr);
  }
  else
    line += "-";
  line += " " + std::to_string(lex._startLine) + ":" + std::to_string(lex._startColumn) + " ";
  line += (lex._tokenFlags & TF_PREP_EOL) ? "n" : "-";
  line += (lex._tokenFlags & TF_PREP_SPACE) ? "s" : "-";
  line += " prev=" + token_name(lex._prevToken);
  return line;
}

// Members are initialised in declaration order, so source owns its copy before the lexer points
// into it, blocksBeforeVm is read before sq_open, and blocksAtStart, declared last, already
// includes any blocks the recorder took.
LexHarness::LexHarness(std::string_view src, bool keepComments) :
  source(src),
  blocksBeforeVm(sqmemtrace::mem_cur_ptrs.load()),
  vm(sq_open(1024)),
  alloc(vm->_sharedstate->_alloc_ctx),
  recorder(vm),
  blocksAtStart(sqmemtrace::mem_cur_ptrs.load())
{
  if (keepComments)
    comments = new Comments(alloc);
  ctx = new SQCompilationContext(recorder.host(), nullptr, "lexer_test.nut", source.data(), source.size(), comments,
    true);
  lexer = new SQLexer(vm->_sharedstate, *ctx, comments);
  lexer->Init(source.data(), source.size());
}

LexHarness::~LexHarness()
{
  // The lexer goes first because it was given ctx and comments. Without keepComments the store is
  // null, and deleting null does nothing.
  delete lexer;
  delete ctx;
  delete comments;
  // Lets go of the last error value, which could otherwise still hold VM blocks when they are
  // counted.
  vm->_lasterror.Null();
  EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), blocksAtStart) << "the lexer left VM blocks behind";
  sq_close(vm);
  EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), blocksBeforeVm) << "the VM left blocks behind";
}

bool LexHarness::lexOne(SQInteger &token)
{
  try
  {
    token = lexer->Lex();
    return true;
  }
  catch (const CompilerError &)
  {
    EXPECT_FALSE(recorder.diags.empty());
    const DiagRecord &d = recorder.diags.back();
    std::string msg = d.message;
    EXPECT_EQ(msg.rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(recorder.lastError(), msg);
    // "ERROR: " is 7 characters long, so "ERROR: x" is kept as "x".
    err = LexError{msg.substr(7), d.line, d.column, d.width};
    return false;
  }
}

std::vector<std::string> LexHarness::listAll()
{
  std::vector<std::string> lines;
  SQInteger t;
  // t is read only after lexOne has set it, and token 0 ends the loop without a line of its own.
  while (lexOne(t) && t != 0)
    lines.push_back(token_line(*lexer, t));
  if (err)
    lines.push_back("error: " + err->message + " @" + std::to_string(err->line) + ":" + std::to_string(err->column) +
                    " w" + std::to_string(err->width));
  return lines;
}

std::vector<std::string> LexHarness::commentLines() const
{
  std::vector<std::string> out;
  if (!comments)
    return out;
  // The store is indexed from 0 and the printed line from 1.
  for (size_t i = 0; i < comments->lineCount(); ++i)
    for (const CommentData &c : comments->_commentsList[i])
      out.push_back(std::to_string(i + 1) + ": kind=" + std::to_string(int(c.kind)) + " piece=" +
                    std::to_string(c.piece) + " cols=" + std::to_string(c.startColumn) + "-" +
                    std::to_string(c.endColumn) + " " + quote_bytes(std::string_view(c.text, size_t(c.size))));
  return out;
}

std::vector<std::string> lex_lines(std::string_view source)
{
  // The harness is torn down on return, which runs its block checks; the lines are copies and
  // outlive it.
  LexHarness h(source);
  return h.listAll();
}
} // namespace sqtest
