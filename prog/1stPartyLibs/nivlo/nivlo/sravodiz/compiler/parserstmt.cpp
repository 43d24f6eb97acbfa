// The parser's statements and declarations, with the layout warnings that statements report.
#include "parser.h"
#include "parsernesting.h"
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{
// Parses by recursive descent: parseStatement picks a handler by the current token, and handlers
// come back to it for nested bodies, directly or through parseStatements and IfLikeBlock.
// Positions come from the current token, so a start or end has to be read before the Lex or Expect
// that moves past it. parseStatements stops in front of a closing brace, case or default and
// leaves that token to its caller. Function and class bodies go out to CreateFunction and
// ClassExp, type annotations to parseTypeMask. Syntax errors throw, whereas the layout checks
// report a diagnostic and parsing goes on.
Statement *SQParser::parseBlockStatement()
{
  const uint64_t savedFlags = _compileFlags;
  const SourceLoc start = tokenStart();
  Lex();
  Block *block = parseStatements(start);
  setEnd(block, lexerPos());
  Expect('}');
  _compileFlags = savedFlags; // restored only once the token behind "}" was read under the block's flags
  return block;
}

Statement *SQParser::parseDocStringStatement()
{
  onDocString(_lexer._stringValue, _lexer.stringValueLength());
  EmptyStatement *stmt = make<EmptyStatement>();
  setSpan(stmt, tokenStart(), lexerPos());
  Lex();
  return stmt;
}

Statement *SQParser::parseTerminator(SQInteger tok)
{
  const SourceLoc start = tokenStart();
  const SourceLoc behindKeyword = lexerPos();
  Lex();
  Expr *arg = nullptr;
  // return and yield take a value only from their own line: return with x on the next line gives
  // an empty return and a separate statement x. throw has no empty form, so its expression may
  // also follow on a later line.
  if (tok == TK_THROW || !(newlineBefore() || _token == 0 || _token == '}' || _token == ';' || _token == TK_DIRECTIVE))
    arg = Expression(ECTX_EXPRESSION);
  TerminateStatement *stmt;
  if (tok == TK_RETURN)
    stmt = make<ReturnStatement>(arg);
  else if (tok == TK_YIELD)
    stmt = make<YieldStatement>(arg);
  else
    stmt = make<ThrowStatement>(arg);
  setStart(stmt, start);
  if (arg)
    copyEnd(stmt, arg);
  else
    setEnd(stmt, behindKeyword);
  return stmt;
}

Statement *SQParser::parseStatement()
{
  // The import test at the end compares _depth with 1 and so counts on exactly this one step
  // having been taken for a root statement.
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  switch (_token)
  {
  case ';':
  {
    EmptyStatement *stmt = make<EmptyStatement>();
    setSpan(stmt, start, lexerPos());
    Lex();
    return stmt;
  }
  case '{': return parseBlockStatement();
  case TK_IF: return parseIfStatement();
  case TK_WHILE: return parseWhileStatement();
  case TK_DO: return parseDoWhileStatement();
  case TK_FOR: return parseForStatement();
  case TK_FOREACH: return parseForEachStatement();
  case TK_SWITCH: return parseSwitchStatement();
  case TK_TRY: return parseTryCatchStatement();
  case TK_LOCAL:
  case TK_LET: return parseLocalDeclStatement(false);
  case TK_FUNCTION: return parseLocalFunctionExprStmt(false, start, false);
  case TK_ASYNC:
    Lex();
    if (_token != TK_FUNCTION)
      throwError("expected function");
    return parseLocalFunctionExprStmt(false, start, true);
  case TK_CLASS: return parseLocalClassExprStmt(false, start);
  // A negative line means that no position was given, and the callee takes its own keyword as the
  // start. The global forms below pass the position of global instead.
  case TK_ENUM: return parseEnumStatement(false, {-1, -1});
  case TK_CONST: return parseConstStatement(false, {-1, -1});
  case TK_GLOBAL:
    Lex();
    if (_token == TK_CONST)
      return parseConstStatement(true, start);
    if (_token == TK_ENUM)
      return parseEnumStatement(true, start);
    throwError("global can be applied to const and enum only");
  case TK_RETURN:
  case TK_YIELD:
  case TK_THROW: return parseTerminator(_token);
  case TK_BREAK:
  case TK_CONTINUE:
  {
    Statement *stmt = _token == TK_BREAK ? static_cast<Statement *>(make<BreakStatement>()) : make<ContinueStatement>();
    setSpan(stmt, start, lexerPos());
    Lex();
    return stmt;
  }
  case TK_DIRECTIVE: return parseDirectiveStatement();
  case TK_DOCSTRING: return parseDocStringStatement();
  default: break;
  }
  // The import prologue is the root block's alone: the driver leaves it open only for root statements.
  if (_importsAllowed && _depth == 1 && (isIdentifier("import") || isIdentifier("from")))
    return parseImportStatement();
  Expr *expr = Expression(ECTX_STATEMENT);
  ExprStatement *stmt = make<ExprStatement>(expr);
  copyStart(stmt, expr);
  copyEnd(stmt, expr);
  return stmt;
}

// Entered behind the opening brace or the case colon, with the position the block is to begin at.
// case and default stop the loop too, since a case body has no closing token of its own; in an
// ordinary block such a token then fails the caller's test for a brace.
Block *SQParser::parseStatements(SourceLoc start)
{
  NestingGuard nest(this);
  Block *block = make<Block>(_astArena);
  setStart(block, start);
  while (_token != '}' && _token != TK_CASE && _token != TK_DEFAULT)
  {
    block->addStatement(parseStatement());
    OptionalSemicolon();
  }
  setEnd(block, lexerPos());
  return block;
}

// Gives callers a Block in either form: a lone statement without braces is put into a Block of its
// own with the statement's span. wrapped is set on both paths, so callers may pass it
// uninitialised, and it is true when there were no braces.
Block *SQParser::IfLikeBlock(bool &wrapped)
{
  NestingGuard nest(this);
  checkBraceIndentationStyle();
  if (_token == '{')
  {
    wrapped = false;
    const SourceLoc start = tokenStart();
    Lex();
    Block *block = parseStatements(start);
    setEnd(block, lexerPos());
    Expect('}');
    return block;
  }
  wrapped = true;
  Statement *stmt = parseStatement();
  Block *block = make<Block>(_astArena);
  block->addStatement(stmt);
  copyStart(block, stmt);
  copyEnd(block, stmt);
  OptionalSemicolon();
  return block;
}

// The warnings after the body of a while, for or foreach loop.
void SQParser::loopLayoutChecks(const char *what, SourceLoc keyword, SourceLoc bodyEnd)
{
  // Reports something that follows the body on the same line. A closing brace, a semicolon, a
  // directive or the end of input is accepted there.
  if (!newlineBefore() && _token != '}' && _token != ';' && _token != TK_DIRECTIVE && _token != 0)
    reportDiagnostic(DI_STATEMENT_ON_SAME_LINE, what);
  // Catches a statement that only looks like part of the body: with while in column 0 and its body
  // ended, a next statement on a later line in column 2 is reported, while one in column 0 is not.
  if (_token != 0 && _token != '}' && _lexer._startLine != bodyEnd.line && _lexer._startColumn > keyword.column)
    reportDiagnostic(DI_SUSPICIOUS_FORMATTING);
}

Statement *SQParser::parseIfStatement()
{
  NestingGuard nest(this);
  const SQInteger tokenBeforeIf = _lexer._prevToken;
  const SourceLoc start = tokenStart();
  Consume(TK_IF);
  Expect('(');
  Decl *decl = nullptr;
  Expr *cond;
  if (_token == TK_LOCAL || _token == TK_LET)
  {
    decl = parseLocalDeclStatement(true);
    // A function or class declaration also arrives as a VarDecl and passes, since its node carries
    // the function or class as the initial value; a plain name without = is refused.
    VarDecl *var = decl->op() == TO_VAR ? static_cast<VarDecl *>(decl) : nullptr;
    if (!var || !var->_expr)
      throwError("Initialization required");
    // if (let x = f(); x > 1) has a condition of its own, while if (let x = f()) tests x itself
    // through an Id made here with the position of the name.
    if (_token == ';')
    {
      Lex();
      cond = Expression(ECTX_IF);
    }
    else
    {
      Id *name = make<Id>(var->_name);
      if (var->_nameId)
        name->_loc = var->_nameId->_loc;
      cond = name;
    }
  }
  else
    cond = Expression(ECTX_IF);
  Expect(')');
  bool thenWrapped = false, elseWrapped = false;
  Block *thenB = IfLikeBlock(thenWrapped);
  Block *elseB = nullptr;
  if (_token == TK_ELSE)
  {
    // An else that shares neither the line nor the column of its if is suspicious when the branch
    // had no braces. In an else if chain the column of if is no guide, since else stands before
    // it, so tokenBeforeIf leaves that case out.
    if (thenWrapped && _lexer._startLine != start.line && _lexer._startColumn != start.column &&
        tokenBeforeIf != TK_ELSE)
      reportDiagnostic(DI_SUSPICIOUS_FORMATTING);
    Lex();
    elseB = IfLikeBlock(elseWrapped);
    if (!newlineBefore() && _token != '}' && _token != ';' && _token != TK_DIRECTIVE && _token != 0)
      reportDiagnostic(DI_STATEMENT_ON_SAME_LINE, "else");
  }
  else if (!newlineBefore() && _token != '}' && _token != ';' && _token != TK_DIRECTIVE && _token != 0)
    reportDiagnostic(DI_STATEMENT_ON_SAME_LINE, "then");
  const Block *last = elseB ? elseB : thenB;
  // The same misleading indent as after a loop: with if in column 4, a statement in column 8 on a
  // line after the last branch is reported. Closing brackets and commas may stand anywhere, as
  // they do not begin a statement.
  if (_token != 0 && _token != '}' && _token != ')' && _token != ',' && _token != ']' &&
      _lexer._startLine != last->lineEnd() && _lexer._startColumn > start.column)
    reportDiagnostic(DI_SUSPICIOUS_FORMATTING);
  IfStatement *stmt = make<IfStatement>(cond, thenB, elseB);
  setStart(stmt, start);
  copyEnd(stmt, last);
  if (!decl)
    return stmt;
  // The declaration goes in front of the if in a block around both, so the variable is set before
  // the condition reads it and both branches lie in its block.
  Block *scope = make<Block>(_astArena);
  scope->addStatement(decl);
  scope->addStatement(stmt);
  setStart(scope, start);
  copyEnd(scope, last);
  return scope;
}

Statement *SQParser::parseWhileStatement()
{
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  Consume(TK_WHILE);
  Expect('(');
  Expr *cond = Expression(ECTX_LOOP_CONDITION);
  Expect(')');
  bool wrapped;
  Block *body = IfLikeBlock(wrapped);
  loopLayoutChecks("while loop body", start, body->sourceSpan().end());
  WhileStatement *stmt = make<WhileStatement>(cond, body);
  setStart(stmt, start);
  copyEnd(stmt, body);
  return stmt;
}

Statement *SQParser::parseDoWhileStatement()
{
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  Consume(TK_DO);
  bool wrapped;
  Block *body = IfLikeBlock(wrapped);
  if (_token != TK_WHILE)
    throwExpected(TK_WHILE);
  Lex();
  Expect('(');
  Expr *cond = Expression(ECTX_LOOP_CONDITION);
  DoWhileStatement *stmt = make<DoWhileStatement>(body, cond);
  setStart(stmt, start);
  if (_token == ')')
    setEnd(stmt, lexerPos());
  Expect(')');
  return stmt;
}

// Each of the three header parts may be empty: for (;;) leaves init, cond and mod null. Only local
// opens a declaration here, and it may hold several variables, as in local i = 0, n = 5.
Statement *SQParser::parseForStatement()
{
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  Consume(TK_FOR);
  Expect('(');
  Node *init = nullptr;
  if (_token == TK_LOCAL)
    init = parseLocalDeclStatement(false);
  else if (_token != ';')
    init = parseCommaExpr(ECTX_STATEMENT);
  Expect(';');
  Expr *cond = _token == ';' ? nullptr : Expression(ECTX_LOOP_CONDITION);
  Expect(';');
  Expr *mod = _token == ')' ? nullptr : parseCommaExpr(ECTX_STATEMENT);
  Expect(')');
  bool wrapped;
  Block *body = IfLikeBlock(wrapped);
  loopLayoutChecks("for loop body", start, body->sourceSpan().end());
  ForStatement *stmt = make<ForStatement>(init, cond, mod, body);
  setStart(stmt, start);
  copyEnd(stmt, body);
  return stmt;
}

ForeachStatement *SQParser::parseForEachStatement()
{
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  Consume(TK_FOREACH);
  Expect('(');
  Id *first = nullptr, *second = nullptr;
  DestructuringDecl *pattern = nullptr;
  Id *hidden = nullptr;
  auto readPattern = [&]() {
    const bool table = _token == '{';
    char name[32];
    snprintf(name, sizeof(name), "@FE_VAL%u", _hiddenNameCounter++);
    hidden = newId(copyString(name, strlen(name)));
    pattern = make<DestructuringDecl>(_astArena, table ? DT_TABLE : DT_ARRAY);
    setSpan(pattern, tokenStart(), lexerPos());
    Lex();
    parseDestructuringFields(pattern);
    Expect(table ? '}' : ']');
    pattern->setExpression(hidden);
  };
  if (_token == '{' || _token == '[')
    readPattern();
  else
  {
    first = static_cast<Id *>(Expect(TK_IDENTIFIER));
    if (_token == ',')
    {
      Lex();
      if (_token == '{' || _token == '[')
        readPattern();
      else
      {
        if (_token == TK_IDENTIFIER && strcmp(_lexer._stringValue, first->name()) == 0)
          throwError("foreach() key and value names are the same: '%s'", first->name());
        second = static_cast<Id *>(Expect(TK_IDENTIFIER));
      }
    }
  }
  // A single name is the value, not the key: in foreach (v in c) first becomes valName, in foreach
  // (k, v in c) it becomes keyName. With a pattern the hidden variable is the value, and keyName
  // stays null if no name came before it.
  Id *keyName = nullptr, *valName;
  if (pattern)
  {
    keyName = first;
    valName = hidden;
  }
  else if (second)
  {
    keyName = first;
    valName = second;
  }
  else
    valName = first;
  if (_token != TK_IN)
    throwExpected(TK_IN);
  Lex();
  Expr *container = Expression(ECTX_EXPRESSION);
  Expect(')');
  bool wrapped;
  Block *body = IfLikeBlock(wrapped);
  loopLayoutChecks("foreach loop body", start, body->sourceSpan().end());
  // The loop fills only the hidden variable, so the pattern that takes it apart has to be the
  // first statement of each pass: foreach ({a, b} in c) becomes a loop over a variable such as
  // @FE_VAL0, with the pattern ahead of the written body.
  if (pattern)
  {
    Block *withPattern = make<Block>(_astArena);
    withPattern->addStatement(pattern);
    withPattern->addStatement(body);
    withPattern->_loc = body->_loc;
    body = withPattern;
  }
  auto var = [&](Id *name) -> VarDecl * {
    if (!name)
      return nullptr;
    VarDecl *d = make<VarDecl>(name->name(), nullptr, false, name);
    d->_loc = name->_loc;
    return d;
  };
  ForeachStatement *stmt = make<ForeachStatement>(var(keyName), var(valName), container, body);
  setStart(stmt, start);
  copyEnd(stmt, body);
  return stmt;
}

// Entered behind the opening bracket; stops on the closing token without consuming it or checking
// that it is the matching kind, as the caller's Expect does that. Commas are optional, so {a b =
// 1,} yields a and b. At the end of input the loop ends as well, and the caller's Expect fails.
void SQParser::parseDestructuringFields(DestructuringDecl *decl)
{
  if (_token == '}' || _token == ']')
    return;
  while (_token != 0)
  {
    Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
    uint32_t mask = ~0u;
    if (_token == ':')
      mask = parseTypeMask(false);
    Expr *def = nullptr;
    if (_token == '=')
    {
      Lex();
      def = Expression(ECTX_STATEMENT);
    }
    VarDecl *field = make<VarDecl>(name->name(), def, false, name, true);
    field->_typeMask = mask;
    copyStart(field, name);
    copyEnd(field, def ? static_cast<Node *>(def) : name);
    decl->addDeclaration(field);
    copyEnd(decl, field);
    if (_token == ',')
    {
      Lex();
      if (_token == '}' || _token == ']')
        return;
    }
    else if (_token != TK_IDENTIFIER)
      return;
  }
}

Block *SQParser::caseBody()
{
  checkBraceIndentationStyle();
  return parseStatements(tokenStart());
}

Statement *SQParser::parseSwitchStatement()
{
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  Consume(TK_SWITCH);
  Expect('(');
  Expr *value = Expression(ECTX_SWITCH);
  Expect(')');
  checkBraceIndentationStyle();
  Expect('{');
  SwitchStatement *stmt = make<SwitchStatement>(_astArena, value);
  while (_token == TK_CASE)
  {
    Lex();
    Expr *caseValue = Expression(ECTX_EXPRESSION);
    Expect(':');
    stmt->addCases(caseValue, caseBody());
  }
  // default is read once and behind the cases; a case after it is left for the test for the
  // closing brace below, which rejects it.
  if (_token == TK_DEFAULT)
  {
    Lex();
    Expect(':');
    stmt->addDefault(caseBody());
  }
  setSpan(stmt, start, lexerPos());
  if (_token != '}')
    throwExpected('}');
  Lex();
  return stmt;
}

Statement *SQParser::parseTryCatchStatement()
{
  NestingGuard nest(this);
  const SourceLoc start = tokenStart();
  Consume(TK_TRY);
  checkBraceIndentationStyle();
  TryStatement *stmt = make<TryStatement>(_astArena, parseStatement());
  if (_token != TK_CATCH)
    throwExpected(TK_CATCH);
  bool catchAll = false;
  while (_token == TK_CATCH)
  {
    Lex();
    if (catchAll)
      throwError("a catch-all clause '(e)' must be the last catch");
    Expect('(');
    // Two words are a type and a variable, one word is the variable alone: catch (Err e) gives
    // type Err and name e, while catch (e) leaves type null and counts as the catch-all.
    Id *a = static_cast<Id *>(Expect(TK_IDENTIFIER));
    Id *type = nullptr, *name = a;
    if (_token == TK_IDENTIFIER || _token == TK_CONSTRUCTOR)
    {
      type = a;
      name = static_cast<Id *>(Expect(TK_IDENTIFIER));
    }
    else
      catchAll = true;
    Expect(')');
    if (type)
      for (const CatchClause &c : stmt->_catches)
        if (c.exceptionType && strcmp(c.exceptionType->name(), type->name()) == 0)
          throwError("duplicate catch type '%s'", type->name());
    checkBraceIndentationStyle();
    stmt->addCatch(type, name, parseStatement());
  }
  setSpan(stmt, start, lexerPos());
  return stmt;
}

// Returns one of three forms: a VarDecl for a single name, a DeclGroup from the second name on, or
// a DestructuringDecl for a bracketed list. local makes the variables assignable, let does not.
// singleOnly, which the if header sets, refuses both a list and a pattern.
Decl *SQParser::parseLocalDeclStatement(bool singleOnly)
{
  NestingGuard nest(this);
  const bool assignable = _token == TK_LOCAL;
  const SourceLoc start = tokenStart();
  Lex();
  if (_token == TK_FUNCTION)
    return parseLocalFunctionExprStmt(assignable, start, false);
  if (_token == TK_CLASS)
    return parseLocalClassExprStmt(assignable, start);
  DestructuringDecl *pattern = nullptr;
  SQInteger closing = 0;
  if (_token == '{' || _token == '[')
  {
    if (singleOnly)
      throwError("Only single variable declaration is allowed here");
    closing = _token == '{' ? '}' : ']';
    pattern = make<DestructuringDecl>(_astArena, _token == '{' ? DT_TABLE : DT_ARRAY);
    setSpan(pattern, start, lexerPos());
    Lex();
  }
  VarDecl *single = nullptr;
  DeclGroup *group = nullptr;
  for (bool firstName = true;; firstName = false)
  {
    Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
    uint32_t mask = ~0u;
    if (_token == ':')
      mask = parseTypeMask(false);
    Expr *init = nullptr;
    if (_token == '=')
    {
      Lex();
      init = Expression(ECTX_STATEMENT);
      // An unnamed function takes the name it is bound to: let f = function() {} is named f in
      // place of a surrogate such as (main.nut:12), which is recognised by its opening
      // parenthesis. Assignable variables are left out, as they may hold another function later.
      if (!assignable && init->op() == TO_FUNCTION)
      {
        FunctionExpr *fn = static_cast<FunctionExpr *>(init);
        if (!fn->_name || fn->_name[0] == 0 || fn->_name[0] == '(')
          fn->_name = name->name();
      }
    }
    VarDecl *var = make<VarDecl>(name->name(), init, assignable, name, pattern != nullptr);
    var->_typeMask = mask;
    // The first variable begins at let or local, later ones and the fields of a pattern at their
    // own names.
    setStart(var, (firstName && !pattern) ? start : name->sourceSpan().start());
    copyEnd(var, init ? static_cast<Node *>(init) : name);
    if (pattern)
    {
      pattern->addDeclaration(var);
      copyEnd(pattern, var);
      if (_token == ',')
      {
        Lex();
        if (_token == closing)
          break;
        continue;
      }
      if (_token == TK_IDENTIFIER)
        continue;
      break;
    }
    if (!single)
      single = var;
    else
    {
      if (!group)
      {
        group = make<DeclGroup>(_astArena);
        group->addDeclaration(single);
        setStart(group, start);
      }
      group->addDeclaration(var);
    }
    if (group)
      copyEnd(group, var);
    if (_token != ',')
      break;
    if (singleOnly)
      throwError("Only single variable declaration is allowed here");
    Lex();
  }
  if (!pattern)
    return group ? static_cast<Decl *>(group) : single;
  Expect(closing);
  Expect('=');
  Expr *init = Expression(ECTX_EXPRESSION);
  pattern->setExpression(init);
  copyEnd(pattern, init);
  return pattern;
}

// The function node begins at function, the variable at start, which may lie further ahead, on a
// leading local or async for example.
Decl *SQParser::parseLocalFunctionExprStmt(bool assignable, SourceLoc start, bool isAsync)
{
  SQ_COMPILER_CHECK(_token == TK_FUNCTION, "_token == 285");
  const SourceLoc fnStart = tokenStart();
  Lex();
  const uint32_t attrs = ParseFunctionAttributes();
  Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
  if (_token != '(')
    throwExpected('(');
  Lex();
  FunctionExpr *fn = CreateFunction(fnStart, name, false, false);
  fn->_isPure = (attrs & 1) != 0;
  fn->_isNodiscard = (attrs & 2) != 0;
  fn->_isAsync = isAsync;
  VarDecl *var = make<VarDecl>(name->name(), fn, assignable, name);
  setStart(var, start);
  copyEnd(var, fn);
  return var;
}

Decl *SQParser::parseLocalClassExprStmt(bool assignable, SourceLoc start)
{
  SQ_COMPILER_CHECK(_token == TK_CLASS, "_token == 307");
  const SourceLoc classStart = tokenStart();
  Lex();
  Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
  ClassExpr *cls = ClassExp(classStart, nullptr);
  VarDecl *var = make<VarDecl>(name->name(), cls, assignable, name);
  setStart(var, start);
  copyEnd(var, cls);
  return var;
}

Decl *SQParser::parseConstStatement(bool isGlobal, SourceLoc start)
{
  NestingGuard nest(this);
  if (start.line < 0)
    start = tokenStart();
  Lex();
  if (_token == TK_FUNCTION)
    return parseConstFunctionExprStmt(isGlobal, start);
  Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
  if (_token != '=')
    throwError("expected '='");
  Lex();
  Expr *value = Expression(ECTX_EXPRESSION);
  ConstDecl *decl = make<ConstDecl>(name->name(), value, isGlobal);
  setStart(decl, start);
  copyEnd(decl, value);
  OptionalSemicolon();
  return decl;
}

ConstDecl *SQParser::parseConstFunctionExprStmt(bool isGlobal, SourceLoc start)
{
  const SourceLoc fnStart = tokenStart();
  if (!isGlobal)
    start = fnStart; // "const function": the declaration starts at "function"
  Lex();
  const uint32_t attrs = ParseFunctionAttributes();
  Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
  if (_token != '(')
    throwExpected('(');
  Lex();
  FunctionExpr *fn = CreateFunction(fnStart, name, false, false);
  fn->_isPure = (attrs & 1) != 0;
  fn->_isNodiscard = (attrs & 2) != 0;
  // The function is wrapped in an inline const node, whereas a plain const takes its expression as
  // it stands.
  UnExpr *inlined = newNode(TO_INLINE_CONST, fnStart, fn);
  ConstDecl *decl = make<ConstDecl>(name->name(), inlined, isGlobal);
  setStart(decl, start);
  copyEnd(decl, fn);
  return decl;
}

Decl *SQParser::parseEnumStatement(bool isGlobal, SourceLoc start)
{
  NestingGuard nest(this);
  if (start.line < 0)
    start = tokenStart();
  Lex();
  Id *name = static_cast<Id *>(Expect(TK_IDENTIFIER));
  EnumDecl *decl = make<EnumDecl>(_astArena, name->name(), isGlobal);
  checkBraceIndentationStyle();
  Expect('{');
  // Counts only the members without a value: {A, B = 10, C} gives 0, 10 and 1, since an explicit
  // value neither reads nor moves the counter.
  int64_t autoValue = 0;
  while (_token != '}')
  {
    Id *key = static_cast<Id *>(Expect(TK_IDENTIFIER));
    for (const EnumConst &c : decl->_consts)
      if (strcmp(c.id, key->name()) == 0)
        throwError("duplicate key '%s'", key->name());
    LiteralExpr *value;
    if (_token == '=')
    {
      Lex();
      value = ExpectScalar();
    }
    else
    {
      value = make<LiteralExpr>(autoValue++);
      value->_loc = key->_loc;
    }
    decl->addConst(key->name(), value);
    if (_token == ',')
      Lex();
  }
  setSpan(decl, start, lexerPos());
  Lex();
  return decl;
}
} // namespace SQCompilation
