/*
 * Writes a value tree as bencode by recursion, appending to one string that the caller owns. A
 * failure at any depth ends the whole walk, and the string keeps what was appended before it.
 * Saving to a path builds the full text first, so a tree that cannot be encoded never reaches the
 * file.
 */
#include "zv_valueTree.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <stdio.h>

namespace
{
void append_bytes(zv::string &out, const char *data, size_t length)
{
  // The length counts bytes: "info" becomes 4:info.
  char buf[32];
  out.append(buf, snprintf(buf, sizeof(buf), "%zu:", length));
  out.append(data, length);
}
} // namespace

bool ZvBencoder::save(zv::string &out) const { return saveVal(out, root, 0); }

bool ZvBencoder::save(const ZvPath &path) const
{
  zv::string text;
  if (!saveVal(text, root, 0))
    return false;
  return ZvFs::saveFile(path, text);
}

bool ZvBencoder::bencode(const ZvParserVal &value, zv::string &out) { return saveVal(out, value, 0); }

bool ZvBencoder::saveVal(zv::string &out, const ZvParserVal &value, int depth)
{
  if (value.isBool())
  {
    // Bencode has no booleans, so they are written as integers and read back as 1 or 0.
    out.append(value.b() ? "i1e" : "i0e");
    return true;
  }
  if (value.isInt())
  {
    char buf[32];
    out.append(buf, snprintf(buf, sizeof(buf), "i%llde", (long long)value.i()));
    return true;
  }
  if (value.isString())
  {
    const std::pair<const char *, size_t> text = ZvValueTree::bytes(value);
    append_bytes(out, text.first, text.second);
    return true;
  }
  // The root has depth 0, so MAX_DEPTH nested containers pass and one more fails; scalars inside
  // the deepest one are still written.
  if ((value.isArray() || value.isDict()) && depth >= ZvParserVal::MAX_DEPTH)
  {
    ZvDebug::out("Value nested deeper than %d levels for bencode", ZvParserVal::MAX_DEPTH);
    return false;
  }
  if (value.isArray())
  {
    out.push_back('l');
    for (const ZvParserVal &element : value.a())
      if (!saveVal(out, element, depth + 1))
        return false;
    out.push_back('e');
    return true;
  }
  if (value.isDict())
  {
    // Members come in key order, the order bencode requires.
    out.push_back('d');
    for (const auto &member : value.d())
    {
      append_bytes(out, member.first.data(), member.first.size());
      if (!saveVal(out, member.second, depth + 1))
        return false;
    }
    out.push_back('e');
    return true;
  }
  ZvDebug::out("Value type incompatible with bencode");
  return false;
}
