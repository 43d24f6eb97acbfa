/*
 * Creates and destroys name maps on the heap and renumbers a set of names to agree with an earlier
 * one. The renumbering walks the earlier map id by id, keeps names still in use at their old id
 * and fills the holes with names new to it, then with generated placeholders once those run out. A
 * map created here is released through destroy_db_names.
 */
#include <debug/tmv_fatal.h>
#include <ioSys/tmv_dbNameMap.h>
#include <memory/tmv_memBase.h>
#include <new>

// Writes n in base 64, lowest digit first: 0 gives "A" and 64 gives "AB". A non-negative int needs
// at most six digits, so buf has room.
char *make_placeholder_str(int n, char (&buf)[16])
{
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  G_ASSERT(n >= 0);
  uint32_t v = uint32_t(n);
  int i = 0;
  do
  {
    buf[i++] = digits[v & 63];
    v >>= 6;
  } while (v);
  buf[i] = 0;
  return buf;
}

namespace dblk
{
DBNameMap *create_db_names() { return new (memalloc(sizeof(DBNameMap))) DBNameMap; }

void destroy_db_names(DBNameMap *nm)
{
  if (!nm)
    return;
  nm->~DBNameMap();
  memfree_anywhere(nm);
}

int db_names_count(DBNameMap *nm) { return nm ? int(nm->nameCount()) : 0; }

bool add_name_to_name_map(DBNameMap &nm, const char *name)
{
  if (!name)
    return false;
  const uint32_t before = nm.nameCount();
  nm.addNameId(name);
  return nm.nameCount() != before;
}

DBNameMap *shrink_names_saving_order(const DBNameMap &used, const DBNameMap &prev, ShrinkStats &stats)
{
  DBNameMap *res = create_db_names();
  res->reserve(int(used.nameCount() > prev.nameCount() ? used.nameCount() : prev.nameCount()));
  uint32_t c = 0;
  int k = 0;
  auto prevLacks = [&](uint32_t id) {
    unsigned len = 0;
    const char *s = used.getName(int(id), &len);
    return prev.getNameId(s, len) < 0;
  };
  for (uint32_t i = 0; i < prev.nameCount(); i++)
  {
    unsigned len = 0;
    const char *s = prev.getName(int(i), &len);
    // A name listed twice in prev keeps only its first place; the second one is a hole like a dropped name,
    // so that every later id still lands where it was.
    if (used.getNameId(s, len) >= 0 && res->getNameId(s, len) < 0)
    {
      res->addNameId(s, len);
      continue;
    }
    stats.removed++;
    // The cursor c only moves forward and the loop at the end continues from it. With prev a, b, c
    // and used c, d, a, the hole at b skips c, takes d, and the result is a, d, c.
    while (c < used.nameCount() && !prevLacks(c))
      c++;
    if (c < used.nameCount())
    {
      const char *u = used.getName(int(c), &len);
      res->addNameId(u, len);
      stats.added++;
      c++;
      continue;
    }
    char buf[16];
    // Numbers whose text is itself a used name are passed over, so a placeholder cannot take that
    // name's id.
    do
      make_placeholder_str(k++, buf);
    while (used.getNameId(buf) >= 0);
    res->addNameId(buf);
    stats.placeholders++;
  }
  for (; c < used.nameCount(); c++)
    if (prevLacks(c))
    {
      unsigned len = 0;
      const char *u = used.getName(int(c), &len);
      const uint32_t before = res->nameCount();
      res->addNameId(u, len);
      if (res->nameCount() != before)
        stats.added++;
    }
  return res;
}
} // namespace dblk
