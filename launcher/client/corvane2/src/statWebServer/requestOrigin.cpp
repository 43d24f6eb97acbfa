/*
 * Decides whether a request's Host and Origin name this machine. ofThisMachine gathers the
 * accepted names once; allows then passes the Host and the host part of the Origin to allowsHost,
 * which tries loopback addresses before the list. No name is resolved: the text itself must match,
 * ignoring case.
 */
#include "requestOrigin.h"
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

namespace
{
// The host of "host", "host:port", "[v6]" or "[v6]:port"; empty when malformed.
std::string host_part(const std::string &text)
{
  if (!text.empty() && text[0] == '[')
  {
    const size_t end = text.find(']');
    if (end == std::string::npos || (end + 1 < text.size() && text[end + 1] != ':'))
      return "";
    // For "[::1]:80" end is 4, so three characters from index 1 are taken: "::1".
    return text.substr(1, end - 1);
  }
  const size_t colon = text.find(':');
  if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
    return ""; // an IPv6 address needs its brackets
  return text.substr(0, colon);
}

bool is_loopback(const std::string &host)
{
  in_addr v4;
  // ntohl brings the first octet to the top, so all of 127.x.x.x counts, not just 127.0.0.1.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string address_text(const sockaddr *a)
{
  // Stays empty for other address families, and add() drops empty names.
  char text[INET6_ADDRSTRLEN] = "";
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &((const sockaddr_in *)a)->sin_addr, text, sizeof(text));
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &((const sockaddr_in6 *)a)->sin6_addr, text, sizeof(text));
  return text;
}
} // namespace

AllowedHosts AllowedHosts::ofThisMachine(bool every_address)
{
  AllowedHosts hosts;
  hosts.add("localhost");
  if (!every_address)
    return hosts;
  // Zeroed and one byte longer than the length passed on, so a cut name still ends in a null.
  char name[256] = "";
  if (gethostname(name, sizeof(name) - 1) == 0)
    hosts.add(name);
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) == 0)
  {
    for (const ifaddrs *i = list; i; i = i->ifa_next)
      if (i->ifa_addr)
        hosts.add(address_text(i->ifa_addr));
    freeifaddrs(list);
  }
  return hosts;
}

void AllowedHosts::add(const std::string &name)
{
  if (!name.empty())
    names.push_back(name);
}

bool AllowedHosts::allowsHost(const std::string &host_and_port) const
{
  const std::string host = host_part(host_and_port);
  if (host.empty())
    return false;
  if (is_loopback(host))
    return true;
  for (const std::string &n : names)
    if (strcasecmp(n.c_str(), host.c_str()) == 0)
      return true;
  return false;
}

bool AllowedHosts::allows(const char *host, const char *origin) const
{
  if (host && !allowsHost(host))
    return false;
  if (!origin)
    return true;
  const std::string o(origin);
  const size_t scheme = o.find("://");
  if (scheme == std::string::npos)
    return false;
  std::string authority = o.substr(scheme + 3);
  authority = authority.substr(0, authority.find('/'));
  return authority.find('@') == std::string::npos && allowsHost(authority);
}
