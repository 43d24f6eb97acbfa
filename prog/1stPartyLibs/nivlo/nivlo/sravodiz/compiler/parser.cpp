// The parser's frame: construction, the token interface over the lexer, reports and errors, the driver and
// the statement-end rule.
#include "parser.h"
#include "parsernesting.h"
#include <sqstate.h>
#include <sqvm.h>
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{
SQParser::SQParser(SQSharedState *ss, const char *source, size_t size, const char *sourceName, Arena *astArena,
  SQCompilationContext &ctx, Comments *comments) :
  _astArena(astArena),
  _context(ctx),
  _docStack(astArena),
  _sourceName(sourceName),
  _lexer(ss, ctx, comments),
  _compileFlags(ss->_default_lang_features),
  _vm(ctx.getVm()),
  _source(source),
  _sourceSize(size)
{
  _lexer.Init(source, size);
  // Identifiers are interned in the parser's own table, which lets Expect use the lexer's string
  // without another lookup.
  _lexer.internNamesIn(&_identifiers);
  // The module's doc object is the bottom of the stack, and popDoc refuses to remove it.
  pushDoc(&_moduleDocObject);
}

SQParser::SQParser(SQVM *vm, const char *source, size_t size, const char *sourceName, Arena *astArena,
  SQCompilationContext &ctx, Comments *comments) :
  SQParser(vm->_sharedstate, source, size, sourceName, astArena, ctx, comments)
{}

RootBlock *SQParser::parse()
{
  try
  {
    // The parser works one token ahead, so the first token must be read before any statement.
    // Errors anywhere below arrive as CompilerError and turn into a null root; nodes already made
    // stay in the arena until its owner releases it.
    Lex();
    RootBlock *root = make<RootBlock>(_astArena);
    setStart(root, tokenStart());
    while (_token > 0)
    {
      // Only statements of the root block may be imports (nested statements see the prologue closed).
      const bool wasAllowed = _importsAllowed && _token != TK_DOCSTRING; // a doc string closes it
      Statement *stmt = parseStatement();
      const TreeOp op = stmt->op();
      // The flag is set anew after each statement, and once closed it stays closed, because
      // wasAllowed is then false. Keep the list in step with keeps_prologue_open in parseapi.cpp.
      _importsAllowed = wasAllowed &&
        (op == TO_EMPTY || op == TO_DIRECTIVE || op == TO_IMPORT || op == TO_EXPR_STMT || op == TO_RETURN ||
          op == TO_YIELD || op == TO_THROW || op == TO_BREAK || op == TO_CONTINUE);
      root->addStatement(stmt);
      OptionalSemicolon();
    }
    setEnd(root, lexerPos());
    return root;
  }
  catch (const CompilerError &)
  {
    return nullptr;
  }
}

const char *SQParser::copyString(const char *s, size_t length)
{
  char *copy = reinterpret_cast<char *>(_astArena->allocate(length + 1));
  // An empty string may come with a null pointer, which memcpy must not be given.
  if (length)
    memcpy(copy, s, length);
  copy[length] = 0;
  return copy;
}

LiteralExpr *SQParser::stringLiteral(const char *s, size_t length)
{
  LiteralExpr *lit = make<LiteralExpr>(copyString(s, length));
  // The length is kept beside the text, since the copy is made by length and may contain zero
  // bytes.
  lit->_length = length;
  return lit;
}

bool SQParser::isIdentifier(const char *text) const
{
  return _token == TK_IDENTIFIER && strcmp(_lexer._stringValue, text) == 0;
}

void SQParser::Lex()
{
  // Taken before the lexer moves on, this is the end of the token just consumed.
  _prevEnd = lexerPos();
  _token = _lexer.Lex();
  // Only these tokens can be turned into names or be position directives.
  constexpr uint64_t reviewed = (uint64_t(1) << (TK_SWITCH - TK_SWITCH)) | (uint64_t(1) << (TK_CLONE - TK_SWITCH)) |
                                (uint64_t(1) << (TK_CASE - TK_SWITCH)) | (uint64_t(1) << (TK_DEFAULT - TK_SWITCH));
  static_assert(TK_DEFAULT - TK_SWITCH < 64, "the reviewed keywords fit one mask");
  // The unsigned cast turns tokens below TK_SWITCH into huge numbers, so one comparison guards
  // both ends of the mask.
  if (_token == TK_DIRECTIVE || (SQUnsignedInteger(_token - TK_SWITCH) < 64 && ((reviewed >> (_token - TK_SWITCH)) & 1)))
    reviewToken();
}

void SQParser::reviewToken()
{
  bool newlineBeforeDirective = false;
  for (bool first = true;; first = false)
  {
    if (!first)
      _token = _lexer.Lex();
    // Reading past a position directive replaces _prevToken, and OptionalSemicolon would then miss
    // the line break that ended the previous statement.
    if (newlineBeforeDirective)
      _lexer._prevToken = '\n';
    if (_token == TK_CLONE && (_compileFlags & CF_FORBID_CLONE_OPERATOR))
    {
      // With the operator forbidden, clone is an ordinary name, and Expect needs its text as the
      // token's string value.
      _lexer.SetStringValue();
      _token = TK_IDENTIFIER;
    }
    else if ((_token == TK_SWITCH || _token == TK_CASE || _token == TK_DEFAULT) &&
             (_compileFlags & CF_FORBID_SWITCH_STATEMENT))
    {
      _lexer.SetStringValue();
      _token = TK_IDENTIFIER;
    }
    else if (_token == TK_DIRECTIVE && strncmp(_lexer._stringValue, "pos:", 4) == 0)
    {
      newlineBeforeDirective = newlineBeforeDirective || newlineBefore() || _lexer._prevToken == '\n';
      applyPosDirective(_lexer._stringValue);
      // The directive is swallowed, and the token after it goes through the same checks, so
      // several in a row work.
      continue;
    }
    return;
  }
}

static const char *token_display_name(const SQLexer &lexer, SQInteger tok, char (&buf)[2])
{
  switch (tok)
  {
  case TK_IDENTIFIER: return "IDENTIFIER";
  case TK_STRING_LITERAL: return "STRING_LITERAL";
  case TK_INTEGER: return "INTEGER";
  case TK_FLOAT: return "FLOAT";
  default: break;
  }
  if (tok > 0 && tok < 256)
  {
    // The returned pointer may refer to buf, so the caller's buffer must live as long as the name
    // is used.
    buf[0] = char(tok);
    buf[1] = 0;
    return buf;
  }
  const char *kw = lexer.Tok2Str(tok);
  return kw ? kw : "?";
}

void SQParser::throwExpected(SQInteger tok)
{
  char buf[2];
  throwError("expected '%s'", token_display_name(_lexer, tok, buf));
}

Expr *SQParser::Expect(SQInteger tok)
{
  // The constructor keyword is accepted wherever a name is expected and becomes an ordinary Id.
  if (tok == TK_IDENTIFIER && _token == TK_CONSTRUCTOR)
  {
    Id *id = make<Id>(_identifiers.get("constructor", 11));
    setSpan(id, tokenStart(), lexerPos());
    Lex();
    return id;
  }
  if (_token != tok)
    throwExpected(tok);
  Expr *node = nullptr;
  switch (tok)
  {
  case TK_IDENTIFIER:
    node = make<Id>(_lexer.valueIsInternedName()
                      ? _lexer._stringValue
                      : _identifiers.get(_lexer._stringValue, _lexer.stringValueLength(), _lexer.identifierHash()));
    break;
  case TK_STRING_LITERAL: node = stringLiteral(_lexer._stringValue, _lexer.stringValueLength()); break;
  case TK_INTEGER: node = make<LiteralExpr>(int64_t(_lexer._intValue)); break;
  case TK_FLOAT: node = make<LiteralExpr>(float(_lexer._floatValue)); break;
  default: break;
  }
  // Span and text must be taken before Lex replaces the token. Tokens without a value, such as
  // punctuation, give a null node.
  if (node)
    setSpan(node, tokenStart(), lexerPos());
  Lex();
  return node;
}

void SQParser::Consume(SQInteger tok)
{
  // For callers that have already looked at the token; a mismatch is a fault in the parser and not
  // in the source.
  SQ_COMPILER_CHECK(tok == _token, "tok == _token");
  Lex();
}

void SQParser::OptionalSemicolon()
{
  const SQInteger prev = _lexer._prevToken;
  // After a closing brace or a semicolon the statement has already ended, so nothing more is asked
  // for.
  if (prev == '}' || prev == ';')
    return;
  if (_token == ';')
  {
    Lex();
    return;
  }
  // The end of input, a closing brace, a directive or a line break also ends a statement; two
  // statements on one line with nothing between them are an error.
  if (_token == 0 || _token == '}' || _token == TK_DIRECTIVE || prev == '\n')
    return;
  throwError("end of statement expected (; or lf)");
}

void SQParser::tokenReportPosition(int &line, int &column, int &width) const
{
  line = int(_lexer._startLine);
  column = int(_lexer._startColumn);
  const SQInteger diff = _lexer._column - _lexer._startColumn;
  // A token from column 4 to 9 has width 5; one that spans lines gets width 1.
  width = (_lexer._startLine == _lexer._line && diff > 0) ? int(diff) : 1;
}

void SQParser::throwError(const char *format, ...)
{
  int line, column, width;
  tokenReportPosition(line, column, width);
  va_list args;
  va_start(args, format);
  _context.vthrowError(line, column, width, format, args);
}

void SQParser::checkBraceIndentationStyle()
{
  if (_token == '{' && newlineBefore())
    reportDiagnostic(DI_EGYPTIAN_BRACES);
}

void SQParser::popDoc()
{
  SQ_COMPILER_CHECK(_docStack.size() > 1, "_docStack.size() > 1");
  _docStack.pop_back();
}

void SQParser::onDocString(const char *text, size_t length)
{
  DocObject *slot = _docStack.back();
  // A block holds one doc string, and the first is kept by copying it into the tree's arena.
  if (slot->docString)
    throwError("multiple docstrings in a single block");
  slot->docString = copyString(text, length);
}
} // namespace SQCompilation
