// The pool of HTTP seeds shared by every project of one downloader: base URLs grouped in tiers (-1 forced,
// 0 high-band, 1 and up ordinary, lower first), each seed handed to one download at a time.
#pragma once
#include <zovix2/zv_types.h>
#include <zovix2/zv_url.h>
#include <mutex>

class ZvdHttpSeeds
{
public:
  static constexpr uint32_t NO_SEED = 0xFFFFFFFFu;

  ZvdHttpSeeds() = default;
  ZvdHttpSeeds(const ZvdHttpSeeds &) = delete;
  ZvdHttpSeeds &operator=(const ZvdHttpSeeds &) = delete;

  // An ordinary seed; a tier below 1 counts as 1.
  void add(const zv::string &url, int tier);
  // Any tier, -1 and 0 included. Re-adding a URL moves its seed to the new tier.
  void addSeed(const zv::string &url, int tier);

  uint32_t getFreeSeedId(int tier) const;
  // The seed's URL followed by /part1/part2, the seed marked in use; empty when the tier has no free seed.
  zv::string getFreeSeed(int tier, const zv::string &part1, const zv::string &part2);
  zv::string getSeed(const zv::string &part1, const zv::string &part2);
  zv::string getHighSeed(const zv::string &part1, const zv::string &part2);
  bool isHighSeed(const zv::string &url) const;
  // Gives back the seed that url lies under; its id, or NO_SEED.
  uint32_t recall(const zv::string &url);

  // Readers for tests and status lines.
  size_t size() const;
  zv::string url(uint32_t id) const;
  // The seed's tier, or NO_TIER when the id is unknown.
  static constexpr int NO_TIER = -0x7FFFFFFF - 1;
  int tierOf(uint32_t id) const;
  bool inUse(uint32_t id) const;
  size_t inUseCount() const;

private:
  using Tiers = zv::vector_map<int32_t, zv::set<uint32_t>>;

  uint32_t freeSeedId(int tier) const;
  zv::string freeSeed(int tier, const zv::string &part1, const zv::string &part2);
  zv::string anySeed(const zv::string &part1, const zv::string &part2);

  zv::vector<ZvUrl> urls;
  Tiers tiers;
  zv::set<uint32_t> used;
  // One lock per operation: the host's threads, the action threads and the session's thread share the pool.
  mutable std::mutex mutex;
};
