/*
 * Turns source bytes into tokens one at a time. Init sets up the source, and each Lex call skips
 * blanks and comments, records where the token starts, then picks a reader by the current byte.
 * Readers collect text in _text and leave the value in _stringValue, _intValue or _floatValue, so
 * a value has to be used before the next call replaces it. The current byte sits in _currentChar,
 * one place before _readPos. Inside a template string the result also depends on _state and
 * _expectedToken, which Lex and ReadString only read here. Bad input goes to the compilation
 * context as an error at the token or at the current byte.
 */
#include "lexer.h"
#include <array>
#include "arena.h"
#include <sqstate.h>
#include <float.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <util/tmv_cLocale.h>
#include <xmmintrin.h>

namespace SQCompilation
{
namespace
{
struct Keyword
{
  const char *text;
  uint8_t length;
  SQInteger code;
};

// sizeof counts the terminating zero, hence the minus one: "if" gets length 2.
#define SQ_KW(text, code) {text, sizeof(text) - 1, code}
const Keyword keywords[] = {
  SQ_KW("base", TK_BASE), SQ_KW("delete", TK_DELETE), SQ_KW("switch", TK_SWITCH), SQ_KW("if", TK_IF),
  SQ_KW("else", TK_ELSE), SQ_KW("while", TK_WHILE), SQ_KW("break", TK_BREAK), SQ_KW("for", TK_FOR),
  SQ_KW("do", TK_DO), SQ_KW("null", TK_NULL), SQ_KW("foreach", TK_FOREACH), SQ_KW("in", TK_IN),
  SQ_KW("local", TK_LOCAL), SQ_KW("clone", TK_CLONE), SQ_KW("function", TK_FUNCTION), SQ_KW("return", TK_RETURN),
  SQ_KW("typeof", TK_TYPEOF), SQ_KW("continue", TK_CONTINUE), SQ_KW("yield", TK_YIELD), SQ_KW("try", TK_TRY),
  SQ_KW("catch", TK_CATCH), SQ_KW("throw", TK_THROW), SQ_KW("resume", TK_RESUME), SQ_KW("case", TK_CASE),
  SQ_KW("default", TK_DEFAULT), SQ_KW("this", TK_THIS), SQ_KW("class", TK_CLASS),
  SQ_KW("constructor", TK_CONSTRUCTOR), SQ_KW("instanceof", TK_INSTANCEOF), SQ_KW("__LINE__", TK___LINE__),
  SQ_KW("__FILE__", TK___FILE__), SQ_KW("true", TK_TRUE), SQ_KW("false", TK_FALSE), SQ_KW("async", TK_ASYNC),
  SQ_KW("await", TK_AWAIT), SQ_KW("static", TK_STATIC), SQ_KW("enum", TK_ENUM), SQ_KW("const", TK_CONST),
  SQ_KW("global", TK_GLOBAL), SQ_KW("not", TK_NOT), SQ_KW("let", TK_LET),
};
#undef SQ_KW
constexpr int KEYWORD_COUNT = int(sizeof(keywords) / sizeof(keywords[0]));
static_assert(KEYWORD_COUNT == 41, "the keyword list is fixed");


// The engine runs its threads with flush-to-zero and denormals-are-zero; the value of a literal must not
// depend on that, so the narrowing runs with both cleared.
float narrow_to_float(double d)
{
  // Bit 15 (0x8000) of the control register is flush-to-zero and bit 6 (0x0040) is
  // denormals-are-zero; together they are 0x8040.
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(csr & ~0x8040u);
  // volatile makes the conversion happen here, between the two register writes; otherwise the
  // compiler could move it or fold it away.
  volatile float f = float(d);
  const float result = f;
  _mm_setcsr(csr);
  return result;
}

// Digits with one dot, 15 digits at most: the digits as an integer over a power of ten are both exact doubles,
// so the one rounding of the division gives the correctly rounded value strtod gives.
bool exact_decimal(const char *text, size_t length, double &out)
{
  static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
    1e14, 1e15};
  // "12.50" gives digits 1250 and fraction 2, so 1250 / 100 = 12.5. Fifteen digits stay below
  // 2^53, so the conversion to double is exact.
  uint64_t digits = 0;
  // fraction is -1 until the dot is seen, then counts the digits after it. Leading zeros count
  // towards the 15 as well.
  int count = 0, fraction = -1;
  for (size_t i = 0; i < length; ++i)
  {
    const char c = text[i];
    if (c == '.')
      fraction = 0;
    else
    {
      if (++count > 15)
        return false;
      digits = digits * 10 + unsigned(c - '0');
      if (fraction >= 0)
        ++fraction;
    }
  }
  // A dot with nothing after it, as in "3.", leaves fraction at 0 and needs no division.
  out = fraction > 0 ? double(digits) / powers[fraction] : double(digits);
  return true;
}

// Name bytes by table: the identifier scan asks once a byte.
constexpr std::array<bool, 256> id_chars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return t;
}();
bool is_id_char(unsigned char c) { return id_chars[c]; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for a byte that passed is_hex_digit. Or-ing 0x20 lowers the letter's case: 'F'
// becomes 'f', and 5 + 10 gives 15.
unsigned hex_value(unsigned char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// Carriage return counts as a blank, so a CR LF line end is one blank followed by one line break.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }
// Leaves out 0, which Lex handles separately, and tab, line feed and carriage return, which are
// taken as blanks and line breaks.
bool is_control(unsigned char c) { return (c >= 1 && c <= 8) || c == 11 || c == 12 || (c >= 14 && c <= 31) || c == 127; }
} // namespace

SQLexer::SQLexer(SQSharedState *ss, SQCompilationContext &ctx, Comments *comments) :
  _context(ctx), _comments(comments), _commentText(ss->_alloc_ctx), _alloc(ss->_alloc_ctx), _text(ss->_alloc_ctx)
{}

// Built once, on first use, and shared by all lexers. Each bucket holds the index of its first
// keyword, and next links the others that fall in the same bucket.
const SQLexer::KeywordTable &SQLexer::keyword_table()
{
  static const KeywordTable table = [] {
    KeywordTable t;
    // Filling with 0xFF bytes makes every int8_t entry -1, the end-of-chain mark that keywordOf
    // stops at.
    memset(t.bucket, -1, sizeof(t.bucket));
    for (int i = 0; i < KEYWORD_COUNT; ++i)
    {
      uint32_t b = identifier_hash(keywords[i].text, keywords[i].length) % KEYWORD_BUCKETS;
      // Inserts at the head of the chain: the former head, or -1, becomes this keyword's
      // successor.
      t.next[i] = t.bucket[b];
      t.bucket[b] = int8_t(i);
    }
    return t;
  }();
  return table;
}

// Must run before the first Lex: it also loads the first byte, which all readers expect to find in
// _currentChar.
void SQLexer::Init(const char *source, size_t size)
{
  _keywordsReady = true;
  // Room for the texts of most tokens and comments at once, rather than growing from a few bytes in each
  // compile.
  _text.reserve(128);
  if (_comments)
    _commentText.reserve(128);

  _source = source;
  _sourceSize = size;
  _effectiveSize = size;
  // Trailing zero bytes are not source: "a" followed by two zeros has an effective size of 1. A
  // zero before that point is reported as an unexpected character or an unfinished string.
  while (_effectiveSize > 0 && source[_effectiveSize - 1] == 0)
    --_effectiveSize;
  _readPos = 0;
  _line = _startLine = 1;
  _column = _startColumn = 0;
  _prevToken = -1;
  _atEnd = false;
  if (_comments)
    _comments->pushLine();
  readByte();
}

SQInteger SQLexer::Next()
{
  consume();
  return _currentChar;
}

void SQLexer::nextLine()
{
  // Positions are 32-bit: the counter stops at the last line number rather than wrap (a "#pos:" line may
  // start it there).
  if (_line < INT32_MAX)
    ++_line;
  // Kept outside the limit check, so the comment list gets its entry for each line break even when
  // the line number no longer moves.
  if (_comments)
    _comments->pushLine();
}

// Reports at the token's start, with the columns read so far as its width. Callers are written as
// if this does not return: several of them have no path for carrying on.
void SQLexer::error(const char *message)
{
  _context.throwError(int(_startLine), int(_startColumn), int(_column - _startColumn), "%s", message);
}

// Reports at the current byte with no width, for a single bad byte rather than a whole token.
void SQLexer::errorHere(const char *message)
{
  _context.throwError(int(_line), int(_column), 0, "%s", message);
}

// An interned name already has its lasting pointer in _stringValue, and pointing it at _text would
// lose that.
void SQLexer::SetStringValue()
{
  if (!_valueInterned)
    _stringValue = _text.data();
}

// Gives null for a token that is not a keyword, such as an operator or an identifier.
const char *SQLexer::Tok2Str(SQInteger tok) const
{
  for (const Keyword &k : keywords)
    if (k.code == tok)
      return k.text;
  return nullptr;
}

SQInteger SQLexer::GetIDType(const char *s, SQInteger len) const
{
  // 11 is the length of the longest keyword, "constructor". Until Init has run, each name counts
  // as an identifier.
  if (_keywordsReady && len <= 11)
    return keywordOf(s, len, identifier_hash(s, size_t(len)));
  return TK_IDENTIFIER;
}

SQInteger SQLexer::keywordOf(const char *s, SQInteger len, uint32_t hash) const
{
  // The hash only selects the chain; the bytes decide. Length is compared before memcmp, so the
  // compare stays within both texts.
  const KeywordTable &table = keyword_table();
  for (int i = table.bucket[hash % KEYWORD_BUCKETS]; i >= 0; i = table.next[i])
    if (keywords[i].length == len && keywords[i].text[0] == s[0] && memcmp(keywords[i].text, s, size_t(len)) == 0)
      return keywords[i].code;
  return TK_IDENTIFIER;
}

// Returns the next token, or 0 at the end of the source. Comments and line breaks never come back
// as tokens: comments go to AddComment, and breaks leave a flag for the token that follows.
SQInteger SQLexer::Lex()
{
  _valueInterned = false;
  // Resumes a template string after an embedded expression, so there is no opening quote to skip.
  // While TK_TEMPLATE_PREFIX is expected the opening quote is still ahead and goes through the
  // switch below. For $"a{x}b" the pieces are TK_TEMPLATE_OP, then "a{", the tokens of x, and
  // finally "b" as the suffix.
  if (_state == LS_TEMPLATE && _expectedToken != TK_TEMPLATE_PREFIX)
  {
    SQInteger t = ReadString('"', false, false);
    if (t == -1)
      error("error parsing the string");
    return produce(t);
  }

  for (;;)
  {
    // Blanks and line breaks between tokens; each marks the start where a token would begin, as the end of
    // the source reports it.
    for (;;)
    {
      const unsigned char b = _currentChar;
      if (is_blank(b))
      {
        _startLine = _line;
        _startColumn = _column;
        _pendingFlags |= TF_PREP_SPACE;
        // The run holds only blanks, so it cannot cross a line break and may be skipped in one
        // step.
        skipToOnLine(runEnd(is_blank));
      }
      else if (b == '\n')
      {
        _startLine = _line;
        _startColumn = _column;
        // A line break is recorded as the current token although it is not returned, so what stood
        // before it moves to _prevToken.
        _prevToken = _currentToken;
        _currentToken = '\n';
        _pendingFlags |= TF_PREP_EOL;
        consume();
      }
      else
        break;
    }
    if (_currentChar == 0)
    {
      // The end is returned without produce, so _currentToken still holds the last token or line
      // break.
      if (_atEnd)
        return 0;
      // A zero byte that is not part of the source's zero tail.
      errorHere("unexpected character '(control)'");
    }
    _startLine = _line;
    _startColumn = _column;
    const unsigned char c = _currentChar;
    // Names and numbers first: no operator starts with a letter or a digit.
    if (is_letter(c) || c == '_')
      return produce(ReadID());
    if (is_digit(c))
      return produce(ReadNumber());
    switch (c)
    {
    case '/':
      advance();
      if (_currentChar == '/')
      {
        LexLineComment();
        continue;
      }
      if (_currentChar == '*')
      {
        advance();
        LexBlockComment();
        continue;
      }
      if (_currentChar == '=')
      {
        advance();
        return produce(TK_DIVEQ);
      }
      return produce('/');
    case '#':
    {
      advance();
      SQInteger t = ReadDirective();
      if (t == -1)
        error("error parsing directive");
      return produce(t);
    }
    case '"':
    case '\'':
    {
      SQInteger t = ReadString(c, false, true);
      if (t == -1)
        error("error parsing the string");
      return produce(t);
    }
    case '@':
      advance();
      if (_currentChar == '@')
      {
        advance();
        consume(); // the opening quote, not looked at
        SQInteger t = ReadString('"', true, false);
        // Any result but a plain literal is an error here, including the -1 given when the source
        // ends right after the opening.
        if (t != TK_STRING_LITERAL)
          error("error parsing the docstring");
        return produce(TK_DOCSTRING);
      }
      if (_currentChar == '"')
      {
        SQInteger t = ReadString('"', true, true);
        if (t == -1)
          error("error parsing the string");
        return produce(t);
      }
      return produce('@');
    case '$':
      advance();
      // The quote stays unread: the next call starts the string itself at it.
      if (_currentChar == '"')
        return produce(TK_TEMPLATE_OP);
      if (_currentChar == '$')
      {
        advance();
        if (_currentChar == '{')
        {
          advance();
          return produce(TK_CODE_BLOCK_EXPR);
        }
      }
      return produce('$');
    case '.':
      advance();
      if (_currentChar == '$')
      {
        advance();
        return produce(TK_BUILT_IN_GETSTR);
      }
      if (_currentChar == '.')
      {
        advance();
        // Two dots form no token, so the third is required; the error spans exactly the two dots.
        if (_currentChar != '.')
          _context.throwError(int(_startLine), int(_startColumn), 2, "%s", "invalid token '..'");
        advance();
        return produce(TK_VARPARAMS);
      }
      return produce('.');
    case '?':
      advance();
      switch (_currentChar)
      {
      case '.':
        advance();
        if (_currentChar == '$')
        {
          advance();
          return produce(TK_NULLABLE_BUILT_IN_GETSTR);
        }
        return produce(TK_NULLGETSTR);
      case '[': advance(); return produce(TK_NULLGETOBJ);
      case '(': advance(); return produce(TK_NULLCALL);
      case '?': advance(); return produce(TK_NULLCOALESCE);
      default: return produce('?');
      }
    // The longest operator wins: "a<-1" reads as a, TK_NEWSLOT, 1 and not as a comparison with
    // minus one. The same holds for "<=>" over "<=" and ">>>" over ">>".
    case '<':
      advance();
      switch (_currentChar)
      {
      case '<': advance(); return produce(TK_SHIFTL);
      case '-': advance(); return produce(TK_NEWSLOT);
      case '=':
        advance();
        if (_currentChar == '>')
        {
          advance();
          return produce(TK_3WAYSCMP);
        }
        return produce(TK_LE);
      default: return produce('<');
      }
    case '>':
      advance();
      if (_currentChar == '=')
      {
        advance();
        return produce(TK_GE);
      }
      if (_currentChar == '>')
      {
        advance();
        if (_currentChar == '>')
        {
          advance();
          return produce(TK_USHIFTR);
        }
        return produce(TK_SHIFTR);
      }
      return produce('>');
    // Operators of one byte optionally followed by one more.
    case '=': return produce(pairOr(c, '=', TK_EQ));
    case '!': return produce(pairOr(c, '=', TK_NE));
    case '&': return produce(pairOr(c, '&', TK_AND));
    case '|': return produce(pairOr(c, '|', TK_OR));
    case '*': return produce(pairOr(c, '=', TK_MULEQ));
    case '%': return produce(pairOr(c, '=', TK_MODEQ));
    case ':': return produce(pairOr(c, ':', TK_DOUBLE_COLON));
    case '+': return produce(pairOr(c, '+', TK_PLUSPLUS, '=', TK_PLUSEQ));
    case '-': return produce(pairOr(c, '-', TK_MINUSMINUS, '=', TK_MINUSEQ));
    default: break;
    }

    if (is_control(c))
      errorHere("unexpected character '(control)'");
    // Brackets, commas and other single bytes, including those from 128 up, are returned as their
    // own value.
    advance();
    return produce(c);
  }
}

SQInteger SQLexer::ReadID()
{
  // The name's bytes lie in the source from the current character on (a name byte is never a line break);
  // they are hashed as they are scanned, for the keyword check and the parser's table of names.
  const uint64_t start = _readPos - 1;
  const unsigned char *src = reinterpret_cast<const unsigned char *>(_source);
  const uint64_t size = _effectiveSize;
  uint32_t hash = identifier_hash_step(identifier_hash_seed(), src[start]);
  uint64_t to = _readPos;
  while (to < size && is_id_char(src[to]))
    hash = identifier_hash_step(hash, src[to++]);
  hash = identifier_hash_finish(hash);
  const char *text = _source + start;
  // Being unsigned matters in the keyword test below: for a one-byte name, length - 2 wraps to a
  // huge number and fails the <= 9 check.
  const size_t length = size_t(to - start);
  skipToOnLine(to);
  _idHash = hash;
  // Keywords are 2 to 11 bytes long.
  const SQInteger t =
    (_keywordsReady && length - 2 <= 9) ? keywordOf(text, SQInteger(length), hash) : TK_IDENTIFIER;
  // "constructor" keeps its text like a name. Other keywords leave _stringValue as it was.
  const bool named = t == TK_IDENTIFIER || t == TK_CONSTRUCTOR;
  if (named && _names)
  {
    // Set by hand because this path leaves _text untouched and never calls finishText.
    _textLength = length;
    _stringValue = _names->get(text, length, hash);
    _valueInterned = true;
    return t;
  }
  _text.clear();
  _text.append(text, length);
  finishText();
  if (named)
    _stringValue = _text.data();
  return t;
}

// Called with the '#' already passed. The first byte is taken whatever it is, then name bytes, '-'
// and ':' follow: "#pos:12" gives the text "pos:12". Returns -1 only when the source ends after
// the '#'.
SQInteger SQLexer::ReadDirective()
{
  _text.clear();
  if (_currentChar == 0)
  {
    if (_atEnd)
      return -1;
    errorHere("unexpected character '(control)'");
  }
  addText(char(_currentChar));
  consume();
  while (is_id_char(_currentChar) || _currentChar == '-' || _currentChar == ':')
  {
    addText(char(_currentChar));
    consume();
  }
  finishText();
  _stringValue = _text.data();
  return TK_DIRECTIVE;
}

SQInteger SQLexer::ReadNumber()
{
  _text.clear();
  // A plain decimal integer (digits up to a byte that cannot continue a number) is taken from the source in
  // one step; anything else goes through the byte loop below from its first digit.
  {
    const unsigned char *src = reinterpret_cast<const unsigned char *>(_source);
    const uint64_t start = _readPos - 1;
    uint64_t to = _readPos;
    while (to < _effectiveSize && is_digit(src[to]))
      ++to;
    const unsigned char next = to < _effectiveSize ? src[to] : 0;
    // A lone "0" may take this path, but a 0 followed by digits may not, so that the leading-zero
    // error below is reached. "12" is taken here, while "1_2", "1.2" and "1e2" are not.
    if ((_currentChar != '0' || to == _readPos) && next != '_' && next != '.' && !is_letter(next))
    {
      _text.append(_source + start, to - start);
      skipToOnLine(to);
      finishText();
      return decimalInteger();
    }
  }
  if (_currentChar == '0')
  {
    addText('0');
    consume();
    while (_currentChar == '_')
      consume();
    if (is_digit(_currentChar))
      error("leading 0 is not allowed, octal numbers are not supported");
    if (_currentChar == 'x' || _currentChar == 'X')
    {
      addText(char(_currentChar));
      consume();
      SQUnsignedInteger value = 0;
      int digits = 0;
      for (;; consume())
      {
        // continue still runs the loop's consume, so underscores vanish from the value: 0xFF_FF is
        // 65535.
        if (_currentChar == '_')
          continue;
        if (!is_hex_digit(_currentChar))
          break;
        if (++digits > 16)
          error("too many digits for a hex number");
        addText(char(_currentChar));
        value = (value << 4) | hex_value(_currentChar); // 16 digits at most: never overflows
      }
      if (digits == 0)
        error("expected hex digits after '0x'");
      finishText();
      // All 64 bits may be given, so 0xFFFFFFFFFFFFFFFF becomes -1.
      _intValue = SQInteger(value);
      return TK_INTEGER;
    }
  }

  bool seenDot = false, seenExp = false;
  // Length of the text before the exponent mark; SIZE_MAX means none was seen. The underflow check
  // looks only at this part.
  size_t mantissaEnd = SIZE_MAX;
  for (;;)
  {
    const unsigned char c = _currentChar;
    if (is_digit(c))
      addText(char(c));
    else if (c == '_')
      ;
    else if (c == '.')
    {
      if (seenDot || seenExp)
        error("malformed number");
      seenDot = true;
      addText('.');
    }
    else if (c == 'e' || c == 'E')
    {
      if (seenExp)
        error("malformed number");
      seenExp = true;
      mantissaEnd = _text.size();
      addText(char(c));
      consume();
      if (_currentChar == '+' || _currentChar == '-')
      {
        addText(char(_currentChar));
        consume();
      }
      if (!is_digit(_currentChar))
        error("exponent expected");
      // Skips the consume at the loop's end: the current byte is the first exponent digit and has
      // not been added yet.
      continue;
    }
    else if (is_letter(c))
      error("malformed number");
    else
      break;
    consume();
  }
  if (mantissaEnd == SIZE_MAX)
    mantissaEnd = _text.size();
  finishText();

  // Reached by integers with separators: "1_000" has become "1000" in _text.
  if (!seenDot && !seenExp)
    return decimalInteger();

  double d;
  if (seenExp || !exact_decimal(_text.data(), _textLength, d))
    d = tmv_strtod_c(_text.data(), nullptr);
  // Written as a negation so that infinity and a NaN fail as well.
  if (!(d < double(FLT_MAX)))
    error("float constant overflow");
  const float f = narrow_to_float(d);
  // A double just under FLT_MAX can round up to it when narrowed, so the limit is tested again.
  if (f >= FLT_MAX)
    error("float constant overflow");
  uint32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  if ((bits & 0x7FFFFFFFu) == 0) // by its bits: denormals-are-zero would call a subnormal zero
  {
    // A zero result is accepted only if the digits are all zero: "0.0e5" passes, while "1e-60" is
    // reported as underflow.
    for (size_t i = 0; i < mantissaEnd; ++i)
      if (_text[i] != '0' && _text[i] != '.')
        error("float constant underflow");
  }
  _floatValue = f;
  return TK_FLOAT;
}

SQInteger SQLexer::decimalInteger()
{
  // value * 10 + d overflows 2^63 - 1 past these (the bound (2^63 - 1 - d) / 10 without a division).
  constexpr SQUnsignedInteger maxTenth = 922337203685477580ull;
  SQUnsignedInteger value = 0;
  for (size_t i = 0; i < _textLength; ++i)
  {
    const unsigned d = unsigned(_text[i] - '0');
    // The last digit may be at most 7, so 9223372036854775807 passes and 9223372036854775808
    // fails, even after a minus sign, which is a token of its own.
    if (value >= maxTenth && (value > maxTenth || d > 7))
      error("integer constant overflow");
    value = value * 10 + d;
  }
  _intValue = SQInteger(value);
  return TK_INTEGER;
}

// Appends the code point as UTF-8 and returns the number of bytes. 0 means refused: a surrogate,
// or a value above 0x10FFFF. Code point 0 itself returns 1. For example, 0x20AC becomes E2 82 AC.
SQInteger SQLexer::AddUTF8(SQUnsignedInteger cp)
{
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return 0;
  if (cp < 0x80)
  {
    addText(char(cp));
    return 1;
  }
  if (cp < 0x800)
  {
    addText(char(0xC0 | (cp >> 6)));
    addText(char(0x80 | (cp & 0x3F)));
    return 2;
  }
  if (cp < 0x10000)
  {
    addText(char(0xE0 | (cp >> 12)));
    addText(char(0x80 | ((cp >> 6) & 0x3F)));
    addText(char(0x80 | (cp & 0x3F)));
    return 3;
  }
  addText(char(0xF0 | (cp >> 18)));
  addText(char(0x80 | ((cp >> 12) & 0x3F)));
  addText(char(0x80 | ((cp >> 6) & 0x3F)));
  addText(char(0x80 | (cp & 0x3F)));
  return 4;
}

// Reads between one and maxDigits digits and stops at the first other byte, so \x4g is the byte 4
// followed by 'g'. The buffer needs maxDigits + 1 bytes for the closing zero.
SQInteger SQLexer::ProcessStringHexEscape(char *digits, SQInteger maxDigits)
{
  consume(); // the escape letter
  if (!is_hex_digit(_currentChar))
    error("hexadecimal number expected");
  SQInteger n = 0;
  while (n < maxDigits && is_hex_digit(_currentChar))
  {
    digits[n++] = char(_currentChar);
    consume();
  }
  digits[n] = 0;
  return n;
}

// Returns -1 only if the source ends before the first byte of the text; a later end is an error.
// Double quotes give a string or template piece, single quotes the integer value of one byte.
SQInteger SQLexer::ReadString(SQInteger delimiter, bool verbatim, bool skipOpening)
{
  const bool inTemplate = _state == LS_TEMPLATE;
  if (inTemplate && delimiter != '"')
    error("expected string");
  _text.clear();
  if (skipOpening)
  {
    consume();
    if (_atEnd)
      return -1;
  }
  if (_currentChar == 0)
    return -1;

  SQInteger result = TK_STRING_LITERAL;
  for (;;)
  {
    while (_currentChar != delimiter)
    {
      const unsigned char c = _currentChar;
      if (c == 0)
        error("unfinished string");
      if (c == '\n')
      {
        if (!verbatim)
          error("newline in a constant");
        addText('\n');
        consume();
        continue;
      }
      if (c == '\\' && !verbatim)
      {
        consume();
        char digits[10];
        switch (_currentChar)
        {
        case '"':
        case '\'':
        case '\\': addText(char(_currentChar)); consume(); break;
        // The text may hold zero bytes, so its length has to come from _textLength and not from
        // the first zero.
        case '0': addText(0); consume(); break;
        case 'a': addText('\a'); consume(); break;
        case 'b': addText('\b'); consume(); break;
        case 'f': addText('\f'); consume(); break;
        case 'n': addText('\n'); consume(); break;
        case 'r': addText('\r'); consume(); break;
        case 't': addText('\t'); consume(); break;
        case 'v': addText('\v'); consume(); break;
        case 'x':
          ProcessStringHexEscape(digits, 2);
          addText(char(strtoul(digits, nullptr, 16)));
          break;
        case 'u':
        case 'U':
        {
          // The digit limit is worked out before the call moves past the letter, while
          // _currentChar is still 'u' or 'U'.
          ProcessStringHexEscape(digits, _currentChar == 'u' ? 4 : 8);
          if (AddUTF8(strtoull(digits, nullptr, 16)) == 0)
            error("invalid unicode escape");
          break;
        }
        case '{':
        case '}':
          if (!inTemplate)
            error("unrecognised escape char");
          addText(char(_currentChar));
          consume();
          break;
        default: error("unrecognised escape char");
        }
        continue;
      }
      if (c == '{' && inTemplate)
      {
        // The brace stays in the text of the piece, and the string is left open: the expression's
        // tokens come next.
        addText('{');
        consume();
        SQ_COMPILER_CHECK(_expectedToken > 0, "_expectedToken > 0");
        result = _expectedToken;
        goto done;
      }
      addText(char(c));
      consume();
    }
    consume(); // the closing delimiter
    // Two quotes in a row stand for one in a verbatim string: @"a""b" reads as a"b. The outer loop
    // then carries on with the same text.
    if (verbatim && _currentChar == '"')
    {
      addText('"');
      consume();
      continue;
    }
    if (inTemplate)
      result = TK_TEMPLATE_SUFFIX;
    break;
  }
done:
  finishText();
  if (delimiter == '"')
  {
    _stringValue = _text.data();
    return result;
  }
  // The limit is in bytes, so one character that takes two bytes in UTF-8 is already too long.
  if (_textLength == 0)
    error("empty constant");
  if (_textLength > 1)
    error("constant too long");
  // Read as a signed byte: 'A' is 65, but '\xFF' is -1.
  _intValue = SQInteger(int8_t(_text[0]));
  return TK_INTEGER;
}

void SQLexer::AddComment(CommentKind kind, SQInteger piece, SQInteger startColumn, SQInteger endColumn)
{
  if (_comments)
    _comments->addComment(kind, piece, startColumn, endColumn, _commentText.data(), _commentText.size());
  _commentText.clear();
}

// Entered at the second slash, so that is the start column. The line break joins the text but is
// not consumed; Lex has to see it to set the end-of-line flag.
void SQLexer::LexLineComment()
{
  const SQInteger start = _column;
  consume(); // the second slash
  _commentText.clear();
  // The rest of the line in one step: the current byte and the run after it.
  if (_currentChar != '\n' && _currentChar != 0)
  {
    const uint64_t to = runEnd([](unsigned char c) { return c != '\n' && c != 0; });
    if (_comments)
      _commentText.append(_source + _readPos - 1, size_t(to - (_readPos - 1)));
    skipToOnLine(to);
  }
  if (_currentChar == '\n' && _comments)
    _commentText.push_back('\n');
  AddComment(CK_LINE, 0, start, _column);
}

// Entered just after the opening. A comment on one line is a single CK_BLOCK with piece 0; a
// longer one gives a CK_ML_BLOCK for each line, numbered from 1. With a line break between a and b
// the texts are "a" plus the break as piece 1, then "b*" as piece 2, as the closing star is kept
// and the slash is not.
void SQLexer::LexBlockComment()
{
  SQInteger start = _column;
  SQInteger piece = 0;
  _commentText.clear();
  for (;;)
  {
    const unsigned char c = _currentChar;
    if (c == 0)
    {
      if (_atEnd)
        error("missing \"*/\" in comment");
      errorHere("unexpected character '(control)'");
    }
    if (c == '*')
    {
      consume();
      if (_currentChar == '/')
      {
        if (_comments)
          _commentText.push_back('*');
        consume();
        AddComment(piece ? CK_ML_BLOCK : CK_BLOCK, piece ? piece + 1 : 0, start, _column);
        return;
      }
      if (_comments)
        _commentText.push_back('*');
      continue;
    }
    if (_comments)
      _commentText.push_back(char(c));
    if (c == '\n')
    {
      ++piece;
      // Must come before the consume below, while _column still belongs to the line that ends
      // here. The next piece starts at column 0.
      AddComment(CK_ML_BLOCK, piece, start, _column);
      start = 0;
    }
    consume();
  }
}
} // namespace SQCompilation
