// The three option operations: URLs, host groups, fallback data, time-outs, switches and keys.
#include "zv_session.h"
#include "zv_sessionDefaults.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_system.h>
#include <zovix2/zv_zvpmaster.h>
#include <mutex>
#include <stdlib.h>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;

// The set of option 15, kept beside the HTTP client and read by nothing.
std::mutex keptStringsLock;
// Swapped as a whole under keptStringsLock, so it needs no session lock.
zv::string_set keptStrings;

// One row ties an option number to the action whose URL entry it replaces. The label goes to
// ZvDebug::out as a format with the URL as its one argument, so a new row needs exactly one %s.
struct UrlOption
{
  int32_t option;
  ZvSession::ActionId id;
  const char *label;
  bool emptyDefault; // an empty text leaves the entry empty instead of restoring the built-in URL
};
// setOptionStringSync searches these rows before its switch, so a number listed here would hide a
// case with the same number there. Option numbers must stay unique across both.
const UrlOption URL_OPTIONS[] = {{6, ZvSession::LOGIN, "Overrided login URL: %s", false},
  {7, ZvSession::TOKEN_LOGIN, "Overrided token login URL: %s", false},
  {8, ZvSession::PSN_LOGIN, "Overrided PSN login URL: %s", false},
  {9, ZvSession::GET_VERSION, "Overrided game version URL: %s", false},
  {10, ZvSession::GET_ZVP, "Overrided .zvp download URL: %s", false},
  {11, ZvSession::GET_STOKEN, "Overrided short token URL: %s", false},
  {12, ZvSession::STOKEN_LOGIN, "Overrided short token login URL: %s", false},
  {13, ZvSession::TAG_USER, "Overrided tag user URL: %s", false},
  {22, ZvSession::STEAM_LOGIN, "Overrided Steam login URL: %s", false},
  {23, ZvSession::STEAM_LINK_TOKEN, "Overrided Steam link URL: %s", false},
  {24, ZvSession::TENCENT_BUY_GOLD, "Overrided Tencent purchase gold URL: %s", true},
  {25, ZvSession::TENCENT_PAYMENT_CONF, "Overrided Tencent payment conf URL: %s", true},
  {26, ZvSession::DMM_LOGIN, "Overrided DMM login URL: %s", false},
  {27, ZvSession::CHECK_NEWER_ZVP, "Overrided .zvp version check URL: %s", false},
  {28, ZvSession::GET_TWO_STEP_CODE, "Overrided two step code URL: %s", false},
  {29, ZvSession::SSO_STOKEN_LOGIN, "Overrided SSO short token login URL: %s", false},
  {33, ZvSession::WEGAME_LOGIN, "Overrided WeGame login URL: %s", true},
  {39, ZvSession::EXTERNAL_LOGIN, "Overrided external login URL: %s", false},
  {44, ZvSession::HUAWEI_LOGIN, "Overrided huawei login URL: %s", false}};
} // namespace

// Runs wholly under the session lock. Switch options take any non-zero value as on; an unknown
// number changes nothing and returns ZOVIX2_BAD_ARGUMENT.
Zovix2Status ZvSession::setOptionIntSync(Zovix2SessionOptions option, int value)
{
  // A negative value wraps instead of being refused: -1 becomes 4294967295 seconds.
  const uint32_t u = uint32_t(value);
  Guard g(lock);
  switch (int32_t(option))
  {
    // The general connect time-out also overwrites the PSN and version ones, so options 3 and 31
    // must be set after it. Option 3 with 5 followed by option 1 with 10 leaves PSN at 10; the
    // other order leaves it at 5.
    case 1:
      ZvHttp::self()->connectTimeoutSec = u;
      psnConnectTimeoutSec = versionConnectTimeoutSec = u;
      return ZOVIX2_OK;
    // The same order rule as option 1, here for the total time-outs: options 4 and 32 hold only if
    // they come later.
    case 2:
      ZvHttp::self()->timeoutSec = u;
      psnTimeoutSec = versionTimeoutSec = u;
      return ZOVIX2_OK;
    case 3: psnConnectTimeoutSec = u; return ZOVIX2_OK;
    case 4: psnTimeoutSec = u; return ZOVIX2_OK;
    case 5: ZvHttp::self()->verbose = value != 0; return ZOVIX2_OK;
    case 16: authFallback = value != 0; return ZOVIX2_OK;
    case 18: zvpmasterFallback = value != 0; return ZOVIX2_OK;
    case 20: apiFallback = value != 0; return ZOVIX2_OK;
    // Set through the class and not through a session field, so the value is not tied to this
    // session.
    case 30: ZvpmasterGetFile::defaultTimeoutSec = u; return ZOVIX2_OK;
    case 31: versionConnectTimeoutSec = u; return ZOVIX2_OK;
    case 32: versionTimeoutSec = u; return ZOVIX2_OK;
    case 37: metaRequest = value != 0; return ZOVIX2_OK;
    case 46: webLoginWaitSec = u; return ZOVIX2_OK;
    case 49: zvpFetchTimeoutSec = u; return ZOVIX2_OK;
    default: return ZOVIX2_BAD_ARGUMENT;
  }
}

// Expects the caller to hold the session lock, because it writes urls without taking it.
Zovix2Status ZvSession::setUrlOption(ActionId id, const zv::string &text, const char *label, bool emptyDefault)
{
  // Text wins over everything. With empty text, option 6 goes back to its built-in URL, while
  // option 24, whose row has emptyDefault, ends with an empty entry. An action without a built-in
  // entry is emptied as well.
  if (!text.empty())
    urls[id] = text;
  else if (const ZvSessionUrlEntry *e = emptyDefault ? nullptr : zv_session_url_entry(id))
    urls[id] = zv_session_default_url(*e, zv_session_defaults());
  else
    urls[id] = ZvUrl();
  // Logs the entry as it now stands and not the text received, so a restored built-in URL shows up
  // in the log.
  ZvDebug::out(label, urls[id].c_str());
  return ZOVIX2_OK;
}

// Tries the URL table first, then the single-value options. Each branch decides for itself what
// empty text means: restore a built-in value, or store the empty text.
Zovix2Status ZvSession::setOptionStringSync(Zovix2SessionOptions option, const char *value)
{
  // Null and "" are the same request from here on.
  const zv::string text = value ? value : "";
  const int32_t id = int32_t(option);
  const ZvSessionDefaults &d = zv_session_defaults();
  // Held until return, also while updateApiHost takes the same lock again on this thread. The code
  // therefore depends on ZvCriticalSection allowing nested entry.
  Guard g(lock);
  for (const UrlOption &o : URL_OPTIONS)
    if (o.option == id)
    {
      setUrlOption(o.id, text, o.label, o.emptyDefault);
      return id == 24 || id == 25 ? ZOVIX2_BAD_ARGUMENT : ZOVIX2_OK;
    }
  // Shared by the three fallback addresses. Empty text restores the built-in address, and the
  // fixed ZOVIX2_OK lets each case return the call directly.
  auto address = [&](zv::string &target, const zv::string &builtin, const char *label) {
    target = text.empty() ? builtin : text;
    ZvDebug::out(label, target.c_str());
    return ZOVIX2_OK;
  };
  switch (id)
  {
    case 17: return address(authFallbackIp, d.authFallbackIp, "Overrided fallback IP: %s");
    case 19: return address(zvpmasterFallbackIp, d.zvpmasterFallbackIp, "Overrided zvpmaster fallback IP: %s");
    case 21: return address(apiFallbackIp, d.apiFallbackIp, "Overrided Orvik.Net fallback IP: %s");
    // The sign keys are never logged.
    case 34: firebaseKey = text; return ZOVIX2_OK;
    // The keys have no built-in value to fall back to: empty text clears the key.
    case 35: guestKey = text; return ZOVIX2_OK;
    case 48: varnelKey = text; return ZOVIX2_OK;
    case 36:
      // A refused path returns ZOVIX2_FAILED before the log line, so the log shows accepted paths
      // only.
      if (!ZvSystem::setSystemIdPath(ZvPath(text)))
        return ZOVIX2_FAILED;
      ZvDebug::out("System ID path: %s", text.c_str());
      return ZOVIX2_OK;
    case 38:
      // varnelLoggedUrl reads this field under the same lock when it builds its request.
      channelCode = text;
      ZvDebug::out("Overrided channelCode: %s", channelCode.c_str());
      return ZOVIX2_OK;
    // Host options edit the entries as they stand now. Set after a URL override in the same group,
    // the host replaces the one in that override; set before it, the override wins.
    case 40: updateApiHost(AUTH_GROUP, text.empty() ? d.authHost : text); return ZOVIX2_OK;
    case 41: updateApiHost(SSO_GROUP, text.empty() ? d.ssoHost : text); return ZOVIX2_OK;
    case 42: updateApiHost(API_GROUP, text.empty() ? d.apiHost : text); return ZOVIX2_OK;
    case 43: updateApiHost(ZVPMASTER_GROUP, text.empty() ? d.zvpmasterHost : text); return ZOVIX2_OK;
    default: return ZOVIX2_BAD_ARGUMENT;
  }
}

// Changes the host of each URL entry in the group, and the port if one was given.
void ZvSession::updateApiHost(HostGroup group, const zv::string &host)
{
  // "name:port" moves the port too; a plain name keeps each entry's port.
  zv::string name = host;
  // Zero means that no port was given. strtoul also yields 0 for "name:" or "name:abc", so those
  // keep the existing ports too.
  unsigned port = 0;
  const size_t colon = host.find(':');
  // Exactly one colon marks a port: "name:8443" gives name and 8443. With two or more, as in
  // "::1", the whole text is taken as the name.
  if (colon != zv::string::npos && host.find(':', colon + 1) == zv::string::npos)
  {
    name = host.substr(0, colon);
    port = unsigned(strtoul(host.c_str() + colon + 1, nullptr, 10));
  }
  Guard g(lock);
  for (int id = 0; id < ACTION_COUNT; id++)
    if (groups[group].test(size_t(id)))
    {
      urls[id].setHost(name);
      if (port)
        urls[id].setPort(port);
    }
}

// Each list option sets its own rule for an empty list: 14 refuses it, while 15, 45 and 47 use it
// to clear what was stored.
Zovix2Status ZvSession::setOptionStringsSync(Zovix2SessionOptions option, const char **values, unsigned count)
{
  if (count && !values)
    return ZOVIX2_BAD_ARGUMENT;
  switch (int32_t(option))
  {
    case 14:
    {
      // The values are host and path pairs, so the count must be even and at least 2.
      if (count < 2 || count % 2)
        return ZOVIX2_BAD_ARGUMENT;
      ZvHttp *http = ZvHttp::self();
      // Pairs take effect one by one. With four values and an empty third, the first pair is
      // already set when ZOVIX2_BAD_ARGUMENT is returned.
      for (unsigned i = 0; i < count; i += 2)
      {
        if (!values[i] || !*values[i])
          return ZOVIX2_BAD_ARGUMENT;
        // An empty path means the system store for that host.
        http->setCaFile(values[i], ZvPath(values[i + 1] ? values[i + 1] : ""));
      }
      return ZOVIX2_OK;
    }
    case 15:
    {
      // Filled apart from the kept set, so a null or empty value leaves the old set whole.
      // Duplicates collapse.
      zv::string_set next;
      for (unsigned i = 0; i < count; i++)
      {
        if (!values[i] || !*values[i])
          return ZOVIX2_BAD_ARGUMENT;
        next.insert(values[i]);
      }
      // Declared after next, so it is released first, and the old strings are freed outside the
      // lock.
      std::lock_guard<std::mutex> g(keptStringsLock);
      keptStrings.swap(next);
      return ZOVIX2_OK;
    }
    case 45:
    {
      Guard g(lock);
      return setFallbackHosts(zvpmasterFallbackHosts, "zvpmaster", values, count) ? ZOVIX2_OK : ZOVIX2_BAD_ARGUMENT;
    }
    case 47:
    {
      Guard g(lock);
      return setFallbackHosts(authFallbackHosts, "auth", values, count) ? ZOVIX2_OK : ZOVIX2_BAD_ARGUMENT;
    }
    default: return ZOVIX2_BAD_ARGUMENT;
  }
}

// The caller must hold the session lock. Order and duplicates are kept, and label serves the log
// alone.
bool ZvSession::setFallbackHosts(zv::string_vector &list, const char *label, const char **values, unsigned count)
{
  if (count == 0)
  {
    ZvDebug::out("%s fallback hosts removed", label);
    list.clear();
    return true;
  }
  // The new list replaces the old one only after each value has passed, so a bad value in the
  // middle changes nothing.
  zv::string_vector next;
  for (unsigned i = 0; i < count; i++)
  {
    if (!values[i] || !*values[i])
      return false;
    next.push_back(values[i]);
  }
  ZvDebug::out("%u %s fallback hosts added", count, label);
  list.swap(next);
  return true;
}
