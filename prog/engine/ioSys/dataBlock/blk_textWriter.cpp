// The BLK text writer behind the indented, compact and preview forms. The tree is walked with an explicit
// stack of open blocks, so a tree of any depth is written without deep recursion.
#include "blk_shared.h"
#include "blk_textWriter.h"
#include <debug/tmv_fatal.h>
#include <memory/tmv_framemem.h>
#include <stdio.h>
#include <string.h>
#include <charconv>

using Param = DataBlock::Param;

namespace
{
bool is_identifier(const char *s)
{
  if (!*s)
    return false;
  for (; *s; s++)
  {
    const char c = *s;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '~' ||
          c == '.' || c == '-'))
      return false;
  }
  return true;
}

void write_name(BufferedWriter &cb, const char *name)
{
  if (!name)
    cb.write("\"@null\"", 7);
  else if (is_identifier(name))
    writeString(cb, name);
  else
    writeStringValue(cb, name);
}

void write_floats(BufferedWriter &cb, const char *data, int n)
{
  for (int i = 0; i < n; i++)
  {
    float f;
    memcpy(&f, data + i * sizeof(float), sizeof(f));
    // "%g" in the "C" locale: a dot whatever locale the process has.
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), double(f), std::chars_format::general, 6);
    if (i)
      cb.write(", ", 2);
    cb.write(buf, int(r.ptr - buf));
  }
}

void write_ints(BufferedWriter &cb, const char *data, int n)
{
  for (int i = 0; i < n; i++)
  {
    int v;
    memcpy(&v, data + i * sizeof(int), sizeof(v));
    if (i)
      cb.write(", ", 2);
    writeInt(cb, v);
  }
}

bool is_comment_name(const char *name) { return name && name[0] == '@' && name[1] == '\x0C'; }
bool is_comment_param(const DataBlock &b, const Param &p)
{
  return p.type == DataBlock::TYPE_STRING && is_comment_name(b.getName(int(p.nameId)));
}
bool is_trailing_comment(const DataBlock &b, const Param &p)
{
  if (!is_comment_param(b, p))
    return false;
  const uint8_t kind = uint8_t(b.getName(int(p.nameId))[2]);
  return kind == 0x11 || kind == 0x12;
}
bool is_include_param(const DataBlock &b, const Param &p)
{
  const char *name = b.getName(int(p.nameId));
  return p.type == DataBlock::TYPE_STRING && name && strcmp(name, "@include") == 0;
}
// A block that the compact layout writes on one line: exactly one param, no children, and that param is no kept
// comment (a comment cannot share its line with the closing brace).
bool is_one_line_block(const DataBlock &b)
{
  return b.paramCount() == 1 && b.blockCount() == 0 && !is_comment_param(b, b.getParamsPtr()[0]);
}

struct TextWriter
{
  BufferedWriter &cb;
  const bool limited;
  int *lines;
  const bool comments = DataBlock::parseCommentsAsParams;
  const bool oneParamLines = DataBlock::writeOneParamBlockCompact;

  // LF, or CR LF in the indented plain form; false once the preview's line budget is used up.
  bool lineEnd(int level, bool force_lf = false)
  {
    if (!limited && level >= 0 && !force_lf)
      cb.write("\r\n", 2);
    else
      cb.write("\n", 1);
    return !limited || !lines || --*lines != 0;
  }
  void indent(int level) { writeIndent(cb, level * 2); }

  // "//" text or "/*" text "*/"; false (nothing written) for a kind the text form has no comment for.
  bool writeComment(uint8_t kind, const char *text)
  {
    if (kind == 0x01 || kind == 0x11)
    {
      cb.write("//", 2);
      writeString(cb, text);
      return true;
    }
    if (kind == 0x02 || kind == 0x12)
    {
      cb.write("/*", 2);
      writeString(cb, text);
      cb.write("*/", 2);
      return true;
    }
    return false;
  }

  // One regular param or include statement, without its line end.
  void writeParam(const DataBlock &b, const Param &p)
  {
    const char *name = b.getName(int(p.nameId));
    const char *d = b.getParamData(p);
    if (is_include_param(b, p))
    {
      cb.write("include ", 8);
      writeStringValue(cb, d);
      return;
    }
    write_name(cb, name);
    cb.write(":", 1);
    writeString(cb, DataBlock::typeShortName(p.type));
    cb.write("=", 1);
    switch (p.type)
    {
      case DataBlock::TYPE_STRING: writeStringValue(cb, d); break;
      case DataBlock::TYPE_INT: write_ints(cb, d, 1); break;
      case DataBlock::TYPE_REAL: write_floats(cb, d, 1); break;
      case DataBlock::TYPE_POINT2: write_floats(cb, d, 2); break;
      case DataBlock::TYPE_POINT3: write_floats(cb, d, 3); break;
      case DataBlock::TYPE_POINT4: write_floats(cb, d, 4); break;
      case DataBlock::TYPE_IPOINT2: write_ints(cb, d, 2); break;
      case DataBlock::TYPE_IPOINT3: write_ints(cb, d, 3); break;
      case DataBlock::TYPE_IPOINT4: write_ints(cb, d, 4); break;
      case DataBlock::TYPE_BOOL:
        if (*d)
          cb.write("yes", 3);
        else
          cb.write("no", 2);
        break;
      case DataBlock::TYPE_E3DCOLOR:
      {
        uint32_t c;
        memcpy(&c, d, sizeof(c));
        writeIPoint4(cb, int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF), int(c >> 24));
        break;
      }
      case DataBlock::TYPE_MATRIX:
        cb.write("[", 1);
        for (int row = 0; row < 4; row++)
        {
          cb.write(row ? " [" : "[", row ? 2 : 1);
          write_floats(cb, d + row * 3 * sizeof(float), 3);
          cb.write("]", 1);
        }
        cb.write("]", 1);
        break;
      case DataBlock::TYPE_INT64:
      {
        int64_t v;
        memcpy(&v, d, sizeof(v));
        writeInt(cb, (long long)v);
        break;
      }
      default:
      {
        const char *target = cb.target().getTargetName();
        if (tmv_assert_failed(false, __FILE__, __LINE__, "writeText", "0", "%u[%s]:%u=%u (%s)", unsigned(p.nameId),
              name ? name : "", unsigned(p.type), unsigned(p.v), target ? target : "<null>"))
          __builtin_trap();
        break;
      }
    }
  }

  // The params of a block at `level` and the empty line that separates them from its children.
  bool writeParams(const DataBlock &b, int level)
  {
    const Param *ps = b.getParamsPtr();
    const uint32_t n = uint32_t(b.paramCount());
    uint32_t skipped = 0;
    bool same_line = false;
    for (uint32_t i = 0; i < n; i++)
    {
      const Param &p = ps[i];
      if (is_comment_param(b, p))
      {
        if (!comments)
        {
          skipped++;
          continue;
        }
        const uint8_t kind = uint8_t(b.getName(int(p.nameId))[2]);
        if (kind != 0x01 && kind != 0x11 && kind != 0x02 && kind != 0x12)
          continue;
        if (!same_line)
          indent(level);
        same_line = false;
        writeComment(kind, b.getParamData(p));
        if (!lineEnd(level))
          return false;
        continue;
      }
      indent(level);
      writeParam(b, p);
      if (comments && !is_include_param(b, p) && i + 1 < n && is_trailing_comment(b, ps[i + 1]))
      {
        cb.write(" ", 1);
        same_line = true;
      }
      else if (!lineEnd(level))
        return false;
    }
    if (level >= 0 && b.blockCount() && n > skipped)
      return lineEnd(level);
    return true;
  }

  // A kept comment block: its text is its first param when that is a string.
  bool writeCommentBlock(const DataBlock &c, int level)
  {
    if (!comments)
      return true;
    const char *text = nullptr;
    if (c.paramCount() && c.getParamsPtr()[0].type == DataBlock::TYPE_STRING)
      text = c.getParamData(c.getParamsPtr()[0]);
    const uint8_t kind = uint8_t(c.getBlockName()[2]);
    if (kind != 0x01 && kind != 0x11 && kind != 0x02 && kind != 0x12)
      return true;
    indent(level);
    writeComment(kind, text);
    return lineEnd(level);
  }

  struct Open
  {
    const DataBlock *b;
    int level;
    int depth;
    uint32_t next;
  };

  bool run(const DataBlock &root, int level, int depth)
  {
    if (level < 0 && is_one_line_block(root))
    {
      writeParam(root, root.getParamsPtr()[0]);
      cb.write(";", 1);
      return true;
    }
    if (!writeParams(root, level))
      return false;
    tmv::Vector<Open> open(framemem_ptr());
    open.push_back(Open{&root, level, depth, 0});
    while (!open.empty())
    {
      Open &f = open.back();
      if (f.next >= uint32_t(f.b->blockCount()))
      {
        open.pop_back();
        if (open.empty())
          break;
        // The closing brace of the child just finished, in its parent's indentation.
        const Open &parent = open.back();
        indent(parent.level);
        cb.write("}", 1);
        if (!lineEnd(parent.level))
          return false;
        if (parent.level >= 0 && parent.next < uint32_t(parent.b->blockCount()) && !lineEnd(parent.level))
          return false;
        continue;
      }
      const DataBlock &c = *f.b->getBlock(f.next++);
      const int L = f.level, depth_left = f.depth;
      const char *name = c.getBlockName();
      if (is_comment_name(name))
      {
        if (!writeCommentBlock(c, L))
          return false;
        continue;
      }
      if (!c.paramCount() && !c.blockCount())
      {
        indent(L);
        write_name(cb, name);
        cb.write("{}", 2);
        if (!lineEnd(L))
          return false;
        continue;
      }
      if (limited && depth_left == 1)
      {
        indent(L);
        write_name(cb, name);
        cb.write("{ ... }", 7);
        if (!lineEnd(L, true))
          return false;
        continue;
      }
      if (is_one_line_block(c) && (L < 0 || oneParamLines))
      {
        indent(L);
        write_name(cb, name);
        cb.write(L < 0 ? "{" : "{ ", L < 0 ? 1 : 2);
        writeParam(c, c.getParamsPtr()[0]);
        cb.write(L > 0 ? "; }" : ";}", L > 0 ? 3 : 2);
        if (!lineEnd(L, true))
          return false;
        continue;
      }
      indent(L);
      write_name(cb, name);
      cb.write("{", 1);
      if (!lineEnd(L))
        return false;
      const int child_level = L < 0 ? L : L + 1;
      if (!writeParams(c, child_level))
        return false;
      open.push_back(Open{&c, child_level, depth_left - 1, 0});
    }
    return true;
  }
};
} // namespace

template <bool limited>
bool DataBlock::writeText(BufferedWriter &cb, int level, int *max_lines, int max_depth) const
{
  TextWriter w{cb, limited, max_lines};
  return w.run(*this, level, max_depth);
}

template bool DataBlock::writeText<false>(BufferedWriter &, int, int *, int) const;
template bool DataBlock::writeText<true>(BufferedWriter &, int, int *, int) const;
