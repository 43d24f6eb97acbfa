// The byte lexer of Nivlo source text: one token at a time for the parser, with positions, whitespace flags,
// the comment store and the string-template protocol that the parser drives.
#pragma once
#include "compilationcontext.h"
#include "identifiertexts.h"
#include "sqcompilerhost.h"
#include "vmvector.h"

namespace SQCompilation
{
enum SQTokenCode : SQInteger
{
  TK_IDENTIFIER = 258,
  TK_STRING_LITERAL = 259,
  TK_INTEGER = 260,
  TK_FLOAT = 261,
  TK_BASE = 262,
  TK_DELETE = 263,
  TK_EQ = 264,
  TK_NE = 265,
  TK_LE = 266,
  TK_GE = 267,
  TK_SWITCH = 268,
  TK_AND = 270,
  TK_OR = 271,
  TK_IF = 272,
  TK_ELSE = 273,
  TK_WHILE = 274,
  TK_BREAK = 275,
  TK_FOR = 276,
  TK_DO = 277,
  TK_NULL = 278,
  TK_FOREACH = 279,
  TK_IN = 280,
  TK_NEWSLOT = 281,
  TK_LOCAL = 283,
  TK_CLONE = 284,
  TK_FUNCTION = 285,
  TK_RETURN = 286,
  TK_TYPEOF = 287,
  TK_PLUSEQ = 289,
  TK_MINUSEQ = 290,
  TK_CONTINUE = 291,
  TK_YIELD = 292,
  TK_TRY = 293,
  TK_CATCH = 294,
  TK_THROW = 295,
  TK_SHIFTL = 296,
  TK_SHIFTR = 297,
  TK_RESUME = 298,
  TK_DOUBLE_COLON = 299,
  TK_CASE = 300,
  TK_DEFAULT = 301,
  TK_THIS = 302,
  TK_PLUSPLUS = 303,
  TK_MINUSMINUS = 304,
  TK_3WAYSCMP = 305,
  TK_USHIFTR = 306,
  TK_CLASS = 307,
  TK_CONSTRUCTOR = 310,
  TK_INSTANCEOF = 311,
  TK_VARPARAMS = 312,
  TK___LINE__ = 313,
  TK___FILE__ = 314,
  TK_TRUE = 315,
  TK_FALSE = 316,
  TK_MULEQ = 317,
  TK_DIVEQ = 318,
  TK_MODEQ = 319,
  TK_ASYNC = 320,
  TK_AWAIT = 321,
  TK_STATIC = 322,
  TK_ENUM = 323,
  TK_CONST = 324,
  TK_NULLGETSTR = 326,
  TK_NULLGETOBJ = 327,
  TK_NULLCOALESCE = 328,
  TK_NULLCALL = 329,
  TK_GLOBAL = 331,
  TK_DIRECTIVE = 332,
  TK_NOT = 334,
  TK_LET = 336,
  TK_TEMPLATE_PREFIX = 337,
  TK_TEMPLATE_INFIX = 338,
  TK_TEMPLATE_SUFFIX = 339,
  TK_TEMPLATE_OP = 340,
  TK_BUILT_IN_GETSTR = 341,
  TK_NULLABLE_BUILT_IN_GETSTR = 342,
  TK_DOCSTRING = 343,
  TK_CODE_BLOCK_EXPR = 344,
};

enum SQLexerState : int
{
  LS_REGULAR = 0,
  LS_TEMPLATE = 1,
};

enum SQTokenFlags : uint32_t
{
  TF_PREP_EOL = 1,   // a newline came before the token
  TF_PREP_SPACE = 2, // a space, tab or carriage return came before the token
};

} // namespace SQCompilation
struct SQSharedState;
namespace SQCompilation
{
class SQLexer
{
public:
  // Takes its memory from the shared state's allocation context.
  SQLexer(SQSharedState *ss, SQCompilationContext &ctx, Comments *comments);
  ~SQLexer() = default;
  SQLexer(const SQLexer &) = delete;
  SQLexer &operator=(const SQLexer &) = delete;

  void Init(const char *source, size_t size);
  SQInteger Lex();
  SQInteger LexSingleToken() { return Lex(); }
  SQInteger Next();
  const char *Tok2Str(SQInteger tok) const;
  void SetStringValue();
  SQInteger GetIDType(const char *s, SQInteger len) const;

  SQInteger ReadID();
  SQInteger ReadNumber();
  SQInteger ReadDirective();
  SQInteger ReadString(SQInteger delimiter, bool verbatim, bool skipOpening);
  void LexLineComment();
  void LexBlockComment();
  SQInteger AddUTF8(SQUnsignedInteger codePoint);
  SQInteger ProcessStringHexEscape(char *digits, SQInteger maxDigits);
  void AddComment(CommentKind kind, SQInteger piece, SQInteger startColumn, SQInteger endColumn);
  void nextLine();

  // Byte length of the current token's text (it may hold zero bytes from "\0" escapes).
  size_t stringValueLength() const { return _textLength; }
  // identifier_hash of the last name or keyword read.
  uint32_t identifierHash() const { return _idHash; }
  // Names read from now on take their string value from `names` (the parser's table of one copy per name)
  // instead of the lexer's text buffer; keywords still fill the buffer.
  void internNamesIn(IdentifierTexts *names) { _names = names; }
  // Whether the current token's string value is the copy in that table.
  bool valueIsInternedName() const { return _valueInterned; }

  SQInteger _currentToken = -1;
  SQInteger _prevToken = -1;
  bool _atEnd = false;
  SQCompilationContext &_context;
  const char *_source = nullptr;
  uint64_t _sourceSize = 0;
  uint64_t _readPos = 0;
  Comments *_comments;
  VmVector<char> _commentText;
  SQInteger _line = 1;
  SQInteger _column = 0;
  SQInteger _startLine = 1;
  SQInteger _startColumn = 0;
  SQInteger _expectedToken = -1;
  uint32_t _tokenFlags = 0;
  uint32_t _pendingFlags = 0;
  int _state = LS_REGULAR;
  const char *_stringValue = nullptr;
  SQInteger _intValue = 0;
  SQFloat _floatValue = 0;
  unsigned char _currentChar = 0;
  SQAllocContextT *_alloc;
  VmVector<char> _text;

private:
  static constexpr int KEYWORD_BUCKETS = 64;

  // Inline: the lexer calls these for every byte and token.
  SQInteger produce(SQInteger token)
  {
    _prevToken = _currentToken;
    _currentToken = token;
    _tokenFlags = _pendingFlags;
    _pendingFlags = 0;
    return token;
  }
  void consume()
  {
    if (_atEnd)
      return;
    if (_currentChar == '\n')
    {
      nextLine();
      _column = 0;
    }
    else
      ++_column;
    readByte();
  }
  // consume() of a byte known to be neither a line break nor the end: an operator's own bytes.
  void advance()
  {
    ++_column;
    readByte();
  }
  void readByte()
  {
    if (_readPos < _effectiveSize)
      _currentChar = (unsigned char)_source[_readPos++];
    else
    {
      _currentChar = 0;
      _atEnd = true;
    }
  }
  // Runs of bytes on one line: the current character (read, not at the end, so the source's byte before
  // the read position) and the bytes after it that `inRun` accepts end at the position answered; moving
  // to it is a consume() of each of them, one column a byte. `inRun` accepts no line break.
  template <typename F>
  uint64_t runEnd(F inRun) const
  {
    uint64_t to = _readPos;
    while (to < _effectiveSize && inRun((unsigned char)_source[to]))
      ++to;
    return to;
  }
  void skipToOnLine(uint64_t to)
  {
    _column += SQInteger(to - (_readPos - 1));
    _readPos = to;
    readByte();
  }
  // After a byte `c` that may start a two-byte operator: the operator `code` when the next byte is `second`,
  // `otherCode` when it is `other` (both bytes consumed), else the byte alone.
  SQInteger pairOr(unsigned char c, unsigned char second, SQInteger code, unsigned char other, SQInteger otherCode)
  {
    advance();
    if (_currentChar == second || _currentChar == other)
    {
      const SQInteger result = _currentChar == second ? code : otherCode;
      advance();
      return result;
    }
    return c;
  }
  SQInteger pairOr(unsigned char c, unsigned char second, SQInteger code) { return pairOr(c, second, code, second, code); }
  [[noreturn]] void error(const char *message);
  [[noreturn]] void errorHere(const char *message);
  void addText(char c) { _text.push_back(c); }
  void finishText()
  {
    _textLength = _text.size();
    _text.push_back(0);
  }
  SQInteger keywordOf(const char *s, SQInteger len, uint32_t hash) const;
  SQInteger decimalInteger();

  // Keyword lookup: bucket heads and chain links into the keyword list, the same for every lexer and built at
  // its first use; a lexer looks keywords up once Init has run.
  struct KeywordTable
  {
    int8_t bucket[KEYWORD_BUCKETS];
    int8_t next[64];
  };
  static const KeywordTable &keyword_table();
  bool _keywordsReady = false;
  size_t _textLength = 0;
  uint32_t _idHash = 0;
  IdentifierTexts *_names = nullptr;
  bool _valueInterned = false;
  // The end of the source for reading: a run of zero bytes at the end counts as the end.
  uint64_t _effectiveSize = 0;
};
} // namespace SQCompilation
