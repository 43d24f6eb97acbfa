/*
 * Prepares header lines, JSON text and URLs for the log by replacing the parts that must not show.
 * JSON is not parsed into a tree: one pass over the characters looks for a quoted string followed
 * by a colon and compares it with a fixed table of names. The helpers for strings and values
 * return the offset behind what they read, and broken text just ends at its size. No state is kept
 * between calls.
 */
#include "http/zv_httpLog.h"
#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace
{
// The view need not end in a zero byte, so the lengths are compared first and strncasecmp is
// bounded.
bool iequal(zv::string_view a, const char *b)
{
  const size_t n = strlen(b);
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Secret
{
  const char *name;
  unsigned divisor; // 0: the whole value is hidden; n: the first n-th of a string value shows
};
// A key must match a whole name, ignoring case: "Token" is hidden, "token2" is not.
const Secret SECRETS[] = {{"token", 0}, {"stoken", 0}, {"short_token", 0}, {"id_token", 0}, {"jwt", 0}, {"gsid", 0},
  {"password", 0}, {"secret", 0}, {"login", 0}, {"Message", 0}, {"tag", 10}};

const Secret *find_secret(zv::string_view key)
{
  for (const Secret &s : SECRETS)
    if (iequal(key, s.name))
      return &s;
  return nullptr;
}

// From an opening quote to just behind its closing quote (or the end of the text).
size_t skip_string(const char *t, size_t n, size_t i)
{
  for (size_t j = i + 1; j < n; j++)
    if (t[j] == '\\')
      j++;
    else if (t[j] == '"')
      return j + 1;
  return n;
}

// One value of any kind starting at i; returns the offset behind it.
size_t skip_value(const char *t, size_t n, size_t i)
{
  if (i >= n)
    return n;
  if (t[i] == '"')
    return skip_string(t, n, i);
  if (t[i] == '{' || t[i] == '[')
  {
    int depth = 0;
    for (size_t j = i; j < n;)
    {
      if (t[j] == '"')
      {
        j = skip_string(t, n, j);
        continue;
      }
      if (t[j] == '{' || t[j] == '[')
        depth++;
      else if ((t[j] == '}' || t[j] == ']') && --depth == 0)
        return j + 1;
      j++;
    }
    return n;
  }
  size_t j = i;
  while (j < n && t[j] != ',' && t[j] != '}' && t[j] != ']' && !is_space(t[j]))
    j++;
  return j;
}
} // namespace

zv::string zv::http_hide_header_value(zv::string_view line)
{
  const size_t colon = line.find(':');
  if (colon == zv::string_view::npos)
    return zv::string(line);
  zv::string_view name = line.substr(0, colon);
  // Blanks before the colon are ignored for the comparison but stay in the output: "Cookie : x"
  // gives "Cookie : <hidden>".
  while (!name.empty() && is_space(name.back()))
    name.remove_suffix(1);
  if (iequal(name, "Authorization") || iequal(name, "Cookie") || iequal(name, "Set-Cookie") ||
      iequal(name, "Proxy-Authorization"))
    return zv::string(line.substr(0, colon)) + ": <hidden>";
  return zv::string(line);
}

// Copies the text and swaps only the values of listed keys: {"jwt":"abc","n":1} becomes
// {"jwt":"<hidden>","n":1}. The value of another key is scanned like the rest, so secrets in
// nested objects are found as well.
zv::string zv::http_hide_json_secrets(const char *t, size_t n)
{
  zv::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n)
  {
    if (t[i] != '"')
    {
      out += t[i++];
      continue;
    }
    const size_t end = skip_string(t, n, i);
    out.append(t + i, end - i);
    size_t j = end;
    while (j < n && is_space(t[j]))
      j++;
    // A string is a key only if a colon follows. The length check keeps the subtraction of the two
    // quotes from wrapping.
    const Secret *secret = (j < n && t[j] == ':' && end - i >= 2) ? find_secret(zv::string_view(t + i + 1, end - i - 2)) : nullptr;
    if (!secret)
    {
      i = end;
      continue;
    }
    j++;
    while (j < n && is_space(t[j]))
      j++;
    out.append(t + end, j - end);
    // A secret object or array is skipped as a whole; if the text is cut off inside it, everything
    // to the end is left out.
    const size_t valueEnd = skip_value(t, n, j);
    if (secret->divisor && j < n && t[j] == '"' && valueEnd - j >= 2)
    {
      // With divisor 10 a string of 25 characters shows 2 and gets 23 stars, and one under 10
      // shows none. Values that are not strings are hidden entirely.
      const size_t len = valueEnd - j - 2, shown = len / secret->divisor;
      out += '"';
      out.append(t + j + 1, shown);
      out.append(len - shown, '*');
      out += '"';
    }
    else
      out += "\"<hidden>\"";
    i = valueEnd;
  }
  return out;
}

bool zv::http_is_json_type(const char *contentType)
{
  // A response without a content type counts as not JSON.
  if (!contentType)
    return false;
  zv::string_view t(contentType);
  t = t.substr(0, t.find(';'));
  while (!t.empty() && is_space(t.front()))
    t.remove_prefix(1);
  while (!t.empty() && is_space(t.back()))
    t.remove_suffix(1);
  return iequal(t, "application/json");
}

zv::string zv::http_hidden_url(const zv::string &url)
{
  zv::string out = url;
  const size_t scheme = out.find("://");
  const size_t hostStart = scheme == zv::string::npos ? 0 : scheme + 3;
  const size_t hostEnd = out.find('/', hostStart);
  // The search runs backwards from the first slash behind the host, so an '@' in the path is
  // ignored and a password containing '@' is covered up to the last one.
  const size_t at = out.rfind('@', hostEnd == zv::string::npos ? out.size() : hostEnd);
  if (at != zv::string::npos && at >= hostStart)
    out.replace(hostStart, at - hostStart, "<hidden>");
  const size_t query = out.find('?');
  if (query != zv::string::npos)
    out.replace(query + 1, zv::string::npos, "<hidden>");
  return out;
}

zv::string zv::http_hidden_urls_in(const zv::string &text)
{
  zv::string out;
  size_t pos = 0;
  for (size_t mark; (mark = text.find("://", pos)) != zv::string::npos;)
  {
    // The URL runs from its scheme's first letter to the first space, quote or closing bracket.
    size_t begin = mark;
    // Stops at pos, so text already copied is not taken twice.
    while (begin > pos && isalnum((unsigned char)text[begin - 1]))
      begin--;
    size_t end = text.find_first_of(" \t\r\n\"'()<>", mark + 3);
    if (end == zv::string::npos)
      end = text.size();
    out.append(text, pos, begin - pos);
    out += http_hidden_url(text.substr(begin, end - begin));
    pos = end;
  }
  out.append(text, pos, zv::string::npos);
  return out;
}
