// The parser's constructs with a body of members or statements: functions and lambdas, attribute lists,
// type annotations, table literals and class bodies, classes, and the scalar values of enum members.
#include "parser.h"
#include "parsernesting.h"
#include "sqtypeparser.h"
#include <charconv>
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
// Builds the tree nodes for constructs with a body, working from the one current token in _token.
// The function forms meet in CreateFunction, which is entered behind the opening parenthesis and
// leaves the attribute flags to its caller, since the attributes stand before the name. ClassExp
// reads the optional base and hands the members to ParseTableOrClass, whose methods go back
// through CreateFunction. Lexer values belong to the current token, so names and positions are
// taken before the next Lex. Code behind a throwError call relies on that call not returning.
const char *const metamethod_names[] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get", "_typeof",
  "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_lock"};

bool is_metamethod_name(const char *name)
{
  if (name[0] != '_')
    return false;
  for (const char *m : metamethod_names)
    if (strcmp(m, name) == 0)
      return true;
  return false;
}
} // namespace

FunctionExpr *SQParser::FunctionExp(bool lambda)
{
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  Lex();
  const uint32_t attrs = _token == '[' ? ParseFunctionAttributes() : 0;
  Id *name = _token == TK_IDENTIFIER ? static_cast<Id *>(Expect(TK_IDENTIFIER)) : generateSurrogateFunctionName();
  if (_token != '(')
    throwExpected('(');
  Lex();
  FunctionExpr *fn = CreateFunction(start, name, lambda, false);
  fn->_isPure = (attrs & 1) != 0;
  fn->_isNodiscard = (attrs & 2) != 0;
  return fn;
}

// Returns 1 for pure and 2 for nodiscard, so [pure, nodiscard] gives 3, and callers test the same
// two bits. Without an opening bracket it consumes nothing and returns 0, so callers need no test
// of their own. Commas between names are optional, and a trailing one is accepted.
uint32_t SQParser::ParseFunctionAttributes()
{
  if (_token != '[')
    return 0;
  Lex();
  uint32_t bits = 0;
  while (_token != ']')
  {
    if (_token != TK_IDENTIFIER)
      throwError("expected 'attribute name'");
    const char *name = _lexer._stringValue;
    uint32_t bit;
    if (strcmp(name, "pure") == 0)
      bit = 1;
    else if (strcmp(name, "nodiscard") == 0)
      bit = 2;
    else
      throwError("expected 'valid attribute name'");
    if (bits & bit)
      throwError("duplicate attribute '%s'", name);
    bits |= bit;
    Lex();
    if (_token == ',')
      Lex();
  }
  Lex();
  return bits;
}

Id *SQParser::generateSurrogateFunctionName()
{
  const char *base = "unknown";
  if (_sourceName)
  {
    base = _sourceName;
    // Keeps what follows the last slash of either kind: for scripts/ui/main.nut the loop ends with
    // base at main.nut. A path that ends in a slash leaves an empty base.
    for (const char *p = _sourceName; *p; ++p)
      if (*p == '/' || *p == '\\')
        base = p + 1;
  }
  // "(base:line)", cut at 255 bytes as a formatted print into the buffer would cut it; one is made for every
  // function without a name.
  char buf[256];
  size_t n = 0;
  const auto put = [&](const char *s, size_t length) {
    const size_t room = sizeof(buf) - 1 - n;
    memcpy(buf + n, s, length < room ? length : room);
    n += length < room ? length : room;
  };
  char digits[16];
  const std::to_chars_result line = std::to_chars(digits, digits + sizeof(digits), int(_lexer._line));
  put("(", 1);
  put(base, strlen(base));
  put(":", 1);
  put(digits, size_t(line.ptr - digits));
  put(")", 1);
  buf[n] = 0;
  return newId(buf);
}

// Entered on the token behind the opening parenthesis. Reads the parameters, an optional result
// type and then the body: a statement that must open with a brace, or for a lambda a single
// expression turned into a return. For a constructor the node gets no name Id, only the name text.
FunctionExpr *SQParser::CreateFunction(SourceLoc start, Id *name, bool lambda, bool ctor)
{
  NestingGuard nest(this);
  FunctionExpr *fn = make<FunctionExpr>(_astArena, ctor ? nullptr : name, name->name());
  setStart(fn, start);
  bool hadDefault = false;
  while (_token != ')')
  {
    const SourceLoc paramStart = tokenStart();
    const SourceLoc paramEnd = lexerPos();
    if (_token == TK_VARPARAMS)
    {
      if (hadDefault)
        throwError("function with default parameters cannot have variable number of parameters");
      ParamDecl *p = make<ParamDecl>("vargv", nullptr, true);
      setSpan(p, paramStart, paramEnd);
      fn->addParameter(p);
      fn->_isVararg = true;
      Lex();
      if (_token == ':')
        p->_typeMask = parseTypeMask(false);
      if (_token != ')')
        throwExpected(')');
      break;
    }
    if (_token == '[' || _token == '{')
    {
      const bool table = _token == '{';
      char hidden[32];
      // The pattern needs a parameter to read from, so a hidden one is made; with two parameters
      // already present it is @arg3. The number follows the parameter count, which keeps hidden
      // names distinct within one function.
      snprintf(hidden, sizeof(hidden), "@arg%u", fn->_parameters.size() + 1);
      Id *hiddenId = newId(hidden);
      Lex();
      DestructuringDecl *pattern = make<DestructuringDecl>(_astArena, table ? DT_TABLE : DT_ARRAY);
      pattern->setExpression(hiddenId);
      setSpan(pattern, paramStart, paramEnd);
      parseDestructuringFields(pattern);
      Expect(table ? '}' : ']');
      ParamDecl *p = make<ParamDecl>(hiddenId->name(), nullptr);
      p->_destructuring = pattern;
      p->_typeMask = table ? 0xC020 : 0x40;
      setSpan(p, paramStart, paramEnd);
      fn->addParameter(p);
    }
    else
    {
      Id *pname = static_cast<Id *>(Expect(TK_IDENTIFIER));
      uint32_t mask = ~0u;
      if (_token == ':')
        mask = parseTypeMask(false);
      Expr *def = nullptr;
      if (_token == '=')
      {
        Lex();
        def = Expression(ECTX_EXPRESSION);
        // Once one parameter has a default, each plain one after it needs a default as well: (a =
        // 1, b) stops with "expected '='".
        hadDefault = true;
      }
      else if (hadDefault)
        throwError("expected '='");
      ParamDecl *p = make<ParamDecl>(pname->name(), def);
      p->_typeMask = mask;
      copyStart(p, pname);
      copyEnd(p, def ? static_cast<Node *>(def) : pname);
      fn->addParameter(p);
    }
    if (_token == ',')
      Lex();
    else if (_token != ')')
      throwError("expected ') or ,'");
  }
  Expect(')');
  if (_token == ':')
    fn->_resultTypeMask = parseTypeMask(false);

  pushDoc(&fn->_docObject);
  // The body may change _compileFlags; the saved copy goes back at the end so that such a change
  // does not reach the code around the function.
  const uint64_t savedFlags = _compileFlags;
  Block *body;
  if (!lambda)
  {
    if (_token != '{')
      throwExpected('{');
    checkBraceIndentationStyle();
    Statement *stmt = parseStatement();
    body = static_cast<Block *>(stmt);
  }
  else
  {
    // A lambda body is a bare expression: x + 1 becomes a block holding return x + 1. The block
    // and the return take over the value's location, and _isLambdaReturn tells this return from a
    // written one.
    Expr *value = Expression(ECTX_STATEMENT);
    ReturnStatement *ret = make<ReturnStatement>(value);
    ret->_isLambdaReturn = true;
    ret->_loc = value->_loc;
    body = make<Block>(_astArena);
    body->addStatement(ret);
    body->_loc = value->_loc;
  }
  popDoc();
  fn->setBody(body);
  fn->_sourceName = _sourceName;
  fn->_isLambda = lambda;
  _compileFlags = savedFlags;
  return fn;
}

// Entered on the token that introduces the type, which the first Lex skips. The result is the
// union of the bits of the listed names, so int|null carries the bits of both. stopAtNewline ends
// the annotation where a | begins the next line; inside parentheses it is switched off, as the
// closing one marks the end.
uint32_t SQParser::parseTypeMask(bool stopAtNewline)
{
  Lex();
  const bool parens = _token == '(';
  if (parens)
  {
    Lex();
    stopAtNewline = false;
  }
  uint32_t mask = 0;
  for (;;)
  {
    const char *name;
    if (_token == TK_IDENTIFIER)
      name = _lexer._stringValue;
    else if (_token == TK_NULL || _token == TK_FUNCTION || _token == TK_CLASS)
      name = _lexer.Tok2Str(_token);
    else
      throwError("expected 'TYPE_NAME'");
    uint32_t bits = 0;
    const char *suggestion = nullptr;
    if (!sq_type_string_to_mask(name, bits, suggestion))
    {
      if (suggestion)
        throwError("Invalid type name '%s', did you mean '%s'?", name, suggestion);
      throwError("Invalid type name '%s'", name);
    }
    mask |= bits;
    Lex();
    if (_token != '|' || (stopAtNewline && newlineBefore()))
      break;
    Lex();
  }
  if (parens)
  {
    if (_token != ')')
      throwExpected(')');
    Lex();
  }
  return mask;
}

// Entered on the first token behind the opening brace and left behind the terminator. The
// separator also selects the dialect: with a comma it reads a table, with anything else a class,
// which adds static members and drops string keys and the shorthand. A separator after a member is
// optional.
void SQParser::ParseTableOrClass(TableExpr *node, SQInteger separator, SQInteger terminator)
{
  NestingGuard nest(this);
  const bool classMode = separator != ',';
  while (_token != terminator)
  {
    SourceLoc memberStart = tokenStart();
    uint32_t flags = 0;
    if (classMode && _token == TK_STATIC)
    {
      Lex();
      flags |= TMF_STATIC;
      memberStart = tokenStart();
    }
    bool isAsync = false;
    if (_token == TK_ASYNC)
    {
      Lex();
      if (_token == TK_CONSTRUCTOR)
        throwError("'async constructor' is not allowed: a constructor must return the new instance, not a Future");
      if (_token != TK_FUNCTION)
        throwError("expected function");
      isAsync = true;
    }
    if (_token == TK_FUNCTION || _token == TK_CONSTRUCTOR)
    {
      const bool ctor = _token == TK_CONSTRUCTOR;
      Lex();
      const uint32_t attrs = ParseFunctionAttributes();
      Id *name;
      if (!ctor)
      {
        if (isAsync && _token == TK_IDENTIFIER && is_metamethod_name(_lexer._stringValue))
          throwError("'async' is not allowed on metamethod");
        name = static_cast<Id *>(Expect(TK_IDENTIFIER));
      }
      else
        name = newId("constructor");
      LiteralExpr *key = make<LiteralExpr>(name->name());
      key->_loc = name->_loc;
      if (_token != '(')
        throwExpected('(');
      Lex();
      FunctionExpr *fn = CreateFunction(memberStart, name, false, ctor);
      fn->_isPure = (attrs & 1) != 0;
      fn->_isNodiscard = (attrs & 2) != 0;
      fn->_isAsync = isAsync;
      node->addMember(key, fn, flags);
    }
    else if (_token == '[')
    {
      Lex();
      Expr *key = Expression(ECTX_EXPRESSION);
      if (_token != ']')
        throwExpected(']');
      Lex();
      if (_token != '=')
        throwError("expected '='");
      Lex();
      node->addMember(key, Expression(ECTX_EXPRESSION), flags | TMF_DYNAMIC_KEY);
    }
    else if (!classMode && _token == TK_STRING_LITERAL)
    {
      Expr *key = Expect(TK_STRING_LITERAL);
      if (_token != ':')
        throwExpected(':');
      Lex();
      node->addMember(key, Expression(ECTX_EXPRESSION), flags | TMF_JSON);
    }
    else if (_token == TK_DOCSTRING)
    {
      onDocString(_lexer._stringValue, _lexer.stringValueLength());
      Lex();
    }
    else
    {
      Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
      LiteralExpr *key = make<LiteralExpr>(name->name());
      key->_loc = name->_loc;
      Expr *value;
      // A table name is shorthand when the next token begins another member or ends this one.
      // Because commas are optional, {x y = 2} holds x = x and y = 2: the identifier behind x
      // settles it. Class members need the = in each case.
      if (classMode || !(_token == TK_IDENTIFIER || _token == ',' || _token == terminator || _token == '[' ||
                          _token == TK_FUNCTION))
      {
        if (_token != '=')
          throwError("expected '='");
        Lex();
        value = Expression(ECTX_EXPRESSION);
      }
      else
        value = name; // shorthand: {x} is {x = x}
      node->addMember(key, value, flags);
    }
    if (_token == separator)
      Lex();
  }
  setEnd(node, lexerPos());
  Lex();
}

// Entered where the optional base or the opening brace stands, with class and any name already
// consumed. key is null when the name goes to a variable declaration instead.
ClassExpr *SQParser::ClassExp(SourceLoc start, Expr *key)
{
  NestingGuard nest(this);
  Expr *base = nullptr;
  if (_token == '(')
  {
    Lex();
    base = Expression(ECTX_EXPRESSION);
    Expect(')');
  }
  if (_token != '{')
    throwExpected('{');
  checkBraceIndentationStyle();
  Lex();
  ClassExpr *cls = make<ClassExpr>(_astArena, key, base);
  setStart(cls, start);
  pushDoc(&cls->_docObject);
  ParseTableOrClass(cls, ';', '}');
  popDoc();
  return cls;
}

// Takes one literal and no operator beyond a single minus before a number; 1 + 2 leaves the + to
// the caller. The span is set before the last Lex and covers the minus as well.
LiteralExpr *SQParser::ExpectScalar()
{
  const SourceLoc start = tokenStart();
  LiteralExpr *lit;
  switch (_token)
  {
  case '-':
    Lex();
    // The negation is done unsigned, where it wraps: 5 becomes -5, and a value with only the top
    // bit set gives the smallest int64 without signed overflow.
    if (_token == TK_INTEGER)
      lit = make<LiteralExpr>(int64_t(0 - uint64_t(_lexer._intValue)));
    else if (_token == TK_FLOAT)
      lit = make<LiteralExpr>(-float(_lexer._floatValue));
    else
      throwError("scalar expected : integer, float");
    break;
  case TK_STRING_LITERAL: lit = stringLiteral(_lexer._stringValue, _lexer.stringValueLength()); break;
  case TK_INTEGER: lit = make<LiteralExpr>(int64_t(_lexer._intValue)); break;
  case TK_FLOAT: lit = make<LiteralExpr>(float(_lexer._floatValue)); break;
  case TK_NULL: lit = make<LiteralExpr>(); break;
  case TK_TRUE:
  case TK_FALSE: lit = make<LiteralExpr>(_token == TK_TRUE); break;
  default: throwError("scalar expected : integer, float, or string");
  }
  setSpan(lit, start, lexerPos());
  Lex();
  return lit;
}
} // namespace SQCompilation
