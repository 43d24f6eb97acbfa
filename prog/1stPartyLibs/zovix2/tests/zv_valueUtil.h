// A compact, kind-tagged text of a value tree for comparisons in the value tests:
// null, i5, f1.5, b1, s"text" (bytes below 0x20 as \xNN), [a,b], {key:value,...}.
#pragma once
#include "zv_testUtil.h"
#include <zovix2/zv_parserVal.h>
#include <stdio.h>
#include <charconv>

inline zv::string describe(const ZvParserVal &v)
{
  char buf[64];
  if (v.isNull())
    return "null";
  if (v.isBool())
    return v.b() ? "b1" : "b0";
  if (v.isInt())
  {
    snprintf(buf, sizeof(buf), "i%lld", (long long)v.i());
    return buf;
  }
  if (v.isFloat())
  {
    // "%g" in the "C" locale, so that a test may run in any locale.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), (double)v.f(), std::chars_format::general, 6);
    return "f" + zv::string(buf, r.ptr);
  }
  if (v.isString())
  {
    zv::string out = "s\"";
    for (char c : v.t())
      if ((unsigned char)c < 0x20)
      {
        snprintf(buf, sizeof(buf), "\\x%02X", (unsigned char)c);
        out += buf;
      }
      else
        out += c;
    return out + "\"";
  }
  zv::string out;
  if (v.isArray())
  {
    out = "[";
    for (const ZvParserVal &e : v.a())
      out += (out.size() > 1 ? "," : "") + describe(e);
    return out + "]";
  }
  out = "{";
  for (const auto &m : v.d())
    out += (out.size() > 1 ? "," : "") + m.first + ":" + describe(m.second);
  return out + "}";
}

// The captured log without the separate line ends the SDK log sends.
inline zv::vector<zv::string> log_lines()
{
  zv::vector<zv::string> out;
  for (const zv::string &p : LogCapture::pieces())
    if (p != "\n")
      out.push_back(p);
  return out;
}

// A chain of arrays nested depth levels deep around an integer, built without recursion.
inline ZvParserVal deep_array(int depth)
{
  ZvParserVal v;
  v.assign(7);
  for (int k = 0; k < depth; ++k)
  {
    ZvParserVal::ArrayPtr a = std::make_shared<ZvParserVal::Array>();
    a->push_back(std::move(v));
    v.assign(a);
  }
  return v;
}
