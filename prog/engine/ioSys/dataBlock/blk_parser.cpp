/*
 * Parses BLK text into a DataBlock tree in one forward pass. parse_from_text closes the text with
 * a line feed and two zero bytes, and the scanners rely on that ending to stay inside the buffer.
 * parse reads the statements of one block: it first tries parsePlainParam, which takes a simple
 * one-line parameter whole, then falls back to the statement readers, which come back to parse
 * through parseBody for nested blocks. They share the read position curp and the line count; a
 * zero byte within the range ends an included text and brings back the including file's name and
 * line.
 */
#include "blk_parser.h"
#include "blk_shared.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <osApiWrappers/tmv_localConv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// These switches are static, so a change applies to every tree and not to one load.
bool DataBlock::parseCommentsAsParams = false;
bool DataBlock::parseIncludesAsParams = false;
bool DataBlock::parseOverridesIgnored = false;
bool DataBlock::parseOverridesNotApply = false;
// While this is off, an untyped `speed = 5` is a syntax error in parse.
bool DataBlock::allowSimpleString = false;
bool DataBlock::writeOneParamBlockCompact = false;

static const char COMMENT_AFTER_LINE[] = {'@', 0x0C, 0x11, 0};
static const char COMMENT_AFTER_BLOCK[] = {'@', 0x0C, 0x12, 0};

// The text must already end in its two zero bytes: with fewer than two bytes textEnd would lie
// before the start. The parser works on the caller's buffer and makes no copy.
DataBlockParser::DataBlockParser(tmv::Vector<char> &text, const char *fname, bool robust_,
  DataBlock::IFileNotify *fnotify_) :
  buffer(text), robust(robust_), fnotify(fnotify_)
{
  textStart = curp = curLineStart = buffer.data();
  // Two zero bytes lie behind the parse range.
  textEnd = buffer.data() + buffer.size() - 2;
  includeNames.push_back(String(fname ? fname : "", midmem));
  setFileFromStack();
}

// Growing the buffer can move it and leave the pointers dangling. The caller therefore passes
// offsets taken before the change, and the pointers are built again from them.
void DataBlockParser::rebase(uint32_t cur_ofs, uint32_t line_ofs)
{
  textStart = buffer.data();
  curp = textStart + cur_ofs;
  curLineStart = textStart + line_ofs;
  textEnd = textStart + buffer.size() - 2;
}

void DataBlockParser::keepComment(const char *start, const char *end, bool line_comment)
{
  // A comment that starts a new line, or comes before the block has an item, waits for
  // flushPendingComments. One behind an item on the same line is stored at once.
  if (wasNewline || lastItem < 0 || !curBlk)
  {
    pendingComments.push_back(PendingComment{start, end, line_comment});
    return;
  }
  const char *name = line_comment ? COMMENT_AFTER_LINE : COMMENT_AFTER_BLOCK;
  String text(strmem);
  if (end > start && *start)
    text.setStr(start, int(end - start));
  DataBlock *to = curBlk;
  // lastItem is 1 after a nested block and 0 after a parameter. Behind a block the comment gets a
  // small block of its own; behind a parameter it becomes a string parameter beside it.
  if (lastItem == 1)
    to = curBlk->addNewBlock(name);
  if (to)
    to->addStr(name, text.str());
}

bool DataBlockParser::unexpectedEof()
{
  syntaxError("unexpected EOF");
  return false;
}

// Returns true at the end of the text as well as at a character it does not skip, so callers test
// eof() themselves. False means that an unclosed block comment has been reported. Without
// allow_crlf it stops in front of a line break.
bool DataBlockParser::skipWhiteSlow(bool allow_crlf, bool track_newline, bool allow_comments)
{
  for (;;)
  {
    if (eof())
      return true;
    const char c = *curp;
    if (c == ' ' || c == '\t' || c == 0x1A)
    {
      curp++;
      continue;
    }
    if (c == 0)
    {
      // End of an included text.
      curp++;
      // includeNames also holds the top file, so two entries mean that an include is open and
      // includeLines has the line to go back to.
      if (includeNames.size() >= 2)
      {
        includeNames.pop_back();
        setFileFromStack();
        curLine = includeLines.back();
        includeLines.pop_back();
      }
      continue;
    }
    if (c == '\r' || c == '\n')
    {
      if (!allow_crlf)
        return true;
      // A '\r' without '\n' is passed over like a blank and does not count as a line; "\r\n"
      // counts as one.
      if (c == '\r' && (curp + 1 >= textEnd || curp[1] != '\n'))
      {
        curp++;
        continue;
      }
      curp += c == '\r' ? 2 : 1;
      newLine(curp, track_newline);
      continue;
    }
    if (!allow_comments || c != '/' || curp + 1 >= textEnd || (curp[1] != '/' && curp[1] != '*'))
      return true;
    if (curp[1] == '/')
    {
      const char *start = curp + 2;
      curp = start;
      // The line break is left in place, so the next turn counts it or stops at it as allow_crlf
      // says.
      while (curp < textEnd && *curp != '\r' && *curp != '\n')
        curp++;
      if (DataBlock::parseCommentsAsParams)
        keepComment(start, curp, true);
      continue;
    }
    // Block comments nest.
    const char *start = curp + 2;
    const char *p = start;
    int level = 1;
    if (textEnd - curp < 4)
    {
      syntaxError("unexpected EOF inside comment");
      return false;
    }
    for (;;)
    {
      if (p + 1 >= textEnd)
      {
        syntaxError("unexpected EOF inside comment");
        return false;
      }
      if (p[0] == '*' && p[1] == '/')
      {
        p += 2;
        if (--level == 0)
          break;
        continue;
      }
      if (p[0] == '/' && p[1] == '*')
      {
        p += 2;
        level++;
        continue;
      }
      if (p[0] == '\n')
        newLine(p + 1, false);
      p++;
    }
    curp = p;
    if (DataBlock::parseCommentsAsParams)
      keepComment(start, p - 2, false);
  }
}

namespace
{
// Character classes of the token loops, one table lookup per character.
enum : uint8_t
{
  CH_IDENT = 1,        // may stand in a bare identifier
  CH_QUOTED_STOP = 2,  // ends a run of plain characters inside quotes
  CH_UNQUOTED_STOP = 4 // ends a run of plain characters of a bare value
};

struct CharClasses
{
  uint8_t of[256] = {};
  constexpr CharClasses()
  {
    for (int c = 'a'; c <= 'z'; c++)
      of[c] |= CH_IDENT;
    for (int c = 'A'; c <= 'Z'; c++)
      of[c] |= CH_IDENT;
    for (int c = '0'; c <= '9'; c++)
      of[c] |= CH_IDENT;
    // '~' is in two classes, an identifier character and a stop inside quotes, which is why the
    // bits are OR-ed in.
    for (unsigned char c : {'_', '~', '-', '.'})
      of[c] |= CH_IDENT;
    for (unsigned char c : {'"', '\'', '~', '\r', '\n', '\0'})
      of[c] |= CH_QUOTED_STOP;
    for (unsigned char c : {'\0', '\r', '\n', '}', ';', '/'})
      of[c] |= CH_UNQUOTED_STOP;
  }
};
constexpr CharClasses char_classes;

// The cast matters where char is signed: bytes above 0x7F would give a negative index.
inline bool has_class(char c, uint8_t cls) { return (char_classes.of[uint8_t(c)] & cls) != 0; }

// The first character at or after p (before end) of the class, or end.
inline const char *find_class(const char *p, const char *end, uint8_t cls)
{
  while (p < end && !has_class(*p, cls))
    p++;
  return p;
}

// find_class for a stop class of six characters (as listed in CharClasses), 16 bytes at a time while 16 bytes
// remain before end, the rest one by one.
template <char C0, char C1, char C2, char C3, char C4, char C5>
inline const char *find_stop(const char *p, const char *end, uint8_t cls)
{
#if defined(__SSE2__)
  const __m128i c0 = _mm_set1_epi8(C0), c1 = _mm_set1_epi8(C1), c2 = _mm_set1_epi8(C2), c3 = _mm_set1_epi8(C3),
                c4 = _mm_set1_epi8(C4), c5 = _mm_set1_epi8(C5);
  while (end - p >= 16)
  {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c0), _mm_cmpeq_epi8(v, c1)), _mm_cmpeq_epi8(v, c2)),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c3), _mm_cmpeq_epi8(v, c4)), _mm_cmpeq_epi8(v, c5)));
    // The mask has one bit per byte, the lowest for the first. Hits at bytes 3 and 9 give 0x208,
    // whose lowest set bit is 3, the nearest stop.
    if (const int mask = _mm_movemask_epi8(hit))
      return p + __builtin_ctz(unsigned(mask));
    p += 16;
  }
#endif
  return find_class(p, end, cls);
}

inline const char *find_quoted_stop(const char *p, const char *end)
{
  // These characters must match the CH_QUOTED_STOP list in CharClasses: the 16-byte loop uses
  // them, the remaining bytes use the table, and a difference would make the result depend on the
  // position in the text.
  return find_stop<'"', '\'', '~', '\r', '\n', '\0'>(p, end, CH_QUOTED_STOP);
}
inline const char *find_unquoted_stop(const char *p, const char *end)
{
  return find_stop<'\0', '\r', '\n', '}', ';', '/'>(p, end, CH_UNQUOTED_STOP);
}
} // namespace

static bool is_ident_char(char c) { return has_class(c, CH_IDENT); }

// The end of the identifier characters from p. The text ends in a line feed and zero bytes, which are none, so
// the scan stops inside the buffer without a bound.
static const char *scan_ident(const char *p)
{
  while (is_ident_char(*p))
    p++;
  return p;
}

static const char *skip_blanks(const char *p)
{
  while (*p == ' ' || *p == '\t')
    p++;
  return p;
}

// False can mean an error already reported or simply no identifier here, so callers look at failed
// before they report one.
bool DataBlockParser::getIdent(TempString &name)
{
  if (!skipWhite(true, false, true) || eof())
    return false;
  return getIdentHere(name);
}

bool DataBlockParser::getIdentHere(TempString &name)
{
  name.clear();
  // A quoted name is read like a quoted value, so names with blanks and escapes work, as in "my
  // name":i=1.
  if (*curp == '"' || *curp == '\'')
    return getValue(name);
  if (!is_ident_char(*curp))
    return false;
  const char *p = scan_ident(curp + 1);
  name.append(curp, uint32_t(p - curp));
  curp = p;
  return true;
}

// '~' escapes the next character of a quoted text.
static char unescape(char c) { return c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c; }

// Reads a quoted, triple-quoted or bare value from curp and takes a closing ';' with it. A '}' or
// line break after a bare value is left for the caller.
bool DataBlockParser::getValue(TempString &value)
{
  value.clear();
  if (eof())
  {
    syntaxError("unexpected EOF");
    return false;
  }
  const char q = *curp;
  if (q == '"' || q == '\'')
  {
    // An empty string followed by anything but a third quote is not triple: in `"";` the third
    // character is ';', so the value is empty.
    const bool triple = curp + 2 < textEnd && curp[1] == q && curp[2] == q;
    if (triple)
    {
      curp += 3;
      const char *p = curp;
      while (p < textEnd && (*p == ' ' || *p == '\t' || *p == '\r'))
        p++;
      // A line break right behind the opening quotes is not part of the value, nor are the blanks
      // before it. If text follows on the same line, curp has not moved and the blanks are kept.
      if (p < textEnd && *p == '\n')
      {
        curp = p + 1;
        newLine(curp, false);
      }
    }
    else
      curp++;
    for (;;)
    {
      // Plain characters are taken in one run.
      if (const char *run = find_quoted_stop(curp, textEnd); run != curp)
      {
        value.append(curp, uint32_t(run - curp));
        curp = run;
      }
      if (eof())
      {
        syntaxError("unexpected EOF");
        return false;
      }
      const char c = *curp;
      // Inside triple quotes one or two quotes in a row are plain content; the other kind of quote
      // is content in both forms.
      if (c == q && (!triple || (curp + 2 < textEnd && curp[1] == q && curp[2] == q)))
      {
        curp += triple ? 3 : 1;
        break;
      }
      // A zero byte ends an included text, so a quoted value cannot run on into the including
      // file.
      if (c == 0 || (!triple && (c == '\r' || c == '\n')))
      {
        syntaxError("unclosed string");
        return false;
      }
      if (c == '~')
      {
        if (curp + 1 >= textEnd)
        {
          syntaxError("unclosed string");
          return false;
        }
        const char e = curp[1];
        curp += 2;
        // An escaped line feed goes into the value even outside triple quotes, and still has to be
        // counted as a line.
        if (e == '\n')
          newLine(curp, false);
        value.push(unescape(e));
        continue;
      }
      curp++;
      // Dropping '\r' turns the "\r\n" of a triple-quoted text into a plain '\n'.
      if (c == '\r' && triple)
        continue;
      if (c == '\n')
        newLine(curp, false);
      value.push(c);
    }
    if (triple)
    {
      // The line feed before the closing quotes is dropped too, so quotes on lines of their own
      // around "ab" give just "ab".
      if (value.chars() >= 1 && value.last() == '\n')
        value.popBack();
      // Behind triple quotes the ';' may follow on a later line or after a comment; behind single
      // ones it must come on the same line with only blanks between.
      if (!skipWhite(true, false, true))
        return false;
    }
    else if (!skipWhite(false, false, false))
      return false;
    if (!eof() && *curp == ';')
      curp++;
    return true;
  }

  for (;;)
  {
    if (const char *run = find_unquoted_stop(curp, textEnd); run != curp)
    {
      value.append(curp, uint32_t(run - curp));
      curp = run;
    }
    if (eof())
    {
      syntaxError("unexpected EOF");
      return false;
    }
    const char c = *curp;
    if (c == 0 || c == '\r' || c == '\n' || c == '}')
      break;
    if (c == ';')
    {
      curp++;
      break;
    }
    // A single '/' is content, so a bare path such as a/b stays whole; "//" ends the value.
    if (c == '/' && curp + 1 < textEnd && curp[1] == '/')
      break;
    if (c == '/' && curp + 1 < textEnd && curp[1] == '*')
    {
      const char *open = curp;
      const int openLine = curLine;
      const char *openLineStart = curLineStart;
      const char *p = curp + 2;
      bool multiLine = false;
      for (;;)
      {
        if (p + 1 >= textEnd)
        {
          syntaxError("unexpected EOF");
          return false;
        }
        if (*p == 0)
        {
          syntaxError("unclosed string");
          return false;
        }
        if (p[0] == '*' && p[1] == '/')
          break;
        if (*p == '\n')
        {
          multiLine = true;
          newLine(p + 1, false);
        }
        p++;
      }
      curp = p + 2;
      if (!multiLine && !eof() && *curp != '\r' && *curp != '\n')
        continue;
      if (DataBlock::parseCommentsAsParams)
      {
        // skipWhite reads the comment again and keeps it.
        curp = open;
        // The line count goes back with curp, since the second reading counts the comment's lines
        // again.
        curLine = openLine;
        curLineStart = openLineStart;
      }
      break;
    }
    value.push(c);
    curp++;
  }
  // Blanks between the value and its ending are not part of it: `5 ;` gives "5".
  while (value.chars() && (value.last() == ' ' || value.last() == '\t'))
    value.popBack();
  return true;
}

// Returns 0 for an unknown suffix, which callers treat as no type. "ip3" gives an integer point of
// three, "i64" a 64-bit integer.
static inline int type_from_suffix(const char *s, uint32_t n)
{
  switch (n)
  {
    case 1:
      switch (s[0])
      {
        case 't': return DataBlock::TYPE_STRING;
        case 'i': return DataBlock::TYPE_INT;
        case 'r': return DataBlock::TYPE_REAL;
        case 'b': return DataBlock::TYPE_BOOL;
        case 'c': return DataBlock::TYPE_E3DCOLOR;
        case 'm': return DataBlock::TYPE_MATRIX;
      }
      return 0;
    case 2:
      if (s[0] != 'p')
        return 0;
      return s[1] == '2' ? DataBlock::TYPE_POINT2 : s[1] == '3' ? DataBlock::TYPE_POINT3
             : s[1] == '4'                        ? DataBlock::TYPE_POINT4
                                                  : 0;
    case 3:
      if (s[0] != 'i')
        return 0;
      if (s[1] == 'p')
        return s[2] == '2' ? DataBlock::TYPE_IPOINT2 : s[2] == '3' ? DataBlock::TYPE_IPOINT3
               : s[2] == '4'                        ? DataBlock::TYPE_IPOINT4
                                                    : 0;
      return s[1] == '6' && s[2] == '4' ? DataBlock::TYPE_INT64 : 0;
  }
  return 0;
}

// Stores the id of a name for this tree so that its next use can skip the lookup. Names that share
// a slot replace one another, and longer ones than a slot holds are not kept. The text has no
// closing zero, so its length is stored.
void DataBlockParser::rememberNameId(const DataBlock &blk, const TempString &tok, int id)
{
  if (!blk.shared || id < 0 || tok.chars() > NAME_SLOT_CHARS)
    return;
  NameSlot &s = nameSlots[nameSlotOf(tok)];
  s.tree = blk.shared;
  s.id = id;
  s.len = tok.chars();
  memcpy(s.text, tok.str(), s.len);
}

// Slots are tied to a tree by the address of its shared state. They must be cleared when a
// temporary tree goes away, or a later tree at the same address would get its ids.
void DataBlockParser::forgetNameIds()
{
  for (NameSlot &s : nameSlots)
    s.tree = nullptr;
}

bool DataBlockParser::addValue(DataBlock &blk, const char *name, int type, const TempString &value,
  const TempString *tok)
{
  // -2 stands for a name that is not in the cache. The id is then read back from the added
  // parameter and remembered.
  const int known = tok ? cachedNameId(blk, *tok) : -2;
  const int at = blk.addParamNamed(name, known, type, value.str(), value.str() + value.len(), curLine, fileName, -1);
  if (at >= 0)
  {
    if (tok && known == -2)
      rememberNameId(blk, *tok, blk.getParamNameId(uint32_t(at)));
    return true;
  }
  // A value that does not fit its type is skipped with a warning in robust mode, and the parse
  // goes on; otherwise it is an error that stops the parse.
  const bool robustLoad = blk.shared && (blk.shared->flags & dblk::TREE_ROBUST_LOAD);
  logmessage(robustLoad ? LOGLEVEL_WARN : LOGLEVEL_ERR, "DataBlockParser: invalid value '%s' at line %d of file '%s'",
    value.str(), curLine, fileName);
  if (robustLoad)
    return true;
  failed = true;
  return false;
}

// Returns 1 when it took the statement, 0 with nothing consumed when the shape does not fit, and
// -1 when addValue stopped the parse. `speed:r=4.5;` gives the name speed, the suffix r and the
// value 4.5.
int DataBlockParser::parsePlainParam(DataBlock &blk, TempString &name)
{
  // What the statement readers would take, found before anything is consumed: a bare name, ':' and a type
  // suffix with nothing between them, blanks, '=', blanks, then a value that begins on this line and stops
  // without an escape, a comment or the end of the text. Anything else is left to them.
  const char *ne = scan_ident(curp);
  // '@' and quotes are no identifier characters, so directives and quoted names leave here and
  // reach the statement readers.
  if (ne == curp || *ne != ':')
    return 0;
  const char *ts = ne + 1, *te = scan_ident(ts);
  const int type = type_from_suffix(ts, uint32_t(te - ts));
  if (!type)
    return 0;
  const char *eq = skip_blanks(te);
  if (*eq != '=')
    return 0;
  const char *vs = skip_blanks(eq + 1), *ve, *next;
  // The end of the text is a zero byte, so q == 0 also stands for it.
  const char q = *vs;
  if (q == 0 || q == 0x1A || q == '/' || q == '\r' || q == '\n')
    return 0;
  if (q == '"' || q == '\'')
  {
    // The two zero bytes behind the text keep vs[2] inside the buffer.
    if (vs[1] == q && vs[2] == q)
      return 0;
    vs++;
    ve = find_quoted_stop(vs, textEnd);
    // Another stop before the closing quote, such as an escape or a line break, is left to
    // getValue. Even the apostrophe in "it's" goes that way.
    if (*ve != q)
      return 0;
    next = skip_blanks(ve + 1);
    // The blank skip after a quoted value also takes 0x1A and the end of an included text before its ';'.
    if (*next == 0 || *next == 0x1A)
      return 0;
    next += *next == ';';
  }
  else
  {
    ve = find_unquoted_stop(vs, textEnd);
    // A '/' may be content or the start of a comment; getValue tells them apart.
    if (*ve == '/' || ve >= textEnd)
      return 0;
    next = ve + (*ve == ';');
    while (ve > vs && (ve[-1] == ' ' || ve[-1] == '\t'))
      ve--;
  }
  name.clear();
  name.append(curp, uint32_t(ne - curp));
  plainValue.clear();
  plainValue.append(vs, uint32_t(ve - vs));
  curp = next;
  if (!addValue(blk, name.str(), type, plainValue, &name))
    return -1;
  wasNewline = false;
  lastItem = 0;
  return 1;
}

// Reads statements up to the block's '}' or, for the top block, the end of the text. For a nested
// block the '{' has already been consumed.
bool DataBlockParser::parse(DataBlock &blk, bool is_top)
{
  curBlk = &blk;
  TempString name;
  for (;;)
  {
    if (!skipWhite(true, DataBlock::parseCommentsAsParams, true))
      return false;
    if (eof())
    {
      if (is_top)
        return true;
      syntaxError("unexpected EOF");
      return false;
    }
    if (*curp == '}')
    {
      if (is_top)
      {
        syntaxError("unexpected '}' in top block");
        return false;
      }
      curp++;
      // Comments still waiting at the '}' belong to the block that ends here.
      if (DataBlock::parseCommentsAsParams)
        flushPendingComments(blk, false);
      return true;
    }
    // Comments kept as params go with the statement readers, which place them.
    if (!DataBlock::parseCommentsAsParams)
    {
      if (const int plain = parsePlainParam(blk, name))
      {
        if (plain < 0)
          return false;
        continue;
      }
    }
    const char *stmtStart = curp;
    if (!getIdentHere(name))
    {
      if (!failed)
        syntaxError("expected identifier");
      return false;
    }
    if (!skipWhiteToMore(true))
      return false;
    // The name "@null" stands for no name: the item is added with a null name and is not taken for
    // a directive despite its '@'.
    const bool nameless = name.str()[0] == '@' && strcmp(name.str(), "@null") == 0;
    bool ok;
    if (*curp == '{')
      ok = parseBlock(blk, name, nameless);
    else if (*curp == ':')
      ok = parseTypedParam(blk, name, nameless);
    else if (*curp == '=' && DataBlock::allowSimpleString)
      ok = parseSimpleString(blk, name, nameless);
    else if (dd_stricmp(name.str(), "include") == 0)
      ok = parseInclude(blk, stmtStart);
    else
    {
      syntaxError("syntax error");
      ok = false;
    }
    if (!ok)
      return false;
    curBlk = &blk;
  }
}

bool DataBlockParser::parseBlock(DataBlock &blk, const TempString &name, bool nameless)
{
  curp++;
  if (DataBlock::parseCommentsAsParams)
  {
    wasNewline = false;
    lastItem = -1;
    flushPendingComments(blk, false);
  }
  // A name with '@' is a directive and not a block to add, unless parseOverridesNotApply asks for
  // it to be kept as an ordinary block.
  if (!nameless && name.str()[0] == '@' && !DataBlock::parseOverridesNotApply)
    return parseBlockDirective(blk, name);
  if (blk.blockCount() >= int(DataBlock::maxBlocksCount))
  {
    syntaxError("blocks count exceeds maximum value");
    return false;
  }
  const int known = nameless ? -2 : cachedNameId(blk, name);
  DataBlock *nb = blk.addNewBlockNamed(nameless ? nullptr : name.str(), known);
  if (!nb)
  {
    failed = true;
    return false;
  }
  if (!nameless && known == -2)
    rememberNameId(blk, name, nb->getBlockNameId());
  return parseBody(blk, *nb);
}

bool DataBlockParser::parseBody(DataBlock &blk, DataBlock &into)
{
  // parse and parseBody call each other once per level, so this limit is what bounds the call
  // stack for deeply nested text.
  if (depth >= dblk::MAX_NESTING_DEPTH)
  {
    syntaxError("blocks nested too deep");
    return false;
  }
  depth++;
  const bool ok = parse(into, false);
  depth--;
  if (!ok)
    return false;
  lastItem = 1;
  curBlk = &blk;
  return true;
}

// Parses a body whose content is not wanted. It has to be read in full to find its '}', and errors
// in it still count. The temporary tree takes over the robust flag and the source name, so bad
// values are handled as they would be in the real tree.
bool DataBlockParser::dropBody(DataBlock &blk)
{
  DataBlock temp;
  temp.shared->flags = (temp.shared->flags & ~dblk::TREE_ROBUST_LOAD) |
                       (blk.shared ? blk.shared->flags & dblk::TREE_ROBUST_LOAD : 0);
  if (blk.shared)
    temp.shared->setSrcFile(blk.shared->srcFile);
  const bool ok = parseBody(blk, temp);
  forgetNameIds();
  return ok;
}

// Reads the rest of `name:type = value` or `name:type[] = [...]` from the ':' on. An array is
// stored as repeated parameters: `v:i[]=[1; 2;]` adds v twice, with 1 and 2.
bool DataBlockParser::parseTypedParam(DataBlock &blk, const TempString &name, bool nameless)
{
  curp++;
  if (DataBlock::parseCommentsAsParams)
    flushPendingComments(blk, true);
  // A bare type suffix is matched where it stands; a quoted one goes through getIdent.
  int type;
  if (!skipWhite(true, false, true))
    return typeIdentMissing();
  if (!eof() && is_ident_char(*curp))
  {
    const char *p = scan_ident(curp + 1);
    type = type_from_suffix(curp, uint32_t(p - curp));
    curp = p;
  }
  else
  {
    TempString typeName;
    if (!getIdent(typeName))
      return typeIdentMissing();
    type = type_from_suffix(typeName.str(), typeName.chars());
  }
  if (!type)
  {
    syntaxError("unknown type");
    return false;
  }
  if (!skipWhiteToMore(true))
    return false;
  bool array = false;
  if (curp + 1 < textEnd && curp[0] == '[' && curp[1] == ']')
  {
    curp += 2;
    array = true;
    if (!skipWhiteToMore(true))
      return false;
  }
  if (*curp != '=')
  {
    syntaxError("expected '='");
    return false;
  }
  curp++;
  if (!skipToValueAfterEquals())
    return false;
  const bool directive = !nameless && name.str()[0] == '@' && !DataBlock::parseOverridesNotApply;
  const char *pname = nameless ? nullptr : name.str();
  TempString value;
  if (!array)
  {
    if (!getValue(value))
      return false;
    const bool ok =
      directive ? paramDirective(blk, name, type, value) : addValue(blk, pname, type, value, nameless ? nullptr : &name);
    if (!ok)
      return false;
  }
  else
  {
    if (directive)
    {
      syntaxError("wrong identifier");
      return false;
    }
    if (!skipWhite(false, false, true))
      return false;
    if (eof() || *curp != '[')
    {
      syntaxError("expected '['");
      return false;
    }
    curp++;
    for (;;)
    {
      if (!skipWhiteToMore(true))
        return false;
      if (*curp == ']')
      {
        curp++;
        break;
      }
      const char *before = curp;
      // ']' does not end a bare value, so the last element needs a ';' or a line break before the
      // bracket.
      if (!getValue(value))
        return false;
      if (curp == before)
      {
        // A '}' cannot stand in an array: nothing would consume it.
        syntaxError("expected ']'");
        return false;
      }
      if (!addValue(blk, pname, type, value, nameless ? nullptr : &name))
        return false;
    }
  }
  wasNewline = false;
  lastItem = 0;
  return true;
}

bool DataBlockParser::typeIdentMissing()
{
  if (!failed)
    syntaxError("expected type identifier");
  return false;
}

bool DataBlockParser::unexpectedLineEnd()
{
  syntaxError("unexpected CR/LF");
  return false;
}

// Without a type the value is stored as a string: `speed = 5` keeps the text "5", not a number.
bool DataBlockParser::parseSimpleString(DataBlock &blk, const TempString &name, bool nameless)
{
  if (DataBlock::parseCommentsAsParams)
    flushPendingComments(blk, true);
  curp++;
  if (!skipToValueAfterEquals())
    return false;
  TempString value;
  if (!getValue(value))
    return false;
  const bool directive = !nameless && name.str()[0] == '@' && !DataBlock::parseOverridesNotApply;
  const bool ok = directive ? simpleStringDirective(blk, name, value)
                            : addValue(blk, nameless ? nullptr : name.str(), DataBlock::TYPE_STRING, value, nameless ? nullptr : &name);
  if (!ok)
    return false;
  wasNewline = false;
  lastItem = 0;
  return true;
}

bool parse_from_text(DataBlock &blk, tmv::Vector<char> &text, const char *fname, bool robust,
  DataBlock::IFileNotify *fnotify)
{
  // The text is cut at its first zero byte, which the parser would otherwise take for the end of
  // an included text.
  if (const char *z = text.size() ? static_cast<const char *>(memchr(text.data(), 0, text.size())) : nullptr)
    text.resize(uint32_t(z - text.data()));
  // The line feed ends a bare value on the last line; without it `a:i=5` at the end of the text
  // would be an unexpected EOF.
  text.push_back('\n');
  text.push_back(0);
  text.push_back(0);
  char *d = text.data();
  // The byte order mark is overwritten with blanks, which the parser skips, so the text need not
  // be moved.
  if (text.size() >= 3 && uint8_t(d[0]) == 0xEF && uint8_t(d[1]) == 0xBB && uint8_t(d[2]) == 0xBF)
    d[0] = d[1] = d[2] = ' ';
  DataBlockParser parser(text, fname, robust, fnotify);
  return parser.parse(blk, true);
}
