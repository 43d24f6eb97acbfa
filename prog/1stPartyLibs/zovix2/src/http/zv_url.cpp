/*
 * Reads and edits a URL that is held as one plain string. Nothing is parsed ahead or cached: each
 * getter and setter asks getHostPos() or getPortPos() for offsets into the current text and then
 * cuts out or replaces that range. Offsets are therefore valid only until the next change of the
 * text. An empty URL has no host range, so getters return empty text and the setters for host,
 * site, URI and port leave it alone.
 */
#include <zovix2/zv_url.h>
#include "http/zv_percent.h"
#include <stdio.h>

namespace
{
// Marks a range that was not found; as the highest size_t it cannot be a real offset.
constexpr size_t NONE = size_t(-1);
}

size_t ZvUrl::authorityStart() const
{
  const size_t sep = text.find("://");
  return sep == zv::string::npos ? 0 : sep + 3;
}

void ZvUrl::getHostPos(size_t &begin, size_t &end) const
{
  begin = end = NONE;
  if (text.empty())
    return;
  const size_t s = authorityStart();
  const size_t n = text.size();
  begin = s;
  if (s >= n)
  {
    end = n;
    return;
  }
  const size_t colon = text.find(':', s);
  const size_t slash = text.find('/', s);
  if (colon != zv::string::npos && (slash == zv::string::npos || colon < slash))
    end = colon;
  else if (slash != zv::string::npos)
    end = slash;
  else
    end = n;
}

void ZvUrl::getPortPos(size_t &begin, size_t &end) const
{
  begin = end = NONE;
  if (text.empty())
    return;
  const size_t s = authorityStart();
  if (s >= text.size())
    return;
  const size_t colon = text.find(':', s);
  if (colon == zv::string::npos)
    return;
  size_t b = colon + 1, e = b;
  while (e < text.size() && text[e] >= '0' && text[e] <= '9')
    e++;
  // A colon without digits behind it counts as no port.
  if (e == b)
    return;
  begin = b;
  end = e;
}

zv::string ZvUrl::proto() const
{
  const size_t colon = text.find(':');
  return colon == zv::string::npos ? zv::string() : text.substr(0, colon);
}

zv::string ZvUrl::host() const
{
  size_t b, e;
  getHostPos(b, e);
  return b == NONE ? zv::string() : text.substr(b, e - b);
}

zv::string ZvUrl::site() const
{
  size_t b, e;
  getHostPos(b, e);
  return b == NONE ? zv::string() : text.substr(0, e);
}

zv::string ZvUrl::noProto() const
{
  size_t b, e;
  getHostPos(b, e);
  return b == NONE ? zv::string() : text.substr(b);
}

zv::string ZvUrl::uri() const
{
  size_t b, e;
  getHostPos(b, e);
  return b == NONE ? zv::string() : text.substr(e);
}

unsigned ZvUrl::port(unsigned int def) const
{
  size_t b, e;
  getPortPos(b, e);
  if (b == NONE)
    return def;
  unsigned v = 0;
  for (size_t i = b; i < e; i++)
    v = v * 10 + unsigned(text[i] - '0');
  return v;
}

void ZvUrl::setProto(const zv::string &proto)
{
  zv::string q = proto;
  if (q.size() < 3 || q.compare(q.size() - 3, 3, "://") != 0)
    q += "://";
  const size_t sep = text.find("://");
  if (sep == zv::string::npos)
    text.insert(0, q);
  else
    text.replace(0, sep + 3, q);
}

void ZvUrl::setHost(const zv::string &host)
{
  size_t b, e;
  getHostPos(b, e);
  if (b != NONE)
    text.replace(b, e - b, host);
}

void ZvUrl::setSite(const zv::string &site)
{
  size_t b, e;
  getHostPos(b, e);
  if (b != NONE)
    text.replace(0, e, site);
}

void ZvUrl::setUri(const zv::string &uri)
{
  size_t b, e;
  getHostPos(b, e);
  if (b != NONE)
    text.replace(e, text.size() - e, uri);
}

void ZvUrl::setPort(unsigned int port)
{
  if (text.empty())
    return;
  char num[16];
  size_t b, e;
  getPortPos(b, e);
  if (b != NONE)
  {
    snprintf(num, sizeof(num), "%u", port);
    text.replace(b, e - b, num);
    return;
  }
  // No port yet, so one is put in with its colon directly behind the host.
  size_t hb, he;
  getHostPos(hb, he);
  snprintf(num, sizeof(num), ":%u", port);
  text.insert(he, num);
}

void ZvUrl::append(const zv::string &part)
{
  if (part.empty())
    return;
  // A slash is added only if neither side has one; if both have one, both stay.
  if (!text.empty() && text.back() != '/' && part.front() != '/')
    text += '/';
  text += part;
}

ZvUrl ZvUrl::combine(const ZvUrl &url, const zv::string &part)
{
  ZvUrl r(url);
  r.append(part);
  return r;
}

void ZvUrl::appendUri(const zv::string &query)
{
  if (query.empty())
    return;
  // The first query part gets '?', later ones '&': "h/a" with "x=1" and then "y=2" gives
  // "h/a?x=1&y=2".
  if (!text.empty() && text.back() != '?' && text.back() != '&')
    text += text.find('?') == zv::string::npos ? '?' : '&';
  text += query;
}

// Dots are kept here, unlike in HttpReq::urlEncode().
zv::string ZvUrl::urlencode(const zv::string &in)
{
  zv::string out;
  zv::percent_encode(in.data(), in.size(), true, out);
  return out;
}
