// Lookups of localised texts: in the current language (with the texts added at run time behind the loaded
// ones), missing-key reports and placeholders, the full table by language, plural forms.
#include "locHash.h"
#include "locState.h"
#include <debug/tmv_log.h>
#include <generic/tmv_vector.h>
#include <hash/tmv_fnv1a.h>
#include <ioSys/tmv_dataBlock.h>
#include <algorithm>
#include <string.h>

using namespace locstate;

namespace
{
// FNV-1a hashes of the keys already reported missing, sorted.
tmv::Vector<uint32_t> missing_loc_keys(midmem);
SpinLockReadWriteLock missing_loc_keys_lock;

// True the first time a key (or another with its FNV-1a hash) is asked about.
bool should_report_missing_key(const char *key)
{
  const uint32_t h = fnv1a_hash32(key, strlen(key));
  {
    ScopedSpinReadLock<SpinLockReadWriteLock> lock(missing_loc_keys_lock);
    if (std::binary_search(missing_loc_keys.begin(), missing_loc_keys.end(), h))
      return false;
  }
  ScopedSpinWriteLock<SpinLockReadWriteLock> lock(missing_loc_keys_lock);
  // Another thread may have inserted the same hash between the two locks, so it is looked for
  // again. Inserting at the lower bound keeps the order that binary_search relies on.
  const auto at = std::lower_bound(missing_loc_keys.begin(), missing_loc_keys.end(), h);
  if (at != missing_loc_keys.end() && *at == h)
    return false;
  missing_loc_keys.insert(at, h);
  return true;
}

// The handle is the text pointer itself under another type; get_localized_text casts it back, so
// an entry has no fields to read.
LocalizedTextEntry *as_entry(const char *text) { return reinterpret_cast<LocalizedTextEntry *>(const_cast<char *>(text)); }

enum class MissingReport
{
  ERROR,
  DEBUG,
  NONE,
};

// Tries the loaded table first, then the run-time texts under rtaLock, and reports a miss only
// when both lack the key. A null or empty key, or no table, gives null without a report. Both
// report levels share one set, so a key is logged at most once, at the level of whichever lookup
// recorded it first.
LocalizedTextEntry *lookup(const char *key, MissingReport report)
{
  if (!key || !*key)
    return nullptr;
  ReadLock lock;
  if (!locTable)
    return nullptr;
  const uint64_t hash = loc_hash_key(key);
  if (const char *text = locTable->table.find(hash))
    return as_entry(text);
  {
    ScopedSpinReadLock<NoWritersSpinLockReadWriteLock> rta(rtaLock, READ_TOKEN);
    if (const char *text = rtaTable.find(hash))
      return as_entry(text);
  }
  if (report == MissingReport::ERROR)
  {
    const DataBlock *s = settings();
    // The setting is tested before the key is recorded, so misses while L10nMsg is off do not use
    // up the key's one report.
    if ((!s || blk_bool(s->getBlockByName(s->getNameId("debug")), "L10nMsg", true)) && should_report_missing_key(key))
      logerr("[LANG] error: no key '%s' in localization table", key);
  }
  else if (report == MissingReport::DEBUG && should_report_missing_key(key))
    logdbg("[LANG] no key '%s' in localization table", key);
  return nullptr;
}

// The full table's text of a key in language id lang, null when it has none.
const char *full_text_locked(const char *key, int lang)
{
  const LocalizationTable &t = *locTable;
  const uint32_t *idx = t.mapFull.find(loc_hash_key(key));
  if (!idx || lang >= t.nLangs())
    return nullptr;
  // Texts lie key by key with one slot per language: with 3 languages, key 4 in language 2 is at 2
  // + 3 * 4 = 14.
  const size_t slot = size_t(lang) + size_t(t.nLangs()) * *idx;
  if (slot >= t.tableFull.size())
  {
    logerr("[LANG] check slot < tableFull.size() failed: slot=%d size=%d", int(slot), int(t.tableFull.size()));
    return nullptr;
  }
  return t.fullText(t.tableFull[slot]);
}
} // namespace

LocalizedTextEntry *get_localized_text_id(const char *key) { return lookup(key, MissingReport::ERROR); }
LocalizedTextEntry *get_optional_localized_text_id(const char *key) { return lookup(key, MissingReport::DEBUG); }
LocalizedTextEntry *get_localized_text_id_silent(const char *key) { return lookup(key, MissingReport::NONE); }

const char *get_localized_text(const LocalizedTextEntry *entry)
{
  ReadLock lock;
  return locTable && entry ? reinterpret_cast<const char *>(entry) : "";
}

bool does_localized_text_exist(const char *key)
{
  if (!key || !*key)
    return false;
  ReadLock lock;
  return locTable && locTable->table.find(loc_hash_key(key));
}

// Makes the key its own placeholder text, stored under its hash. Repeats are served under the read
// side; a first request lets that go before taking the write side, as the lock is not re-entrant.
// An empty key is accepted here, unlike in the lookups.
LocalizedTextEntry *get_fake_loc_for_missing_key(const char *key)
{
  if (!key)
    return nullptr;
  const size_t len = strlen(key);
  const uint64_t hash = loc_hash_key(key, len);
  bool differs = false;
  const char *text;
  {
    ReadLock lock;
    text = fakeLocKeys.find(hash);
    // A hit proves only an equal hash, so the stored text is compared with the key to notice two
    // keys sharing one.
    differs = text && strcmp(text, key) != 0;
  }
  if (!text)
  {
    WriteLock lock;
    text = fakeLocKeys.tryAddString(hash, key, len, &differs);
  }
  if (differs)
    logerr("[LANG] wyhash collision on fake key '%s' (hash 0x%llx) -- bump LOC_HASH_SEED and rebuild", key, hash);
  return as_entry(text);
}

int getLangId(const char *lang)
{
  if (!lang || !*lang)
    return -1;
  ReadLock lock;
  return locTable ? locTable->langs.getNameId(lang) : -1;
}

const char *getLangById(int id)
{
  if (id < 0)
    return nullptr;
  ReadLock lock;
  return locTable && id < locTable->nLangs() ? locTable->langs.getName(id) : nullptr;
}

const char *get_localized_text_for_lang(const char *key, const char *lang)
{
  if (!key || !*key || !lang || !*lang)
    return nullptr;
  ReadLock lock;
  if (!locTable)
    return nullptr;
  const int id = locTable->langs.getNameId(lang);
  return id >= 0 ? full_text_locked(key, id) : nullptr;
}

const char *get_localized_text_for_lang_id(const char *key, int langId)
{
  if (!key || !*key || langId < 0)
    return nullptr;
  ReadLock lock;
  return locTable ? full_text_locked(key, langId) : nullptr;
}

int get_plural_form_id(int n)
{
  ReadLock lock;
  // -1 stands for no table, no rule chosen yet, or a language without a rule, for which
  // null_plural returns it.
  return locTable && locTable->pluralFn ? locTable->pluralFn(n) : -1;
}

int get_plural_form_id_for_lang(const char *lang, int n)
{
  if (!lang || !*lang)
    return -1;
  ReadLock lock;
  if (!locTable)
    return -1;
  const int id = locTable->langs.getNameId(lang);
  // Rules are indexed by language id, so the list must stay parallel to langs; an id beyond it
  // gives -1, like an unknown language.
  return id >= 0 && uint32_t(id) < locTable->langPluralFns.size() ? locTable->langPluralFns[id](n) : -1;
}
