/*
 * Turns parsed CSV rows into table entries: a key is hashed, checked against the known key texts
 * and given an index, and the index then picks where the value's text is written. A single-column
 * load numbers its keys for itself through idxToHash and hashToIdx, while a full load uses the
 * lasting indexes of mapFull.
 */
#include "locTableParserCB.h"
#include "locHash.h"
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <string.h>

LocTableParserCB::LocTableParserCB(LocalizationTable &tbl, LocKeyDump *dump) :
  locTbl(&tbl), keyStrings(dump ? static_cast<LocStringTable *>(dump) : &tbl.keys), idxToHash(midmem), scratch(tmpmem)
{}

int LocTableParserCB::getCount(bool full) { return int(full ? locTbl->mapFull.size() : idxToHash.size()); }

// A temporary buffer that onKeyProcessed frees; the lasting copy of the key is the one keyUsable
// stores.
char *LocTableParserCB::addKey(int, int len) { return static_cast<char *>(tmpmem->alloc(size_t(len))); }

bool LocTableParserCB::keyUsable(uint64_t hash, const char *key)
{
  bool differs = false;
  keyStrings->tryAddString(hash, key, strlen(key), &differs);
  if (!differs)
  {
    // A usable key ends the run of one collision, so the same hash is reported again if it
    // collides in a later row.
    reportedCollision = 0;
    return true;
  }
  if (reportedCollision != hash)
    logerr("[LANG] wyhash collision on key '%s' (hash 0x%llx) -- bump LOC_HASH_SEED and rebuild", key, hash);
  reportedCollision = hash;
  return false;
}

int LocTableParserCB::getKey(const char *key, bool full)
{
  const uint64_t hash = loc_hash_key(key);
  if (full)
  {
    const uint32_t *idx = locTbl->mapFull.find(hash);
    return idx && keyUsable(hash, key) ? int(*idx) : -1;
  }
  if (const uint32_t *idx = hashToIdx.find(hash))
    return keyUsable(hash, key) ? int(*idx) : -1;
  // A key an earlier load stored gets an index of this load.
  if (!locTbl->table.find(hash) || !keyUsable(hash, key))
    return -1;
  idxToHash.push_back(hash);
  hashToIdx.insert(hash, idxToHash.size() - 1);
  return int(idxToHash.size() - 1);
}

void LocTableParserCB::onKeyProcessed(int, char *key, bool full)
{
  const uint64_t hash = loc_hash_key(key);
  if (keyUsable(hash, key))
  {
    if (full)
    {
      // Position 0 of the full table's texts reads as "".
      if (!locTbl->textsFull.totalUsed())
        locTbl->textsFull.addString("", 0);
      const uint32_t index = locTbl->mapFull.size();
      locTbl->mapFull.insert(hash, index);
      // With 3 languages the key of index 1 needs (1 + 1) * 3 = 6 entries. The new ones are 0, the
      // empty text, until addValue sets them.
      const uint32_t entries = (index + 1) * uint32_t(locTbl->nLangs());
      if (locTbl->tableFull.size() < entries)
        locTbl->tableFull.resize(entries, 0);
    }
    else
    {
      idxToHash.push_back(hash);
      hashToIdx.insert(hash, idxToHash.size() - 1);
    }
  }
  // Freed for a refused key too, as nothing else holds this buffer.
  tmpmem->free(key);
}

char *LocTableParserCB::dropValue(int len)
{
  // All dropped values share this buffer, so its content lasts only until the next one.
  if (scratch.size() < uint32_t(len))
    scratch.resize(uint32_t(len));
  return scratch.data();
}

char *LocTableParserCB::addValue(int idx, int len, int lang)
{
  // A refused key has index -1, but its value still needs somewhere to be written.
  if (idx < 0)
    return dropValue(len);
  if (lang >= 0)
  {
    const int n = locTbl->nLangs();
    // The entry's place depends on the number of languages, so a language added after keys were
    // stored would make the indexes below point at wrong entries.
    if ((int)locTbl->tableFull.size() != (int)locTbl->mapFull.size() * n || lang >= n ||
        uint32_t(idx) >= locTbl->mapFull.size())
    {
      logerr("[LANG] check (int)locTbl->tableFull.size() == (int)locTbl->mapFull.size() * nLangs failed: "
             "tableFull.size() = %d mapFull.size()=%u nLangs=%d",
        (int)locTbl->tableFull.size(), locTbl->mapFull.size(), n);
      return dropValue(len);
    }
    uint32_t pos;
    char *room = locTbl->textsFull.allocate(uint32_t(len), pos);
    // Language 2 of key 1 with 3 languages is entry 2 + 1 * 3 = 5. A repeated key moves the entry
    // to the newer text.
    locTbl->tableFull[uint32_t(lang) + uint32_t(idx) * uint32_t(n)] = pos;
    return room;
  }
  if (idx >= (int)idxToHash.size())
  {
    logerr("[LANG] check n < (int)idxToHash.size() failed: n=%d size=%d", idx, (int)idxToHash.size());
    return dropValue(len);
  }
  return locTbl->table.setString(idxToHash[idx], uint32_t(len));
}

void LocTableParserCB::reserve(int rows)
{
  // Only the capacity grows; the size must stay at keys * languages for the check in addValue.
  if (rows > 0)
    locTbl->tableFull.reserve(locTbl->tableFull.size() + uint32_t(rows) * uint32_t(locTbl->nLangs()));
}
