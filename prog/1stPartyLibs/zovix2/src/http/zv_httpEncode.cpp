// Query and form text, and the case-insensitive handling of request header names.
#include <zovix2/zv_http.h>
#include "http/zv_percent.h"
#include <ctype.h>
#include <stdio.h>

namespace
{
// Names of different length never match. The cast to unsigned char matters because tolower is
// undefined for negative char values.
bool same_name(const zv::string &a, const zv::string &b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
      return false;
  return true;
}
} // namespace

// Dots are encoded too: "a.b c" becomes "a%2eb+c".
zv::bytes ZvHttp::HttpReq::urlEncode(const zv::string &value) const
{
  zv::bytes out;
  zv::percent_encode(value.data(), value.size(), false, out);
  return out;
}

zv::bytes ZvHttp::HttpReq::combineUri() const
{
  zv::bytes out;
  // Only the values are encoded, names go in as they stand: a="1 2" and b="x" give "a=1+2&b=x".
  for (const auto &p : params)
  {
    if (!out.empty())
      out.push_back('&');
    out.insert(out.end(), p.first.begin(), p.first.end());
    out.push_back('=');
    const zv::bytes v = urlEncode(p.second);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

bool ZvHttp::HttpReq::headerPresented(const zv::string &name) const
{
  for (const auto &h : headers)
    if (same_name(h.first, name))
      return true;
  return false;
}

void ZvHttp::HttpReq::removeHeader(const zv::string &name)
{
  // Runs to the end, since spellings that differ only in case can be separate entries.
  for (auto it = headers.begin(); it != headers.end();)
    it = same_name(it->first, name) ? headers.erase(it) : std::next(it);
}

void ZvHttp::addArrayToUri(zv::string_map &params, const zv::string &name, const zv::string_set &values)
{
  // Numbers follow the set's order: name "id" with "a" and "b" gives "id[0]"="a" and "id[1]"="b".
  // An existing entry of that name is overwritten.
  unsigned i = 0;
  for (const zv::string &v : values)
  {
    char index[24];
    snprintf(index, sizeof(index), "[%u]", i++);
    params[name + index] = v;
  }
}
