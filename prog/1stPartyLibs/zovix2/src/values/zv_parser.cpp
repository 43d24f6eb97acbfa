/*
 * Feeds text from memory or from a file to the format's doDecode, which fills root, and can print
 * a decoded tree to the debug log. Both decode overloads meet in decodeBytes, which refuses empty
 * input and sets up the scopes that decoding runs in.
 */
#include "zv_textShare.h"
#include "zv_valuePool.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_parserVal.h>
#include <stdint.h>

bool ZvParser::decode(const zv::string &text) { return decodeBytes(text.data(), text.size()); }

bool ZvParser::decode(const ZvPath &path)
{
  Bytes data;
  if (!ZvFs::loadFile(path, data))
    return false;
  return decodeBytes(data.data(), data.size());
}

bool ZvParser::decodeBytes(const char *data, size_t length)
{
  if (!length)
    return false;
  // The readers count the remaining bytes in an unsigned int, so a longer input would be cut by
  // the cast below.
  if (length > UINT32_MAX)
  {
    ZvDebug::out("Document of %zu bytes is too large to decode", length);
    return false;
  }
  const char *cursor = data;
  unsigned int remaining = (unsigned int)length;
  // Both scopes must stay alive until doDecode returns.
  zv_read::TextShareScope share;
  zv_pool::LargeTreeScope large(length);
  return doDecode(cursor, remaining, root);
}

void ZvParser::debugVal(const ZvParserVal &value, int depth) const
{
  // A null prints nothing, so a null member shows only its key.
  if (value.isNull())
    return;
  zv::string indent(depth * 2, ' ');
  if (depth > ZvParserVal::MAX_DEPTH)
  {
    ZvDebug::out("%s ... (nested deeper than %d levels)", indent.c_str(), ZvParserVal::MAX_DEPTH);
    return;
  }
  if (value.isBool())
    ZvDebug::out("%s [b] %i", indent.c_str(), value.b() ? 1 : 0);
  else if (value.isInt())
    ZvDebug::out("%s [i] %lld", indent.c_str(), (long long)value.i());
  else if (value.isFloat())
    ZvDebug::out("%s [f] %g", indent.c_str(), (double)value.f());
  else if (value.isString())
    ZvDebug::out("%s [s] %s", indent.c_str(), value.s().c_str());
  else if (value.isDict())
  {
    ZvDebug::out("%s{", indent.c_str());
    // Two more spaces than the brace, which is also the indent of the member's value at depth + 1.
    zv::string keyIndent(depth * 2 + 2, ' ');
    for (const auto &member : value.d())
    {
      ZvDebug::out("%s%s:", keyIndent.c_str(), member.first.c_str());
      debugVal(member.second, depth + 1);
    }
    ZvDebug::out("%s}", indent.c_str());
  }
  else if (value.isArray())
  {
    ZvDebug::out("%s[", indent.c_str());
    for (const ZvParserVal &element : value.a())
      debugVal(element, depth + 1);
    ZvDebug::out("%s]", indent.c_str());
  }
}
