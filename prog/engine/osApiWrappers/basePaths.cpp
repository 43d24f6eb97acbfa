// The base-path list: up to 64 folders, tried in slot order, whose strings live in one 4096-byte store.
#include "fileLayerInternal.h"
#include <osApiWrappers/tmv_localConv.h>
#include <debug/tmv_log.h>

// Filled slots stay packed from 0 and the first null ends the list, which the loops below rely on.
// Each pointer leads into path_store.
const char *df_base_path[DF_MAX_BASE_PATH_NUM];
unsigned char df_base_path_vrom_mounted[DF_MAX_BASE_PATH_NUM];
bool vromfs_first_priority = true;

static char path_store[4096];
static int store_used = 0;
// Removals since the last compaction; a removed string keeps its bytes until the store is compacted.
static int removed_count = 0;

// The comparison ignores case, so paths that differ only in case count as duplicates.
static int find_base_path(const char *path)
{
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
    if (dd_stricmp(df_base_path[i], path) == 0)
      return i;
  return -1;
}

static int used_slots()
{
  int n = 0;
  while (n < DF_MAX_BASE_PATH_NUM && df_base_path[n])
    n++;
  return n;
}

// Works from a copy because slot order can differ from store order: after adding "b" and then "a"
// in front, writing "a" to the start in place would overwrite "b". Pointers handed out earlier no
// longer match their text afterwards.
static void compact_store()
{
  static char aside[sizeof(path_store)];
  memcpy(aside, path_store, store_used);
  removed_count = 0;
  store_used = 0;
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
  {
    // The copy has the same layout, so the old offset finds the string in it.
    const char *old = aside + (df_base_path[i] - path_store);
    size_t sz = strlen(old) + 1;
    memcpy(path_store + store_used, old, sz);
    df_base_path[i] = path_store + store_used;
    store_used += int(sz);
  }
}

// Copies the path into the store, compacting it when that makes room; null when it does not fit.
static const char *store_copy(const char *path)
{
  int sz = int(strlen(path)) + 1;
  if (store_used + sz > int(sizeof(path_store)) && removed_count > 0)
    compact_store();
  if (store_used + sz > int(sizeof(path_store)))
    return nullptr;
  char *copy = path_store + store_used;
  memcpy(copy, path, sz);
  store_used += sz;
  return copy;
}

bool dd_add_base_path(const char *path, bool insert_first)
{
  if (!path || find_base_path(path) >= 0)
    return false;
  int n = used_slots();
  if (n == DF_MAX_BASE_PATH_NUM)
    return false;
  // Comes after the duplicate and full-list checks, so a refused path takes no store bytes.
  const char *copy = store_copy(path);
  if (!copy)
    return false;
  if (insert_first)
  {
    memmove(df_base_path + 1, df_base_path, n * sizeof(df_base_path[0]));
    df_base_path[0] = copy;
  }
  else
    df_base_path[n] = copy;
  rebuild_basepath_vrom_mounted();
  return true;
}

// The returned pointer still leads into the store, so use or copy the text before the next add,
// which may overwrite it.
const char *dd_remove_base_path(const char *path)
{
  if (!path)
    return nullptr;
  int i = find_base_path(path);
  if (i < 0)
    return nullptr;
  const char *removed = df_base_path[i];
  // Closes the gap: for slot 2 of 64, the 61 pointers after it move down, and the last slot
  // becomes null.
  memmove(df_base_path + i, df_base_path + i + 1, (DF_MAX_BASE_PATH_NUM - 1 - i) * sizeof(df_base_path[0]));
  df_base_path[DF_MAX_BASE_PATH_NUM - 1] = nullptr;
  removed_count++;
  rebuild_basepath_vrom_mounted();
  return removed;
}

void dd_clear_base_paths()
{
  memset(df_base_path, 0, sizeof(df_base_path));
  memset(df_base_path_vrom_mounted, 0, sizeof(df_base_path_vrom_mounted));
  store_used = 0;
  removed_count = 0;
}

void dd_dump_base_paths()
{
  logdbg("Base path list:");
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
    logdbg("%i: '%s'", i, df_base_path[i]);
  logdbg("End of base path list");
}

// Start with *index at 0 or below; it is left one past the slot returned. With two paths it goes
// 0, 1, 2, then 64 with a null result.
const char *df_next_base_path(int *index)
{
  if (!index || *index >= DF_MAX_BASE_PATH_NUM)
    return nullptr;
  for (int i = *index < 0 ? 0 : *index; i < DF_MAX_BASE_PATH_NUM; i++)
    if (df_base_path[i])
    {
      *index = i + 1;
      return df_base_path[i];
    }
  *index = DF_MAX_BASE_PATH_NUM;
  return nullptr;
}
