/*
 * Registers a CA bundle file with the HTTP client for a list of hosts. When no hosts are given it
 * uses the build's list, which is split on first use and kept for the life of the process. Callers
 * get pointers into that kept list and must not free them.
 */
#include "launcherCa.h"
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// The build's list of hosts, separated by ','.
std::vector<std::string> split_hosts(const char *list)
{
  std::vector<std::string> out;
  for (const char *p = list; *p;)
  {
    const char *end = strchr(p, ',');
    const size_t n = end ? size_t(end - p) : strlen(p);
    // Empty parts are dropped: "a,,b," gives "a" and "b".
    if (n)
      out.emplace_back(p, n);
    p += n + (end ? 1 : 0);
  }
  return out;
}

struct DefaultHosts
{
  // The table points into these strings, so names must be filled first, which the member order
  // ensures, and must not change afterwards.
  std::vector<std::string> names = split_hosts(TMV_LAUNCHER_CDN_CA_HOSTS);
  std::vector<const char *> table;
  DefaultHosts()
  {
    for (const std::string &n : names)
      table.push_back(n.c_str());
  }
};

DefaultHosts &default_hosts()
{
  static DefaultHosts hosts;
  return hosts;
}
} // namespace

const char **launcher_get_default_cdn_ca_hosts(size_t &count)
{
  DefaultHosts &d = default_hosts();
  count = d.table.size();
  return d.table.data();
}

bool launcher_add_ca(const char **hosts, size_t count, const char *ca_file)
{
  const ZvPath path(ca_file ? ca_file : LAUNCHER_CA_BUNDLE);
  if (!ZvFs::fileExists(path))
  {
    logmessage(LOGLEVEL_DEBUG, "CA file %s doesn't exist", path.c_str());
    return false;
  }
  if (!hosts)
    hosts = launcher_get_default_cdn_ca_hosts(count);
  // The client's table has its own lock, so entries may be added while requests run.
  for (size_t i = 0; i < count; i++)
    if (hosts[i])
      ZvHttp::self()->setCaFile(hosts[i], path);
  return true;
}
