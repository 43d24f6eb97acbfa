// Directives (pragmas and the position directive) and import statements.
#include "parser.h"
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace SQCompilation
{
const PragmaDescriptor pragmaDescriptors[PRAGMA_COUNT] = {
  {"strict", 0x5, 0},
  {"relaxed", 0, 0x5},
  {"forbid-root-table", 0x1, 0},
  {"allow-root-table", 0, 0x1},
  {"disable-optimizer", 0x200, 0},
  {"enable-optimizer", 0, 0x200},
  {"forbid-delete-operator", 0x4, 0},
  {"allow-delete-operator", 0, 0x4},
  {"forbid-clone-operator", 0x8, 0},
  {"allow-clone-operator", 0, 0x8},
  {"forbid-switch-statement", 0x10, 0},
  {"allow-switch-statement", 0, 0x10},
  {"forbid-implicit-type-methods", 0x800, 0},
  {"allow-implicit-type-methods", 0, 0x800},
  {"forbid-auto-freeze", 0, 0x1000},
  {"allow-auto-freeze", 0x1000, 0},
  {"forbid-compiler-internals", 0, 0x2000},
  {"allow-compiler-internals", 0x2000, 0},
};

namespace
{
// A decimal number of at most 2147483647 (positions are 32-bit); false for anything larger.
bool read_position_number(const char *&p, int32_t &out)
{
  // The limit is tested after each digit, so value is at most 2147483647 before the next
  // multiplication and 64 bits cannot overflow. With no digit at all the result is 0 and true,
  // which is why the callers test the first character themselves.
  int64_t value = 0;
  while (isdigit((unsigned char)*p))
  {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX)
      return false;
    ++p;
  }
  out = int32_t(value);
  return true;
}
} // namespace

void SQParser::applyPosDirective(const char *text)
{
  const char *p = text + 4;
  int32_t line, column;
  if (!isdigit((unsigned char)*p) || !read_position_number(p, line))
    throwError("expected line number after #pos:");
  if (*p != ':')
    throwError("expected ':'");
  ++p;
  if (!isdigit((unsigned char)*p) || !read_position_number(p, column))
    throwError("expected column number after #pos:<line>:");
  // Written only once both numbers have been read, so a malformed directive leaves the lexer's
  // position as it was.
  _lexer._line = line;
  _lexer._column = column;
}

bool SQParser::ProcessPosDirective()
{
  // On true the directive is still the current token, so the caller has to step past it.
  if (_token != TK_DIRECTIVE || strncmp(_lexer._stringValue, "pos:", 4) != 0)
    return false;
  applyPosDirective(_lexer._stringValue);
  return true;
}

DirectiveStmt *SQParser::parseDirectiveStatement()
{
  const char *text = _lexer._stringValue;
  // "default:strict" is looked up as "strict", with toDefault set.
  const bool toDefault = strncmp(text, "default:", 8) == 0;
  const char *name = toDefault ? text + 8 : text;
  const PragmaDescriptor *row = nullptr;
  for (const PragmaDescriptor &d : pragmaDescriptors)
    if (strcmp(d.name, name) == 0)
    {
      row = &d;
      break;
    }
  if (!row)
    throwError("unsupported directive '%s'", name);
  DirectiveStmt *stmt = make<DirectiveStmt>();
  stmt->_setFlags = row->setFlags;
  stmt->_clearFlags = row->clearFlags;
  stmt->_applyToDefault = toDefault;
  // Both positions describe the current token, so the span has to be taken before Lex().
  setSpan(stmt, tokenStart(), lexerPos());
  // The mask is widened before it is inverted; a 32-bit inversion would also clear the upper half
  // of the word. From 0x2000, "strict" gives 0x2005 and a following "relaxed" gives 0x2000 again.
  _compileFlags = (_compileFlags | row->setFlags) & ~uint64_t(row->clearFlags);
  // The VM's word is not written here: the pair goes out with the tree and is applied once the
  // compilation has succeeded, so a failed compilation changes nothing VM-wide.
  if (toDefault)
    _defaultChange.add(row->setFlags, row->clearFlags);
  Lex();
  return stmt;
}

ImportStmt *SQParser::parseImportStatement()
{
  if (!_importsAllowed)
    throwError("import statements must be at the top of the file");
  const SourceLoc start = tokenStart();
  // The caller has already seen the keyword: any token other than "from" is taken as the plain
  // form, import "m" as x.
  const bool fromForm = isIdentifier("from");
  Lex();
  // A module name is a file name: one holding a zero byte is refused rather than cut.
  if (_token != TK_STRING_LITERAL || memchr(_lexer._stringValue, 0, _lexer.stringValueLength()))
    throwError(fromForm ? "expected 'module name'" : "expected 'module name string'");
  ImportStmt *stmt =
    make<ImportStmt>(_astArena, copyString(_lexer._stringValue, _lexer.stringValueLength()), nullptr);
  stmt->_nameColumn = int32_t(_lexer._startColumn);
  stmt->_aliasColumn = stmt->_nameColumn;
  Lex();
  if (!fromForm)
  {
    if (isIdentifier("as"))
    {
      Lex();
      if (_token != TK_IDENTIFIER)
        throwError("expected 'identifier'");
      stmt->_moduleAlias = copyString(_lexer._stringValue, strlen(_lexer._stringValue));
      stmt->_aliasColumn = int32_t(_lexer._startColumn);
      Lex();
    }
  }
  else
  {
    if (!isIdentifier("import"))
      throwError("expected 'import'");
    Lex();
    // A comma must be followed by another name, so a trailing comma ends in the error below.
    for (bool first = true;; first = false)
    {
      if (_token != '*' && _token != TK_IDENTIFIER)
        throwError("expected 'identifier or *'");
      SQModuleImportSlot slot;
      slot.name = _token == '*' ? "*" : copyString(_lexer._stringValue, strlen(_lexer._stringValue));
      slot.alias = nullptr;
      slot.line = int32_t(_lexer._startLine);
      slot.column = int32_t(_lexer._startColumn);
      // In this form both columns point at the first imported name instead of the module string.
      if (first)
        stmt->_nameColumn = stmt->_aliasColumn = slot.column;
      Lex();
      if (isIdentifier("as"))
      {
        Lex();
        if (_token != TK_IDENTIFIER)
          throwError("expected 'identifier'");
        if (strcmp(slot.name, "*") == 0)
          throwError("cannot rename *");
        slot.alias = copyString(_lexer._stringValue, strlen(_lexer._stringValue));
        Lex();
      }
      stmt->_slots.push_back(slot);
      if (_token != ',')
        break;
      Lex();
    }
  }
  // The token after the statement is already current, so the span runs up to where that token
  // starts.
  setSpan(stmt, start, tokenStart());
  return stmt;
}
} // namespace SQCompilation
