// Where the maker's manifest-master service is: its base URL, the fallback hosts and the fallback address,
// process-wide, set by the scripts (launcher.zvdownload) on the main thread and copied by every manifest-master
// request when it is made.
#pragma once
#include <sqbind/sqbindObject.h>
#include <string>
#include <vector>

extern std::string zvpmaster_url, zvpmaster_fallback_ip;
extern std::vector<std::string> zvpmaster_hosts;

// The build's defaults (CMake cache values TMV_ZVPMASTER_URL and TMV_ZVPMASTER_FALLBACK_IP, empty unless the
// build names the maker's service).
const char *zvpmaster_default_url();
const char *zvpmaster_default_fallback_ip();

// The service URL a text names: "https://" put in front of a text without a scheme; "" for one the launcher
// does not take (a scheme other than https, plain http but for a loopback host, no host).
std::string zvpmaster_checked_url(const std::string &text);

// overrideZvpmaster(url): the base URL (the default for ""), and the session's version and manifest URLs
// under it. A refused URL is logged and keeps the old value.
void zvpmaster_override_url(const char *url);
// zvpmasterFallbackIp(ip): the fallback address, and the session's fallback address switched on or off.
void zvpmaster_set_fallback_ip(const char *ip);
// zvpmasterFallbackHosts(hosts): the string elements of an array, in order; anything but an array is ignored.
void zvpmaster_set_fallback_hosts(const Sqbind::Object &hosts);
void zvpmaster_set_fallback_host_list(const std::vector<std::string> &hosts);
