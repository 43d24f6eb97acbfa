/*
 * Asks the manifest-master service for a project's delivery settings and passes them to the global
 * downloader. setup_cdn sends the request; SeedsCb first parses and checks the answer, then builds
 * a CdnConfig from it. If the caller gave a script closure, the configuration is flattened into a
 * string table, edited by the script and read back before it is applied. The request thread blocks
 * during that edit, and script_stopped_evt is what releases it when the scripts stop.
 */
#include "cdnSetup.h"
#include "zvpmasterSettings.h"
#include <debug/tmv_log.h>
#include <zvd_downloader.h>
#include <zovix2/zv_url.h>
#include <limits.h>
#include <memory>
#include <stdlib.h>

extern IZovix2Downloader *zvload;
extern ZvEvent script_stopped_evt;

namespace
{
// A value that is not an array adds nothing, empty strings are skipped and duplicates collapse in
// the set.
void fill_set(const ZvParserVal &list, std::set<std::string> &to)
{
  if (!list.isArray())
    return;
  for (const ZvParserVal &v : list.a())
    if (!v.s().empty())
      to.insert(v.s());
}

// Saturates instead of wrapping: -5 becomes 0 and 4294967296 becomes 4294967295.
unsigned clamp_unsigned(int64_t v) { return v < 0 ? 0u : v > int64_t(UINT_MAX) ? UINT_MAX : unsigned(v); }

// A decimal number of the script's table; anything else is 0.
int64_t table_number(const CdnTable &t, const char *key)
{
  auto it = t.find(key);
  if (it == t.end())
    return 0;
  char *end = nullptr;
  const long long v = strtoll(it->second.c_str(), &end, 10);
  return end == it->second.c_str() ? 0 : int64_t(v);
}

void set_strings(const std::set<std::string> &set, void (IZovix2Downloader::*setter)(const char **, unsigned),
  IZovix2Downloader &to)
{
  if (set.empty())
    return;
  // The pointers borrow from the strings of the set, and the array itself is gone when this
  // function returns.
  std::vector<const char *> list;
  for (const std::string &s : set)
    list.push_back(s.c_str());
  (to.*setter)(list.data(), unsigned(list.size()));
}

// Searching backwards from position 0 can match only at the start, so "local_tracker_0" does not
// pass for "tracker_".
bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

struct SharedCdnTable
{
  CdnTable table;
  // Ends the request thread's wait in onAnswer once the script's edit is finished.
  ZvEvent done;
};

// Keeps the shared table alive for as long as the call that writes into it (it is made first, freed last).
struct KeepCdnTable
{
  std::shared_ptr<SharedCdnTable> keep;
};

// The order of the bases matters: C++ builds them left to right and destroys them in reverse, so
// the shared pointer is held before the second base receives the table and the event, and released
// after that base is gone.
class SeedsTableCall : private KeepCdnTable, public TableScriptCbOwnerCdnTable
{
public:
  SeedsTableCall(const std::shared_ptr<SharedCdnTable> &s, std::unique_ptr<Sqbind::Object> &cb) :
    KeepCdnTable{s}, TableScriptCbOwnerCdnTable(cb, s->table, s->done)
  {
  }
};
} // namespace

CdnConfig CdnConfig::fromAnswer(const ZvParserVal &a)
{
  CdnConfig c;
  fill_set(a.at("trackers"), c.trackers);
  fill_set(a.at("local_trackers"), c.localTrackers);
  fill_set(a.at("seed_trackers"), c.seedTrackers);
  fill_set(a.at("high_seeds"), c.highSeeds);
  fill_set(a.at("force_seeds"), c.forceSeeds);
  if (a.at("seeds").isArray())
    for (const ZvParserVal &s : a.at("seeds").a())
    {
      const std::string url = s.at("url").s();
      if (url.empty())
        continue;
      const int64_t tier = s.at("tier").i();
      // A tier outside 1 to INT32_MAX, such as a 0, becomes 1.
      c.seeds.push_back({url, tier < 1 || tier > INT32_MAX ? 1 : int32_t(tier), s.at("https").i() != 0});
    }
  c.speedMin = a.at("speed_min").i();
  c.speedGood = a.at("speed_good").i();
  c.hbCheck = a.at("hb_check").i();
  c.conn = a.at("silent").at("conn").i();
  return c;
}

CdnTable CdnConfig::scriptTable(const ZvParserVal &answer) const
{
  CdnTable t;
  t["country"] = answer.at("country").s();
  t["min_speed"] = std::to_string(speedMin);
  t["good_speed"] = std::to_string(speedGood);
  t["hb_check"] = std::to_string(hbCheck);
  // These two lists are copied from the raw answer and not from the sets, so the script sees them
  // in the answer's order, with duplicates and empty strings still numbered.
  const std::pair<const char *, const char *> lists[] = {{"trackers", "tracker_"}, {"local_trackers", "local_tracker_"}};
  for (const auto &[member, prefix] : lists)
    if (answer.at(member).isArray())
    {
      unsigned i = 0;
      for (const ZvParserVal &v : answer.at(member).a())
        t[prefix + std::to_string(i++)] = v.s();
    }
  // One counter numbers plain and secure addresses together, which keeps the keys distinct: a
  // first seed of tier 2 with https gives "http_seed_0_2" and "http_seed_1_2".
  unsigned n = 0;
  for (const Seed &s : seeds)
  {
    const std::string tier = "_" + std::to_string(s.tier);
    t["http_seed_" + std::to_string(n++) + tier] = s.url;
    if (s.https)
    {
      ZvUrl secure(s.url);
      secure.setProto("https://");
      t["http_seed_" + std::to_string(n++) + tier] = secure.str();
    }
  }
  return t;
}

// Replaces only what scriptTable exposes. The seed trackers, high seeds, forced seeds and the
// connection number keep the answer's values, while a speed or check time the script removed
// becomes 0.
void CdnConfig::takeScriptTable(const CdnTable &t)
{
  speedMin = std::max<int64_t>(0, table_number(t, "min_speed"));
  speedGood = std::max<int64_t>(0, table_number(t, "good_speed"));
  hbCheck = std::max<int64_t>(0, table_number(t, "hb_check"));
  trackers.clear();
  localTrackers.clear();
  seeds.clear();
  for (const auto &[key, value] : t)
  {
    if (value.empty())
      continue;
    if (starts_with(key, "tracker_"))
      trackers.insert(value);
    else if (starts_with(key, "local_tracker_"))
      localTrackers.insert(value);
    else if (starts_with(key, "http_seed_"))
    {
      // "http_seed_<n>_<tier>": the tier is the second part after the prefix.
      const std::string rest = key.substr(10);
      const size_t sep = rest.find('_');
      int64_t tier = 1;
      // For "http_seed_0_2" the rest is "0_2", the separator is at 1 and the tier is 2; a key
      // without a second part keeps tier 1.
      if (sep != std::string::npos)
        tier = strtoll(rest.c_str() + sep + 1, nullptr, 10);
      // The https flag stays false because a secure address already has an entry of its own in the
      // table.
      seeds.push_back({value, tier < 1 || tier > INT32_MAX ? 1 : int32_t(tier), false});
    }
  }
}

void CdnConfig::apply(IZovix2Downloader &to) const
{
  set_strings(trackers, &IZovix2Downloader::setTrackers, to);
  set_strings(localTrackers, &IZovix2Downloader::setLocalTrackers, to);
  set_strings(seedTrackers, &IZovix2Downloader::setSeedTrackers, to);
  for (const Seed &s : seeds)
    to.addHttpSeed(s.url.c_str(), s.tier);
  for (const std::string &s : highSeeds)
    to.addHighbandHttpSeed(s.c_str());
  for (const std::string &s : forceSeeds)
    to.forceHttpSeed(s.c_str());
  to.setBalancerSpeeds(clamp_unsigned(speedMin), clamp_unsigned(speedGood));
  to.setBalancerFirstForeignCheckTimeout(clamp_unsigned(hbCheck));
  to.setSilentModeSettings(0, clamp_unsigned(conn));
  logdbg("HTTP seeds balancer speeds: %u min; %u desired", clamp_unsigned(speedMin), clamp_unsigned(speedGood));
}

SeedsCb::SeedsCb(const std::string &u, const zv::string_map &p, const Sqbind::Object &cb) :
  ZvpmasterFailbackCb(u, p, zvpmaster_hosts, zvpmaster_fallback_ip, &script_stopped_evt),
  isClosure(cb.GetType() == OT_CLOSURE),
  callback(cb)
{
}

// Must run before onAnswer, which ignores its body argument and reads the root parsed here. Any
// object with a "status" member passes, error answers included; onAnswer tells those apart.
bool SeedsCb::verifyAnswer(const zv::bytes &body)
{
  if (!parser.decode(body))
  {
    logdbg("Couldn't parse CDN config");
    return false;
  }
  if (parser.root.isObject() && parser.root.in("status"))
    return true;
  logdbg("Wrong CDN config");
  return false;
}

void SeedsCb::onAnswer(const zv::bytes &)
{
  if (script_stopped_evt.check())
    return;
  const ZvParserVal &a = parser.root;
  const std::string status = a.at("status").s();
  if (status != "OK")
  {
    logdbg("CDN config error: %s (%s)", status.c_str(), a.at("error").s().c_str());
    return;
  }
  logdbg("Our IP %s, country code %s", a.at("ip").s().c_str(), a.at("country").s().c_str());
  CdnConfig config = CdnConfig::fromAnswer(a);
  if (isClosure)
  {
    // The script edits the table on the main thread while this request thread waits for it or for the stop.
    // The table and the event are shared with the call, which may outlive this frame when the scripts stop.
    auto shared = std::make_shared<SharedCdnTable>();
    shared->table = config.scriptTable(a);
    // Checked again so that no script call is queued once the stop is signalled.
    if (!script_stopped_evt.check())
    {
      (new SeedsTableCall(shared, callback.take()))->queue();
      ZvEvent::waitMultiple(shared->done, script_stopped_evt, -1);
    }
    // After a stop the script call may still be using the table, so it is left unread and nothing
    // is applied.
    if (script_stopped_evt.check())
    {
      logdbg("CDN config terminated due to application stop");
      return;
    }
    config.takeScriptTable(shared->table);
  }
  if (zvload)
    config.apply(*zvload);
}

// The tag is optional and is sent only when it is not empty. A true result means that the request
// was started, not that its settings have been applied.
bool setup_cdn(const char *folder, const char *name, const char *tag, const Sqbind::Object &callback)
{
  if (!name || !*name || !folder || !*folder)
    return false;
  zv::string_map params{{"proj", name}};
  if (tag && *tag)
    params["tag"] = tag;
  return (new SeedsCb(zvpmaster_url + "/launcher/cdn_conf.php", params, callback))->send() != nullptr;
}
