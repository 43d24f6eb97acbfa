/*
 * Keeps the manifest service's base URL, fallback address and fallback hosts in globals and
 * mirrors changes into the session. The setters store the global first and touch the session only
 * when zovix2 is non-null, so a value set before that stays in the globals alone. An override URL
 * has to pass zvpmaster_checked_url before it is stored, and a script array is turned into a
 * string list before the host setter takes it.
 */
#include "zvpmasterSettings.h"
#include <debug/tmv_log.h>
#include <zovix2/zv_url.h>
#include <zovix2Session/izovix2_session.h>
#include <strings.h>

extern IZovix2Session *zovix2;

#ifndef TMV_ZVPMASTER_URL
#define TMV_ZVPMASTER_URL ""
#endif
#ifndef TMV_ZVPMASTER_FALLBACK_IP
#define TMV_ZVPMASTER_FALLBACK_IP ""
#endif

const char *zvpmaster_default_url() { return TMV_ZVPMASTER_URL; }
const char *zvpmaster_default_fallback_ip() { return TMV_ZVPMASTER_FALLBACK_IP; }

std::string zvpmaster_url = TMV_ZVPMASTER_URL;
std::string zvpmaster_fallback_ip = TMV_ZVPMASTER_FALLBACK_IP;
std::vector<std::string> zvpmaster_hosts;

namespace
{
bool is_loopback_host(const std::string &host)
{
  return strcasecmp(host.c_str(), "localhost") == 0 || host.rfind("127.", 0) == 0 || host == "[::1]";
}
} // namespace

std::string zvpmaster_checked_url(const std::string &text)
{
  if (text.empty())
    return std::string();
  ZvUrl u(text);
  // Only "://" marks a scheme: "host:port" is a host with its port.
  if (text.find("://") == std::string::npos)
    u.setProto("https://");
  // The parts are read after the scheme is filled in: localhost:8080 becomes https, while plain
  // http has to be written out and passes only with a loopback host.
  const std::string proto = u.proto(), host = u.host();
  if (host.empty())
    return std::string();
  // The manifests, and through them the hash of every game file, come from this service.
  if (strcasecmp(proto.c_str(), "https") == 0 || (strcasecmp(proto.c_str(), "http") == 0 && is_loopback_host(host)))
    return u.str();
  return std::string();
}

void zvpmaster_override_url(const char *url)
{
  const std::string given = url && *url ? url : zvpmaster_default_url();
  const std::string base = zvpmaster_checked_url(given);
  // An empty base is a refusal only if some text was given; an empty default goes on and clears
  // the URL.
  if (base.empty() && !given.empty())
  {
    logdbg("Refused manifest service URL %s", given.c_str());
    return;
  }
  zvpmaster_url = base;
  if (!zovix2)
    return;
  // With no URL at all the session goes back to its own entries.
  const std::string version = base.empty() ? base : base + "/zvitem/get_version.php";
  const std::string zvp = base.empty() ? base : base + "/zvitem/get_zvp.php";
  zovix2->setOptionStringSync(ZOVIX2_OPT_VERSION_URL, version.c_str());
  zovix2->setOptionStringSync(ZOVIX2_OPT_ZVP_URL, zvp.c_str());
}

void zvpmaster_set_fallback_ip(const char *ip)
{
  zvpmaster_fallback_ip = ip ? ip : "";
  if (!zovix2)
    return;
  // An empty address only switches the option off; an address string set earlier in the session
  // isn't overwritten.
  zovix2->setOptionIntSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK, zvpmaster_fallback_ip.empty() ? 0 : 1);
  if (!zvpmaster_fallback_ip.empty())
    zovix2->setOptionStringSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_IP, zvpmaster_fallback_ip.c_str());
}

void zvpmaster_set_fallback_host_list(const std::vector<std::string> &hosts)
{
  zvpmaster_hosts = hosts;
  if (!zovix2)
    return;
  // The pointers borrow from zvpmaster_hosts, so that vector must not change before the call
  // returns.
  std::vector<const char *> list;
  for (const std::string &h : zvpmaster_hosts)
    list.push_back(h.c_str());
  zovix2->setOptionStringsSync(ZOVIX2_OPT_ZVPMASTER_FALLBACK_HOSTS, list.data(), unsigned(list.size()));
}

void zvpmaster_set_fallback_hosts(const Sqbind::Object &hosts)
{
  if (hosts.GetType() != OT_ARRAY)
    return;
  HSRAVODIZVM vm = hosts.GetVM();
  std::vector<std::string> list;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, hosts.GetObject());
  const SQInteger n = sq_getsize(vm, -1);
  for (SQInteger i = 0; i < n; i++)
  {
    sq_pushinteger(vm, i);
    const char *s = nullptr;
    SQInteger len = 0;
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == OT_STRING &&
        SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &s, &len)))
      list.emplace_back(s, size_t(len));
    // Drops whatever this round pushed, even after a failed lookup, so the array is back at -1 and
    // the next key puts it at -2.
    sq_settop(vm, top + 1);
  }
  sq_settop(vm, top);
  zvpmaster_set_fallback_host_list(list);
}
