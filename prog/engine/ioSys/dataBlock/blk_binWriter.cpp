/*
 * Writes a DataBlock tree in binary: an optional form byte, the names section, three counts, the
 * data area, the param records and the block records. The tree is first flattened level by level,
 * so a block's children are neighbours and one index plus a count describes them. Names and param
 * values are then translated from the tree's storage to the storage being written. With dedup on,
 * equal param runs are written once and each block that has params also stores where its run
 * starts. Save exceptions end as a false result in the outer methods.
 */
#include "blk_binFormat.h"
#include <generic/tmv_hashedKeyMap.h>
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <generic/tmv_relocatableFixedVector.h>
#include <hash/tmv_wyhash.h>
#include <ioSys/tmv_fileIo.h>
#include <string.h>

using Param = DataBlock::Param;

namespace
{
// One block record before packing. nameIdPlus1 is 0 for a block without a name, and firstBlock has
// a meaning only when blockCount is not 0.
struct DataBlockInfo
{
  uint32_t nameIdPlus1 = 0;
  uint16_t paramCount = 0;
  uint16_t blockCount = 0;
  uint32_t firstBlock = 0;
};

void write_packed(const DataBlockInfo &b, IGenSave &cwr)
{
  writeCompressedUnsignedGeneric(b.nameIdPlus1, cwr);
  writeCompressedUnsignedGeneric(b.paramCount, cwr);
  writeCompressedUnsignedGeneric(b.blockCount, cwr);
  // The reader takes this number only after a non-zero block count, so both sides must keep the
  // same condition.
  if (b.blockCount)
    writeCompressedUnsignedGeneric(b.firstBlock, cwr);
}

// The data area of one write: every distinct byte run is stored once.
class ComplexDataContainer
{
public:
  tmv::Vector<char> data;

  // Returns the offset of an equal run already stored, or appends the bytes. Callers get offsets
  // because data may move as it grows. A run matches only in its full size; the tail of a longer
  // text is not reused.
  uint32_t store(const void *bytes, uint32_t n)
  {
    const uint32_t h = hashOf(bytes, n);
    const Entry *found = nullptr;
    // Different runs can share a hash, so size and bytes decide; returning true ends the search.
    index.find(h, [&](uint32_t e) {
      if (entries[e].size == n && memcmp(data.data() + entries[e].ofs, bytes, n) == 0)
        found = &entries[e];
      return found != nullptr;
    });
    if (found)
      return found->ofs;
    const uint32_t ofs = data.size();
    data.insert(data.end(), static_cast<const char *>(bytes), static_cast<const char *>(bytes) + n);
    entries.push_back(Entry{ofs, n});
    index.insert(h, entries.size() - 1);
    return ofs;
  }
  // Fills with zero bytes up to a multiple of 4: 5 bytes become 8, and 8 stay 8.
  void padTo4()
  {
    while (data.size() & 3)
      data.push_back(0);
  }

private:
  struct Entry
  {
    uint32_t ofs, size;
  };
  static uint32_t hashOf(const void *p, uint32_t n)
  {
    const uint32_t h = uint32_t(wyhash(p, n, 0));
    // Keeps 0 from being used as a key of the index; the run hashes below get the same treatment.
    return h ? h : 0x80000000u;
  }
  tmv::Vector<Entry> entries;
  HashedKeyMap<uint32_t, uint32_t> index;
};

// first is the run's place in the full param list, uniqueIndex its place in the shortened list
// that is written.
struct UniqueRun
{
  uint32_t first;
  uint16_t count;
  uint32_t uniqueIndex;
};

// A name id of the tree expressed in the target storage: -1 when it has no such name.
int target_name_id(const DataBlockShared &target, const char *text)
{
  const size_t len = strlen(text);
  return target.getNameId(text, len, DBNameMap::string_hash(text, len));
}
} // namespace

// Works in passes over one flattened list. The first translates params and stores texts, the
// second builds block records and stores the larger values, and then everything is written. The
// block order must stay the same throughout, because params are matched to blocks by position
// alone.
void DataBlock::saveToBinStreamWithoutNames(const DataBlockShared &names, IGenSave &cwr, bool dedup) const
{
  // When the target is the tree's own storage, its ids are already right; otherwise each name is
  // looked up again by its text.
  const bool own = &names == shared;
  tmv::RelocatableFixedVector<const DataBlock *, 64> list;
  list.push_back(this);
  // The list grows while it is walked, so its size is read anew each time. A root with children A
  // and B, where A has child C, gives root, A, B, C; the root's firstBlock is 1 and A's is 3.
  for (uint32_t i = 0; i < list.size(); i++)
    for (uint32_t c = 0, n = uint32_t(list[i]->blockCount()); c < n; c++)
      list.push_back(list[i]->getBlock(c));

  ComplexDataContainer pool;
  tmv::RelocatableFixedVector<Param, 64> params;
  for (const DataBlock *b : list)
  {
    const Param *src = b->getParamsPtr();
    for (uint32_t i = 0, n = uint32_t(b->paramCount()); i < n; i++)
    {
      Param p = src[i];
      if (!own)
      {
        const char *text = getName(int(p.nameId));
        G_ASSERT_TEXT(text, "name");
        const int id = text ? target_name_id(names, text) : 0;
        p.nameId = id < 0 ? 0xFFFFFFu : uint32_t(id);
      }
      // A reference to a name in the own storage is kept. Any other text becomes a name reference
      // if the target has that name, and otherwise goes into the data area with its zero byte.
      if (p.type == TYPE_STRING && !(own && (p.v & STRING_NAME_BIT)))
      {
        const char *text = b->getParamData(src[i]);
        const int id = target_name_id(names, text);
        p.v = id >= 0 ? uint32_t(id) | STRING_NAME_BIT : pool.store(text, uint32_t(strlen(text) + 1));
      }
      params.push_back(p);
    }
  }

  tmv::RelocatableFixedVector<DataBlockInfo, 64> infos;
  // nextChild starts at 1 because the root is record 0. at walks params in the order in which the
  // first pass filled it.
  uint32_t nextChild = 1, at = 0;
  bool padded = false;
  for (const DataBlock *b : list)
  {
    DataBlockInfo info;
    info.nameIdPlus1 = b->nameWord & NAME_ID_MASK;
    if (!own && info.nameIdPlus1)
    {
      const char *text = getName(b->getBlockNameId());
      const int id = text ? target_name_id(names, text) : -1;
      info.nameIdPlus1 = uint32_t(id + 1);
    }
    info.paramCount = uint16_t(b->paramCount());
    info.blockCount = uint16_t(b->blockCount());
    if (info.blockCount)
    {
      info.firstBlock = nextChild;
      nextChild += info.blockCount;
    }
    infos.push_back(info);
    const Param *src = b->getParamsPtr();
    for (uint32_t i = 0; i < info.paramCount; i++, at++)
    {
      Param &p = params[at];
      // Values of up to 4 bytes stay inside the param record; larger ones are replaced by an
      // offset into the data area.
      if (p.type == TYPE_STRING || typeSize(p.type) <= 4)
        continue;
      // Padding is added once, after the texts and before the first larger value, so a tree
      // without such values gets none.
      if (!padded)
      {
        pool.padTo4();
        padded = true;
      }
      p.v = pool.store(b->getParamData(src[i]), typeSize(p.type));
    }
  }

  if (!dedup)
  {
    writeCompressedUnsignedGeneric(list.size(), cwr);
    writeCompressedUnsignedGeneric(params.size(), cwr);
    writeCompressedUnsignedGeneric(pool.data.size(), cwr);
    cwr.write(pool.data.data(), int(pool.data.size()));
    cwr.write(params.data(), int(params.size() * sizeof(Param)));
    // No param index is written here: the reader adds up the param counts, so blocks and params
    // must come in the same order.
    for (const DataBlockInfo &info : infos)
      write_packed(info, cwr);
    return;
  }

  // Identical param runs are stored once; a block points at the first record of its run.
  tmv::Vector<UniqueRun> runs;
  // For each block, the start of its run in the shortened list. Runs of 2, 1 and 2 params, the
  // third equal to the first, give 0, 2, 0 and 3 written records instead of 5.
  tmv::Vector<uint32_t> firstParam;
  firstParam.resize(list.size());
  HashedKeyMap<uint64_t, uint32_t> runIndex;
  uint32_t pos = 0, unique = 0;
  for (uint32_t k = 0; k < list.size(); k++)
  {
    const uint32_t p = infos[k].paramCount;
    if (!p)
      continue;
    const Param *run = params.data() + pos;
    uint64_t h = wyhash(run, size_t(p) * sizeof(Param), p);
    h = h ? h : 1;
    const uint32_t *hit = runIndex.find(h, [&](uint32_t r) {
      const UniqueRun &u = runs[r];
      // Raw bytes can be compared because texts and values are already translated, and equal data
      // has received equal offsets.
      return u.count == p && memcmp(params.data() + u.first, run, size_t(p) * sizeof(Param)) == 0;
    });
    if (hit)
      firstParam[k] = runs[*hit].uniqueIndex;
    else
    {
      firstParam[k] = unique;
      runIndex.insert(h, runs.size());
      runs.push_back(UniqueRun{pos, uint16_t(p), unique});
      unique += p;
    }
    pos += p;
  }
  writeCompressedUnsignedGeneric(list.size(), cwr);
  writeCompressedUnsignedGeneric(unique, cwr);
  writeCompressedUnsignedGeneric(pool.data.size(), cwr);
  cwr.write(pool.data.data(), int(pool.data.size()));
  for (const UniqueRun &u : runs)
    cwr.write(params.data() + u.first, int(u.count * sizeof(Param)));
  for (uint32_t k = 0; k < list.size(); k++)
  {
    write_packed(infos[k], cwr);
    if (infos[k].paramCount)
      writeCompressedUnsignedGeneric(firstParam[k], cwr);
  }
}

// If ro is the map the tree already shares, its storage is written as it stands. Otherwise a
// temporary storage is built on ro, and ids are translated to it while the body is written.
bool DataBlock::saveDumpToBinStream(IGenSave &cwr, const DBNameMap *ro, bool dedup) const
{
  if (!shared)
    return false;
  DataBlockShared *temp = nullptr;
  if (ro != shared->sharedNames)
  {
    temp = DataBlockShared::create(nullptr, nullptr);
    temp->setSharedNames(ro);
    auto add = [&](const char *text) {
      if (!text)
        return;
      const size_t len = strlen(text);
      const uint32_t hash = DBNameMap::string_hash(text, len);
      // Names found in ro stay out of the section, so loading needs the same ro for the ids to
      // fit.
      if (!ro || ro->getNameId(text, len, hash) < 0)
        temp->names.addNameId(text, len, hash);
    };
    if (ro)
      for (uint32_t i = 0, n = getNameCount(); i < n; i++)
        add(getName(int(i)));
    else
      dblk::iterate_blocks(*this, [&](const DataBlock &b) {
        add(b.getBlockName());
        for (uint32_t i = 0, n = uint32_t(b.paramCount()); i < n; i++)
          add(b.getParamName(i));
      });
  }
  const DataBlockShared &target = temp ? *temp : *shared;
  bool ok = true;
  try
  {
    ok = dblk::write_names_base(cwr, target.names, nullptr);
    if (ok)
      saveToBinStreamWithoutNames(target, cwr, dedup);
  }
  catch (const IGenSave::SaveException &)
  {
    ok = false;
  }
  // Placed after the catch, so the temporary storage is also released when a write throws
  // SaveException.
  if (temp)
    temp->destroy();
  return ok;
}

// The form byte is written outside saveDumpToBinStream and so needs its own catch. Passing no ro
// puts every name the body needs into the stream.
static bool save_with_form(const DataBlock &blk, IGenSave &cwr, uint8_t form, bool dedup)
{
  try
  {
    cwr.write(&form, 1);
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
  return blk.saveDumpToBinStream(cwr, nullptr, dedup);
}

bool DataBlock::saveToStream(IGenSave &cwr) const
{
  return save_with_form(*this, cwr, dblk::BBF_full_binary_in_stream, false);
}

bool DataBlock::saveToStreamDedup(IGenSave &cwr) const
{
  return save_with_form(*this, cwr, dblk::BBF_full_binary_dedup, true);
}

bool dblk::save_to_binary_file(const DataBlock &blk, const char *fname)
{
  FullFileSaveCB cwr(fname);
  if (!cwr.isOpen())
    return false;
  const bool ok = save_with_form(blk, cwr, BBF_full_binary_in_stream, false);
  cwr.close();
  return ok;
}
