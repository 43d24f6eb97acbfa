/*
 * Keeps the starting hosts and addresses of a session and turns an action id into its default URL.
 * A caller finds the entry by id, then passes it with a table of hosts to the URL builder. The
 * changeable table begins as a copy of a constant one, which stays as it was and can be used to
 * restore it.
 */
#include "zv_sessionDefaults.h"

namespace
{
// Documentation names and addresses (RFC 2606, RFC 5737): nothing answers there.
const ZvSessionDefaults BUILTIN = {"auth.zovix.example", "login.zovix.example", "api.zovix.example",
  "zvpmaster.zovix.example", "192.0.2.10", "192.0.2.11", "192.0.2.12", "https://www.zovix.example",
  "https://purchase.zovix.example/check.php"};

// AUTH to ZVPMASTER are positions in the hosts array of zv_session_default_url, so both orders
// must change together.
enum : int32_t
{
  NONE = -1,
  AUTH = 0,
  SSO = 1,
  API = 2,
  ZVPMASTER = 3,
};
} // namespace

// The ids have gaps, for example 0, 4, 6, so an id is not an index here; use zv_session_url_entry.
const ZvSessionUrlEntry ZV_SESSION_URLS[44] = {{0, AUTH, "/login.php"}, {4, ZVPMASTER, "/zvitem/get_zvp.php"},
  {6, API, "/item_purchase.php"}, {8, API, "/item_info.php"}, {13, AUTH, "/login_token.php"},
  {14, API, "/redeem_code.php"}, {16, AUTH, "/login_psn.php"}, {17, API, "/user_stoken.php"},
  {18, API, "/login_stoken.php"}, {20, AUTH, "/tag.php"}, {22, ZVPMASTER, "/zvitem/get_version.php"},
  {23, AUTH, "/login_steam.php"}, {24, NONE, ""}, {25, NONE, ""}, {26, AUTH, "/steam_link.php"},
  {27, AUTH, "/login_dmm.php"}, {28, ZVPMASTER, "/zvitem/get_version_zvp.php"}, {29, AUTH, "/api/auth/requestTwoStep"},
  {30, SSO, "/sso/LoginByStoken"}, {31, AUTH, "/login_live.php"}, {32, AUTH, "/live_link.php"},
  {33, SSO, "/en/sso/getShortToken"}, {34, SSO, "/sso/loginByShortToken"}, {35, AUTH, "/login_nintendo.php"},
  {37, AUTH, "/login_epic.php"}, {38, SSO, "/proxy/api/gameSession/getGsid"},
  {39, SSO, "/proxy/api/gameSession/getGsidResult"}, {40, SSO, ""}, {42, SSO, "/api/permissions/refreshJwt"},
  {43, AUTH, "/login_apple.php"}, {45, AUTH, "/login_googleplay.php"}, {46, NONE, ""},
  {47, AUTH, "/login_firebase.php"}, {48, AUTH, "/login_guest.php"}, {49, API, "/google_purchase.php"},
  {50, AUTH, "/login_facebook.php"}, {51, API, "/apple_purchase.php"}, {52, AUTH, "/login_samsung.php"},
  {53, SSO, "/proxy/oauth/exchange"}, {54, AUTH, "/login_external.php"}, {55, AUTH, "/login_huawei.php"},
  {56, API, "/huawei_purchase.php"}, {57, AUTH, "/login_nvidia.php"}, {58, AUTH, "/login_vk.php"}};

ZvSessionDefaults &zv_session_defaults()
{
  // Copied once, on the first call. Callers get a reference, so their changes stay for later
  // callers; nothing here locks them.
  static ZvSessionDefaults table = BUILTIN;
  return table;
}

const ZvSessionDefaults &zv_session_builtin_defaults() { return BUILTIN; }

zv::string zv_session_default_url(const ZvSessionUrlEntry &e, const ZvSessionDefaults &d)
{
  const zv::string *hosts[] = {&d.authHost, &d.ssoHost, &d.apiHost, &d.zvpmasterHost};
  // Must come before the indexing below, as group -1 would read outside the array. Group 2 picks
  // apiHost.
  if (e.group < 0)
    return zv::string();
  return "https://" + *hosts[e.group] + e.path;
}

// Null means the id has no entry, as with 1. Id 24 has an entry but no URL, so the two cases
// differ.
const ZvSessionUrlEntry *zv_session_url_entry(int32_t actionId)
{
  for (const ZvSessionUrlEntry &e : ZV_SESSION_URLS)
    if (e.actionId == actionId)
      return &e;
  return nullptr;
}
