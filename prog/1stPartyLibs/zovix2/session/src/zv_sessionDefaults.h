// The built-in service hosts, fallback addresses and web addresses of every new session. They are
// placeholders of this build and hold nothing secret; tests replace them before they make a session.
#pragma once
#include <zovix2/zv_types.h>

struct ZvSessionDefaults
{
  zv::string authHost, ssoHost, apiHost, zvpmasterHost;
  zv::string authFallbackIp, zvpmasterFallbackIp, apiFallbackIp;
  zv::string webSiteUrl, purchaseCheckUrl;
};

// The table every session copies when it is made.
ZvSessionDefaults &zv_session_defaults();
// The values of this build, for putting the table back.
const ZvSessionDefaults &zv_session_builtin_defaults();

// The built-in URL table: ActionId, host role, path.
struct ZvSessionUrlEntry
{
  int32_t actionId;
  int32_t group; // a ZvSession::HostGroup, or -1 for an entry without a URL
  const char *path;
};
extern const ZvSessionUrlEntry ZV_SESSION_URLS[44];
// "https://" + the host of the role + the path; empty for an entry without a URL.
zv::string zv_session_default_url(const ZvSessionUrlEntry &entry, const ZvSessionDefaults &defaults);
const ZvSessionUrlEntry *zv_session_url_entry(int32_t actionId);
