// The hint table of the call-site member caches and their lookup on a miss.
#include "sqmembercache.h"

namespace sqmembercache
{
std::atomic<SQUnsignedInteger32> node_hints[SLOT_COUNT] = {};

SQTable::HashNode *find_node_slow(const SQTable *t, const tagSQObject &key, std::atomic<SQUnsignedInteger32> &hint)
{
  SQTable::HashNode *n = t->_Get(key);
  if (n)
    hint.store(SQUnsignedInteger32(n - t->_nodes), std::memory_order_relaxed);
  return n;
}
} // namespace sqmembercache
