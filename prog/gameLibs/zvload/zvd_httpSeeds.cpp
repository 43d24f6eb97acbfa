/*
 * Keeps base URLs in numbered tiers and lends them out: a lent one is marked used and is passed
 * over until it is recalled or the rotation starts over. An id is a URL's index in the list, which
 * is only appended to here, so ids held by the tiers, the used set and callers stay valid. Tier 0
 * is kept apart and lent only on request. The public lookups take the mutex and then call
 * freeSeedId, freeSeed or anySeed, which expect it held and must not lock it again.
 */
#include "zvd_httpSeeds.h"
#include <zovix2/zv_str.h>
#include <stdlib.h>

using Guard = std::lock_guard<std::mutex>;

// A tier of 0 or less becomes 1, so nothing added this way lands in the high band.
void ZvdHttpSeeds::add(const zv::string &url, int tier) { addSeed(url, tier <= 0 ? 1 : tier); }

void ZvdHttpSeeds::addSeed(const zv::string &url, int tier)
{
  if (url.empty())
    return;
  ZvUrl u(url);
  if (u.proto().empty())
    u.setProto("http://");

  Guard g(mutex);
  uint32_t id = NO_SEED;
  for (size_t i = 0; i < urls.size(); ++i)
    if (urls[i].str() == u.str())
    {
      id = uint32_t(i);
      break;
    }
  if (id == NO_SEED)
  {
    id = uint32_t(urls.size());
    urls.push_back(u);
  }
  else
    for (auto &t : tiers)
      t.second.erase(id);
  // A URL added again keeps its id and its used mark but moves here, having left its old tier
  // above, so it is in one tier at a time.
  tiers[tier].insert(id);
}

uint32_t ZvdHttpSeeds::freeSeedId(int tier) const
{
  auto t = tiers.find(tier);
  if (t == tiers.end())
    return NO_SEED;
  zv::vector<uint32_t> free;
  for (uint32_t id : t->second)
    if (!used.count(id))
      free.push_back(id);
  if (free.empty())
    return NO_SEED;
  return free[size_t(rand()) % free.size()];
}

zv::string ZvdHttpSeeds::freeSeed(int tier, const zv::string &part1, const zv::string &part2)
{
  const uint32_t id = freeSeedId(tier);
  if (id == NO_SEED)
    return zv::string();
  used.insert(id);
  ZvUrl u(urls[id]);
  u.append(part1);
  u.append(part2);
  return u.str();
}

zv::string ZvdHttpSeeds::anySeed(const zv::string &part1, const zv::string &part2)
{
  for (const auto &t : tiers)
    if (t.first != 0)
    {
      zv::string s = freeSeed(t.first, part1, part2);
      if (!s.empty())
        return s;
    }
  return zv::string();
}

uint32_t ZvdHttpSeeds::getFreeSeedId(int tier) const
{
  Guard g(mutex);
  return freeSeedId(tier);
}

zv::string ZvdHttpSeeds::getFreeSeed(int tier, const zv::string &part1, const zv::string &part2)
{
  Guard g(mutex);
  return freeSeed(tier, part1, part2);
}

zv::string ZvdHttpSeeds::getSeed(const zv::string &part1, const zv::string &part2)
{
  Guard g(mutex);
  // With nothing used, an empty result means there is no ordinary seed, and a second try would not
  // help. With two seeds both lent, the third call clears the marks and lends one again.
  const bool anyUsed = !used.empty();
  zv::string s = anySeed(part1, part2);
  if (s.empty() && anyUsed)
  {
    // Every ordinary seed is taken: start the rotation over, the high-band seeds freed as well.
    used.clear();
    s = anySeed(part1, part2);
  }
  return s;
}

zv::string ZvdHttpSeeds::getHighSeed(const zv::string &part1, const zv::string &part2)
{
  Guard g(mutex);
  return freeSeed(0, part1, part2);
}

bool ZvdHttpSeeds::isHighSeed(const zv::string &url) const
{
  Guard g(mutex);
  auto t = tiers.find(0);
  if (t == tiers.end())
    return false;
  for (uint32_t id : t->second)
  {
    if (ZvStr::begins(url.c_str(), urls[id].c_str()))
      return true;
  }
  return false;
}

// Matches by prefix, as the URL comes back with the parts freeSeed appended; the earliest added
// match wins.
uint32_t ZvdHttpSeeds::recall(const zv::string &url)
{
  Guard g(mutex);
  for (size_t i = 0; i < urls.size(); ++i)
    if (ZvStr::begins(url.c_str(), urls[i].c_str()))
    {
      used.erase(uint32_t(i));
      return uint32_t(i);
    }
  return NO_SEED;
}

size_t ZvdHttpSeeds::size() const
{
  Guard g(mutex);
  return urls.size();
}

zv::string ZvdHttpSeeds::url(uint32_t id) const
{
  Guard g(mutex);
  return id < urls.size() ? urls[id].str() : zv::string();
}

int ZvdHttpSeeds::tierOf(uint32_t id) const
{
  Guard g(mutex);
  for (const auto &t : tiers)
    if (t.second.count(id))
      return t.first;
  return NO_TIER;
}

bool ZvdHttpSeeds::inUse(uint32_t id) const
{
  Guard g(mutex);
  return used.count(id) != 0;
}

size_t ZvdHttpSeeds::inUseCount() const
{
  Guard g(mutex);
  return used.size();
}
