// RoDataBlock: loading and patching of a dump, and the lookups by name id.
#include <debug/tmv_log.h>
#include <generic/tmv_vector.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_genIo.h>
#include <ioSys/tmv_roDataBlock.h>
#include <memory/tmv_memBase.h>
#include <string.h>

RoDataBlock RoDataBlock::emptyBlock = {nullptr, 0, nullptr, 0, nullptr, -1, 0};

namespace
{
constexpr uint32_t RECORD = sizeof(RoDataBlock);

uint32_t rd32(const char *p)
{
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}
int32_t rd32s(const char *p) { return int32_t(rd32(p)); }

// Values kept in the record itself (also the types without a value, which are never read).
bool inline_type(uint32_t type)
{
  return type != DataBlock::TYPE_STRING && (type >= DataBlock::TYPE_UNKNOWN || DataBlock::typeSize(type) <= 4);
}

// Offsets of the fields of a record as it lies in the dump.
enum : uint32_t
{
  R_PARAMS = 0,
  R_PARAM_COUNT = 4,
  R_BLOCKS = 16,
  R_BLOCK_COUNT = 20,
  R_NAME_MAP = 32,
  R_NAME_ID = 40,
};

// A range of consecutive records still to visit.
struct Pending
{
  uint64_t first;
  uint64_t left;
};

// Checks the raw dump before it is patched: every table inside the dump and aligned for the pointers that
// patching writes, every block record claimed by exactly one parent (so the tree has no cycles and no record is
// patched twice), no record overlapping the name-map record or the name table, and one name map for all blocks.
class DumpChecker
{
public:
  DumpChecker(const char *base, uint64_t sz, uint64_t alloc) : base(base), sz(sz), claimed(tmpmem)
  {
    claimed.resize(uint32_t((alloc / 8 + 7) / 8), 0);
  }

  bool check()
  {
    nmOfs = rd32s(base + R_NAME_MAP);
    if (nmOfs >= 0)
    {
      if (!aligned(uint64_t(nmOfs), 8) || !inside(uint64_t(nmOfs), 16) || !claim(uint64_t(nmOfs), 16))
        return false;
      const uint64_t table = rd32(base + nmOfs), count = rd32(base + nmOfs + 4);
      if (count && (!aligned(table, 8) || !inside(table, count * 8) || !claim(table, count * 8)))
        return false;
    }
    if (!claim(0, RECORD))
      return false;
    tmv::Vector<Pending> pending(tmpmem);
    pending.push_back(Pending{0, 1});
    while (!pending.empty())
    {
      Pending &r = pending.back();
      if (!r.left)
      {
        pending.pop_back();
        continue;
      }
      const char *rec = base + r.first;
      r.first += RECORD;
      r.left--;
      const uint64_t pofs = rd32(rec + R_PARAMS), pcnt = rd32(rec + R_PARAM_COUNT);
      if (pcnt && (!aligned(pofs, 4) || !inside(pofs, pcnt * sizeof(RoDataBlock::Param))))
        return false;
      const int32_t nm = rd32s(rec + R_NAME_MAP);
      if (nm >= 0 && nm != nmOfs)
        return false;
      const uint64_t cofs = rd32(rec + R_BLOCKS), ccnt = rd32(rec + R_BLOCK_COUNT);
      if (ccnt)
      {
        if (!aligned(cofs, 8) || !inside(cofs, ccnt * RECORD) || !claim(cofs, ccnt * RECORD))
          return false;
        pending.push_back(Pending{cofs, ccnt});
      }
    }
    return true;
  }

  int32_t nameMapOfs() const { return nmOfs; }

private:
  const char *base;
  uint64_t sz;
  int32_t nmOfs = -1;
  tmv::Vector<uint8_t> claimed; // one bit per 8 bytes

  static bool aligned(uint64_t ofs, uint64_t a) { return ofs % a == 0; }
  bool inside(uint64_t ofs, uint64_t len) const { return ofs <= sz && len <= sz - ofs; }
  // Marks [ofs, ofs + len) as taken by a patched structure; false when any of it already is.
  bool claim(uint64_t ofs, uint64_t len)
  {
    for (uint64_t u = ofs / 8, e = (ofs + len) / 8; u < e; u++)
    {
      uint8_t &byte = claimed[uint32_t(u / 8)];
      const uint8_t bit = uint8_t(1u << (u % 8));
      if (byte & bit)
        return false;
      byte |= bit;
    }
    return true;
  }
};

// Whether a zero-terminated text starts at offset `ofs` of the dump and ends inside it.
bool text_inside(const char *base, uint64_t sz, int64_t ofs)
{
  return ofs >= 0 && uint64_t(ofs) < sz && memchr(base + ofs, 0, size_t(sz - uint64_t(ofs))) != nullptr;
}

bool value_inside(const RoDataBlock &b, const RoDataBlock::Param &p, const char *base, uint64_t sz)
{
  if (inline_type(p.type))
    return true; // unknown types are never read
  if (!b.nameMap)
    return false;
  const int64_t ofs = int64_t(reinterpret_cast<const char *>(b.nameMap) - base) + int32_t(p.v);
  if (p.type == DataBlock::TYPE_STRING)
    return text_inside(base, sz, ofs);
  const uint64_t n = DataBlock::typeSize(p.type);
  return ofs >= 0 && uint64_t(ofs) <= sz && n <= sz - uint64_t(ofs);
}

// After patching: every name text and every param value lies inside the dump (texts end inside it).
bool check_values(const RoDataBlock &root, const char *base, uint64_t sz)
{
  if (const RoDataBlock::NameMap *nm = root.nameMap)
    for (uint64_t i = 0; i < nm->count; i++)
      if (nm->names[i].text && !text_inside(base, sz, nm->names[i].text - base))
        return false;
  tmv::Vector<const RoDataBlock *> pending(tmpmem);
  pending.push_back(&root);
  while (!pending.empty())
  {
    const RoDataBlock *b = pending.back();
    pending.pop_back();
    for (uint32_t i = 0; i < uint32_t(b->paramCount()); i++)
      if (!value_inside(*b, b->getParam(i), base, sz))
        return false;
    for (uint32_t i = 0; i < uint32_t(b->blockCount()); i++)
      pending.push_back(b->getBlock(i));
  }
  return true;
}

void patch_record(RoDataBlock &b, char *base)
{
  const char *raw = reinterpret_cast<const char *>(&b);
  const uint32_t pofs = rd32(raw + R_PARAMS), pcnt = rd32(raw + R_PARAM_COUNT);
  const uint32_t cofs = rd32(raw + R_BLOCKS), ccnt = rd32(raw + R_BLOCK_COUNT);
  const int32_t nm = rd32s(raw + R_NAME_MAP);
  b.params = pcnt ? reinterpret_cast<RoDataBlock::Param *>(base + pofs) : nullptr;
  b.paramsCount = pcnt;
  b.blocks = ccnt ? reinterpret_cast<RoDataBlock *>(base + cofs) : nullptr;
  b.blocksCount = ccnt;
  b.nameMap = nm >= 0 ? reinterpret_cast<RoDataBlock::NameMap *>(base + nm) : nullptr;
}

void patch_name_map(char *base, int32_t nm_ofs)
{
  char *rec = base + nm_ofs;
  const uint32_t table = rd32(rec), count = rd32(rec + 4);
  RoDataBlock::NameEntry *names = count ? reinterpret_cast<RoDataBlock::NameEntry *>(base + table) : nullptr;
  for (uint32_t i = 0; i < count; i++)
  {
    const int32_t ofs = rd32s(reinterpret_cast<const char *>(names + i));
    names[i].text = ofs >= 0 ? base + ofs : nullptr;
  }
  RoDataBlock::NameMap *m = reinterpret_cast<RoDataBlock::NameMap *>(rec);
  m->names = names;
  m->count = count;
}
} // namespace

void RoDataBlock::patchData(void *base_)
{
  char *base = static_cast<char *>(base_);
  patch_record(*this, base);
  tmv::Vector<Pending> pending(tmpmem);
  if (blocksCount)
    pending.push_back(Pending{0, blocksCount});
  // Ranges hold indexes into the children of the block that pushed them; the stack keeps those blocks.
  tmv::Vector<RoDataBlock *> owners(tmpmem);
  owners.push_back(this);
  while (!pending.empty())
  {
    Pending &r = pending.back();
    if (!r.left)
    {
      pending.pop_back();
      owners.pop_back();
      continue;
    }
    RoDataBlock &c = owners.back()->blocks[r.first++];
    r.left--;
    patch_record(c, base);
    if (c.blocksCount)
    {
      pending.push_back(Pending{0, c.blocksCount});
      owners.push_back(&c);
    }
  }
}

RoDataBlock *RoDataBlock::load(IGenLoad &crd, int sz)
{
  if (sz == -1)
    sz = crd.readInt();
  const char *src = crd.getTargetName();
  if (!src)
    src = "";
  const int64_t total = crd.getTargetDataSize();
  if (sz < 0 || (total >= 0 && int64_t(sz) > total - crd.tell()))
  {
    logerr("RoDataBlock: bad dump size %d in '%s'", sz, src);
    return nullptr;
  }
  const uint64_t alloc = sz < int(RECORD) ? RECORD : uint64_t(sz);
  char *mem = static_cast<char *>(tmpmem->alloc(size_t(alloc)));
  // A dump shorter than a record leaves an empty root without a name and, rather than a name map on top of
  // the root itself, without a name map.
  memset(mem, 0, RECORD);
  const int32_t none = -1;
  memcpy(mem + R_NAME_MAP, &none, sizeof(none));
  memcpy(mem + R_NAME_ID, &none, sizeof(none));
  try
  {
    crd.read(mem, sz);
  }
  catch (...)
  {
    tmpmem->free(mem);
    throw;
  }

  DumpChecker checker(mem, uint64_t(sz), alloc);
  bool ok = checker.check();
  RoDataBlock *root = reinterpret_cast<RoDataBlock *>(mem);
  if (ok)
  {
    root->patchData(mem);
    if (checker.nameMapOfs() >= 0)
      patch_name_map(mem, checker.nameMapOfs());
    ok = check_values(*root, mem, uint64_t(sz));
  }
  if (!ok)
  {
    logerr("RoDataBlock: dump of %d bytes in '%s' has tables outside it or blocks claimed twice", sz, src);
    tmpmem->free(mem);
    return nullptr;
  }
  return root;
}

const char *RoDataBlock::getParamData(const Param &p) const
{
  if (inline_type(p.type))
    return reinterpret_cast<const char *>(&p.v);
  return nameMap ? reinterpret_cast<const char *>(nameMap) + int32_t(p.v) : nullptr;
}

const char *RoDataBlock::getName(int id) const
{
  if (!nameMap || id < 0 || uint64_t(id) >= nameMap->count)
    return nullptr;
  return nameMap->names[id].text;
}

int RoDataBlock::getNameId(const char *name) const
{
  if (!nameMap || !name || !nameMap->count)
    return -1;
  const NameEntry *t = nameMap->names;
  auto cmp = [&](int i) { return strcmp(name, t[i].text ? t[i].text : ""); };
  const int n = int(nameMap->count);
  int c = cmp(0);
  if (c <= 0)
    return c == 0 ? 0 : -1;
  c = cmp(n - 1);
  if (c >= 0)
    return c == 0 ? n - 1 : -1;
  int lo = 0, hi = n - 1; // name lies strictly between t[lo] and t[hi]
  while (hi - lo > 1)
  {
    const int mid = lo + (hi - lo) / 2;
    c = cmp(mid);
    if (c == 0)
      return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return -1;
}

const RoDataBlock *RoDataBlock::getBlockByName(int name_id, int start_after) const
{
  for (uint64_t i = start_after < 0 ? 0 : uint64_t(start_after) + 1; i < blocksCount; i++)
    if (blocks[i].nameId == name_id)
      return blocks + i;
  return nullptr;
}

RoDataBlock *RoDataBlock::getBlockByName(int name_id, int start_after)
{
  return const_cast<RoDataBlock *>(static_cast<const RoDataBlock *>(this)->getBlockByName(name_id, start_after));
}

int RoDataBlock::findParam(int name_id, int start_after) const
{
  for (uint64_t i = start_after < 0 ? 0 : uint64_t(start_after) + 1; i < paramsCount; i++)
    if (int(params[i].nameId) == name_id)
      return int(i);
  return -1;
}
