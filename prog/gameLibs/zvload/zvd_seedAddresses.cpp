/*
 * Maps URL seeds to the endpoints they connect to, so that a connection known only by address and
 * port can be traced back to its seed. Adding a seed splits its URL into host and port, resolves
 * the host and stores each distinct endpoint under the URL, which the lookup then searches. The
 * host for metrics is cut out separately and needs no resolution.
 */
#include "zvd_seedPeers.h"
#include "zvd_ltAlertPump.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_url.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

namespace lt = libtorrent;

zv::string zvd_url_metric_host(const zv::string &url)
{
  const size_t sep = url.find("://");
  const size_t start = sep == zv::string::npos ? 0 : sep + 3;
  const size_t at = url.rfind('@', url.find_first_of("/?#", start));
  zv::string plain = url;
  if (at != zv::string::npos && at >= start)
    plain.erase(start, at + 1 - start);
  return ZvUrl(plain).host();
}

bool zvd_url_host_port(const zv::string &url, zv::string &host, uint16_t &port)
{
  const size_t sep = url.find("://");
  const zv::string scheme = sep == zv::string::npos ? zv::string() : url.substr(0, sep);
  const size_t start = sep == zv::string::npos ? 0 : sep + 3;
  const size_t end = url.find_first_of("/?#", start);
  zv::string authority = url.substr(start, end == zv::string::npos ? zv::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at != zv::string::npos)
    authority.erase(0, at + 1);
  zv::string portText;
  if (!authority.empty() && authority[0] == '[')
  {
    const size_t close = authority.find(']');
    if (close == zv::string::npos)
      return false;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size())
    {
      if (authority[close + 1] != ':')
        return false;
      portText = authority.substr(close + 2);
    }
  }
  else
  {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != zv::string::npos)
      portText = authority.substr(colon + 1);
  }
  if (host.empty())
    return false;
  if (portText.empty())
  {
    port = strcasecmp(scheme.c_str(), "https") == 0 ? 443 : 80;
    return true;
  }
  unsigned v = 0;
  for (char c : portText)
  {
    // Testing v before it grows keeps it from overflowing: "70000" passes the loop and is refused
    // below, "700000" is refused at its last digit.
    if (c < '0' || c > '9' || v > 65535)
      return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v == 0 || v > 65535)
    return false;
  port = uint16_t(v);
  return true;
}

bool ZvdSeedAddresses::add(const zv::string &url)
{
  // The entry is made before resolving, so a failed seed stays listed with no endpoints and the
  // lookup cannot match it.
  Endpoints &eps = seeds[url];
  eps.clear();
  zv::string host;
  uint16_t port = 0;
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (!zvd_url_host_port(url, host, port) || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0)
  {
    ZvDebug::out("Couldn't resolve HTTP seed %s", zvd_hidden_url(url).c_str());
    return false;
  }
  for (const addrinfo *a = res; a; a = a->ai_next)
  {
    lt::tcp::endpoint ep;
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
    {
      // address_v4 takes a number in host byte order; the IPv6 bytes are copied in network order.
      const uint32_t v4 = ntohl(reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr);
      ep = lt::tcp::endpoint(boost::asio::ip::address_v4(v4), port);
    }
    else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6))
    {
      boost::asio::ip::address_v6::bytes_type b;
      memcpy(b.data(), &reinterpret_cast<const sockaddr_in6 *>(a->ai_addr)->sin6_addr, b.size());
      ep = lt::tcp::endpoint(boost::asio::ip::address_v6(b), port);
    }
    else
      continue;
    bool known = false;
    for (const lt::tcp::endpoint &e : eps)
      known = known || e == ep;
    if (!known)
      eps.push_back(ep);
  }
  freeaddrinfo(res);
  return true;
}

zv::string ZvdSeedAddresses::find(const lt::tcp::endpoint &ep) const
{
  // Seeds sharing an address and port cannot be told apart here.
  for (const auto &s : seeds)
    for (const lt::tcp::endpoint &e : s.second)
      if (e == ep)
        return s.first;
  return zv::string();
}
