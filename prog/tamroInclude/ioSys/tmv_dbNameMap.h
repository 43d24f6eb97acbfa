// The name map of DataBlock trees and the operations on shared name maps.
#pragma once
#include <atomic>
#include <generic/tmv_oaHashNameMap.h>
#include <stdint.h>

using DBNameMapBase = OAHashNameMap<false, DefaultOAHasher<false, unsigned int>>;

class DBNameMap : public DBNameMapBase
{
public:
  // Use count of a shared map: one unit per tree loaded against it.
  mutable std::atomic<uint32_t> refCount{0};

  void addRef() const { refCount.fetch_add(1, std::memory_order_relaxed); }
  void delRef() const { refCount.fetch_sub(1, std::memory_order_acq_rel); }
};

// Writes the base-64 digits of n (least significant first, "A".."/") and a NUL into buf; returns buf.
char *make_placeholder_str(int n, char (&buf)[16]);

namespace dblk
{
struct ShrinkStats
{
  uint32_t added = 0;
  uint32_t removed = 0;
  uint32_t placeholders = 0;
};

DBNameMap *create_db_names();
void destroy_db_names(DBNameMap *nm);
int db_names_count(DBNameMap *nm);
// True only when the name was added by this call.
bool add_name_to_name_map(DBNameMap &nm, const char *name);
// A new map (owned by the caller) with exactly the names of `used` plus placeholders, in which every name of
// `prev` that `used` still holds keeps its id.
DBNameMap *shrink_names_saving_order(const DBNameMap &used, const DBNameMap &prev, ShrinkStats &stats);
} // namespace dblk
