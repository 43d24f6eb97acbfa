// The BLK text parser: one forward pass over one editable text buffer, into a DataBlock tree.
#pragma once
#include <generic/tmv_vector.h>
#include <ioSys/tmv_dataBlock.h>
#include <stdint.h>
#include <string.h>
#include <util/tmv_copyEnds.h>
#include <util/tmv_string.h>

// Short texts of names, types and values are copied and compared with fixed-size moves: the first and
// the last W bytes of n (W <= n <= 2W), which overlap when n < 2W.
template <typename W>
inline void blk_copy_ends(char *d, const char *s, uint32_t n)
{
  tmv_copy_ends<W>(d, s, n);
}
template <typename W>
inline bool blk_equal_ends(const char *x, const char *y, uint32_t n)
{
  W x0, x1, y0, y1;
  memcpy(&x0, x, sizeof(W));
  memcpy(&y0, y, sizeof(W));
  memcpy(&x1, x + n - sizeof(W), sizeof(W));
  memcpy(&y1, y + n - sizeof(W), sizeof(W));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// Copies n bytes between buffers that do not overlap.
inline void blk_copy_short(char *d, const char *s, uint32_t n)
{
  if (n >= 8 && n <= 16)
    blk_copy_ends<uint64_t>(d, s, n);
  else if (n >= 4 && n < 8)
    blk_copy_ends<uint32_t>(d, s, n);
  else if (n > 0 && n < 4)
  {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
  else if (n)
    memcpy(d, s, n);
}

// True when the n bytes at x and y are equal.
inline bool blk_equal_short(const char *x, const char *y, uint32_t n)
{
  if (n >= 8 && n <= 16)
    return blk_equal_ends<uint64_t>(x, y, n);
  if (n >= 4 && n < 8)
    return blk_equal_ends<uint32_t>(x, y, n);
  if (n < 4)
    return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
  return memcmp(x, y, n) == 0;
}

// Token buffer: short texts stay inline, longer ones move to the heap. The length counts the closing zero.
class TempString
{
public:
  static constexpr uint32_t INLINE_CAP = 29;

  TempString() { inl[0] = 0; }
  const char *str() const { return heapUsed ? heap.data() : inl; }
  char *data() { return heapUsed ? heap.data() : inl; }
  // Characters without the closing zero.
  uint32_t chars() const { return length - 1; }
  uint32_t len() const { return length; }
  void clear()
  {
    heapUsed = false;
    heap.clear();
    length = 1;
    inl[0] = 0;
  }
  void push(char c)
  {
    if (!heapUsed && length < INLINE_CAP)
    {
      inl[length - 1] = c;
      inl[length++] = 0;
      return;
    }
    pushLong(c);
  }
  // Appends n characters.
  void append(const char *p, uint32_t n)
  {
    if (!heapUsed && length + n <= INLINE_CAP)
    {
      blk_copy_short(inl + length - 1, p, n);
      length += n;
      inl[length - 1] = 0;
      return;
    }
    appendLong(p, n);
  }
  void popBack()
  {
    if (length > 1)
      erase(int(length) - 2, 1);
  }
  char last() const { return length > 1 ? str()[length - 2] : 0; }
  // Removes n characters at pos.
  void erase(int pos, int n);

private:
  // push and append once the text lives on the heap or is about to move there.
  void pushLong(char c);
  void appendLong(const char *p, uint32_t n);
  void toHeap()
  {
    if (heapUsed)
      return;
    heap.clear();
    heap.insert(heap.end(), inl, inl + length);
    heapUsed = true;
  }

  bool heapUsed = false;
  char inl[INLINE_CAP];
  uint32_t length = 1;
  tmv::Vector<char> heap;
};

// Reads the integer syntax of BLK values; see the definitions for the accepted forms.
const char *parse_naive_int_templ(const char *s, const char *end, int &out);
const char *parse_naive_number(const char *s, const char *end, int64_t &out);

class DataBlockParser
{
public:
  struct PendingComment
  {
    const char *start;
    const char *end;
    bool lineComment;
  };

  DataBlockParser(tmv::Vector<char> &text, const char *fname, bool robust, DataBlock::IFileNotify *fnotify);
  ~DataBlockParser();

  bool parse(DataBlock &blk, bool is_top);
  // Skips blanks, line ends (when allowed) and comments (when allowed); false after a reported error. Spaces,
  // tabs and line feeds before an ordinary character are taken here; the rest goes to skipWhiteSlow.
  bool skipWhite(bool allow_crlf = true, bool track_newline = false, bool allow_comments = true)
  {
    for (;;)
    {
      const char *p = curp;
      while (p < textEnd && (*p == ' ' || *p == '\t'))
        p++;
      curp = p;
      if (p >= textEnd)
        return true;
      const char c = *p;
      if (c == '\n' && allow_crlf)
      {
        curp = p + 1;
        newLine(curp, track_newline);
        continue;
      }
      // A line end that is not to be skipped ends the skip, as in skipWhiteSlow.
      if (!allow_crlf && (c == '\n' || c == '\r'))
        return true;
      if (c != 0 && c != '\r' && c != '\n' && c != '/' && c != 0x1A)
        return true;
      return skipWhiteSlow(allow_crlf, track_newline, allow_comments);
    }
  }
  // Skips white space and comments where more text must follow; the end of the text is "unexpected EOF".
  bool skipWhiteToMore(bool allow_crlf)
  {
    if (!skipWhite(allow_crlf, false, true))
      return false;
    if (eof())
      return unexpectedEof();
    return true;
  }
  bool getIdent(TempString &name);
  // getIdent where skipWhite has stopped before more text.
  bool getIdentHere(TempString &name);
  bool getValue(TempString &value);
  void syntaxError(const char *msg);
  void flushPendingComments(DataBlock &blk, bool as_params);

private:
  bool skipWhiteSlow(bool allow_crlf, bool track_newline, bool allow_comments);
  // Reports "unexpected EOF"; false.
  bool unexpectedEof();
  // A typed param of the plain form, read in one pass from the statement's start: 1 when added, -1 when the
  // parse must stop (reported), 0 when nothing was consumed and the statement readers take it.
  int parsePlainParam(DataBlock &blk, TempString &name);
  bool parseBlock(DataBlock &blk, const TempString &name, bool nameless);
  bool parseTypedParam(DataBlock &blk, const TempString &name, bool nameless);
  bool parseSimpleString(DataBlock &blk, const TempString &name, bool nameless);
  bool parseInclude(DataBlock &blk, const char *stmt_start);
  // Statements whose name begins with '@'.
  bool parseBlockDirective(DataBlock &blk, const TempString &name);
  bool paramDirective(DataBlock &blk, const TempString &name, int type, const TempString &value);
  bool simpleStringDirective(DataBlock &blk, const TempString &name, const TempString &value);
  // "@delete:NAME[k]" of a param.
  void deleteParam(DataBlock &blk, const char *target, const char *file);
  // Parses a block body into `into` (nesting counted) and puts the current block back to `blk`.
  bool parseBody(DataBlock &blk, DataBlock &into);
  // Parses a block body into a throw-away tree.
  bool dropBody(DataBlock &blk);
  // Reports "expected type identifier" unless an error was reported already; false.
  bool typeIdentMissing();
  // After '=': blanks and comments of the same line up to the value, which must begin on this line.
  bool skipToValueAfterEquals()
  {
    if (!skipWhiteToMore(false))
      return false;
    if (*curp == '\r' || *curp == '\n')
      return unexpectedLineEnd();
    return true;
  }
  // Reports "unexpected CR/LF"; false.
  bool unexpectedLineEnd();
  // Adds one param value; false when the parse must stop (reported).
  // `tok`, when given, is the token that `name` was read from; its name id is then remembered.
  bool addValue(DataBlock &blk, const char *name, int type, const TempString &value, const TempString *tok = nullptr);
  // The name id that addNameId gave for the token in blk's tree during this parse, or -2 when not remembered.
  int cachedNameId(const DataBlock &blk, const TempString &tok) const
  {
    if (!blk.shared || tok.chars() > NAME_SLOT_CHARS)
      return -2;
    const NameSlot &s = nameSlots[nameSlotOf(tok)];
    if (s.tree != blk.shared || s.len != tok.chars())
      return -2;
    return blk_equal_short(s.text, tok.str(), s.len) ? s.id : -2;
  }
  void rememberNameId(const DataBlock &blk, const TempString &tok, int id);
  // Drops what was remembered: the trees behind it may be gone.
  void forgetNameIds();
  void keepComment(const char *start, const char *end, bool line_comment);
  void newLine(const char *next_line_start, bool track_newline)
  {
    curLine++;
    curLineStart = next_line_start;
    if (track_newline)
      wasNewline = true;
  }
  bool eof() const { return curp >= textEnd; }
  void setFileFromStack() { fileName = includeNames.back().str(); }
  // Rebinds the pointers into the buffer after it has grown or moved.
  void rebase(uint32_t cur_ofs, uint32_t line_ofs);

  tmv::Vector<char> &buffer;
  const char *textStart;
  const char *curp;
  const char *textEnd;
  const char *fileName;
  int curLine = 1;
  const char *curLineStart;
  tmv::Vector<String> includeNames;
  tmv::Vector<int> includeLines;
  DataBlock *curBlk = nullptr;
  bool robust;
  bool wasNewline = false;
  int lastItem = -1;
  tmv::Vector<PendingComment> pendingComments;
  DataBlock::IFileNotify *fnotify;
  // Set once an error was reported, so that callers up the recursion do not report it again.
  bool failed = false;
  int depth = 0;

  // Name ids remembered by token text and tree: most statements repeat a few names, and a hit spares the
  // name map's hashing and compare.
  static constexpr uint32_t NAME_SLOTS = 64, NAME_SLOT_CHARS = 23;
  struct NameSlot
  {
    const DataBlockShared *tree = nullptr;
    int id = -1;
    uint32_t len = 0;
    char text[NAME_SLOT_CHARS];
  };
  static uint32_t nameSlotOf(const TempString &tok)
  {
    const char *t = tok.str();
    const uint32_t n = tok.chars();
    return (n * 7 + uint8_t(t[0]) * 31 + uint8_t(t[n ? n - 1 : 0])) & (NAME_SLOTS - 1);
  }
  NameSlot nameSlots[NAME_SLOTS];
  // The value text of parsePlainParam, kept across statements.
  TempString plainValue;
};
