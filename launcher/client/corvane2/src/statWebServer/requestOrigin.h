// Which Host and Origin headers the status server accepts: loopback addresses, "localhost", and, when it listens
// on every address, this machine's host name and the addresses of its interfaces. A page served from anywhere
// else, or a name that merely resolves to this machine, is refused.
#pragma once
#include <string>
#include <vector>

class AllowedHosts
{
public:
  // With `every_address`, the machine's host name and interface addresses too.
  static AllowedHosts ofThisMachine(bool every_address);
  void add(const std::string &name);

  // A missing Host (a client of HTTP/1.0) or Origin (not a browser page) is accepted; a present one must name
  // an accepted host, with or without a port. "null" and other origins without a host are refused.
  bool allows(const char *host, const char *origin) const;
  bool allowsHost(const std::string &host_and_port) const;

private:
  std::vector<std::string> names;
};
