#include "blk_errors.h"
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <new>
#include <string.h>

using Param = DataBlock::Param;

DataBlock DataBlock::emptyBlock;

static const uint8_t type_sizes[DataBlock::TYPE_COUNT] = {0, 8, 4, 4, 8, 12, 16, 8, 12, 1, 4, 48, 8, 16, 0};

uint32_t DataBlock::typeSize(uint32_t type) { return type_sizes[typeIndex(type)]; }

DataBlock::DataBlock() : shared(DataBlockShared::create(nullptr, nullptr)), nameWord(TOP_MOST_BIT) {}

DataBlock::DataBlock(DataBlockShared *s, const char *name) : shared(s)
{
  if (shared)
    data = shared->newOwned();
  if (name)
    nameWord = uint32_t(addNameId(name) + 1) & NAME_ID_MASK;
}

DataBlock::DataBlock(DataBlockShared *s, int name_id, uint16_t params, uint16_t blocks, uint32_t first_block,
  uint32_t params_ofs) :
  shared(s),
  nameWord(uint32_t(name_id + 1) & NAME_ID_MASK),
  numParams(params),
  numBlocks(blocks),
  firstRoBlock(first_block),
  paramsOfs(params_ofs)
{}

// Every block of a tree, its storage record and its buffer live in the tree's pools and arena: they go at
// once. Out of line, so that the cleared pointers are stored even from the destructor: a static tree may be
// reset again by a holder destroyed after it.
[[gnu::noinline]] static void release_whole_tree(DataBlock &root)
{
  root.data = nullptr;
  root.shared->destroyWithBlocks();
  root.shared = nullptr;
}

DataBlock::~DataBlock()
{
  if (!shared && !data)
    return;
  if (topMost())
  {
    numBlocks = 0;
    release_whole_tree(*this);
    return;
  }
  for (uint32_t i = 0; i < numBlocks; i++)
    destroyChild(getBlock(i));
  numBlocks = 0;
  deleteShared();
}

bool DataBlock::inRoArea(const DataBlock *b) const
{
  const char *p = reinterpret_cast<const char *>(b);
  const char *area = shared->roData();
  return p >= area + shared->roBlocksOfs && p < area + shared->roDataSize();
}

void DataBlock::destroyChild(DataBlock *b)
{
  if (!b)
    return;
  const bool ro = inRoArea(b);
  b->~DataBlock();
  if (!ro)
    shared->blockPool.freeOneBlock(b);
}

void DataBlock::createData()
{
  G_ASSERT(!data);
  if (shared && !data)
    data = shared->newOwned();
}

void DataBlock::deleteShared()
{
  if (data)
  {
    G_ASSERT(shared);
    data->data.reset();
    if (shared)
      shared->dataPool.freeOneBlock(data);
    data = nullptr;
  }
  if (topMost())
  {
    shared->destroy();
    shared = nullptr;
  }
}

bool DataBlock::isValid() const { return shared && (shared->flags & dblk::TREE_VALID); }
uint32_t DataBlock::treeFlags() const { return shared ? shared->flags : 0; }

// Names.

int DataBlock::addNameId(const char *name)
{
  if (!name || !shared)
    return -1;
  const size_t len = strlen(name);
  const uint32_t hash = DBNameMap::string_hash(name, len);
  if (shared->sharedNames)
  {
    const int id = shared->sharedNames->getNameId(name, len, hash);
    if (id >= 0)
      return id;
  }
  const uint32_t ro = shared->roNameCount();
  const int own = shared->names.getNameId(name, len, hash);
  if (own >= 0)
    return own + int(ro);
  if (shared->nameCount() >= maxNameIdCount)
  {
    dblk::report_name_limit(*this, name);
    return -1;
  }
  return shared->names.addNameId(name, len, hash) + int(ro);
}

int DataBlock::getNameId(const char *name) const
{
  if (!name || !shared)
    return -1;
  const size_t len = strlen(name);
  return shared->getNameId(name, len, DBNameMap::string_hash(name, len));
}

const char *DataBlock::getName(int name_id) const
{
  if (name_id < 0 || !shared)
    return nullptr;
  return shared->getName(uint32_t(name_id));
}

uint32_t DataBlock::getNameCount() const { return shared ? shared->nameCount() : 0; }

void DataBlock::appendNamemapToSharedNamemap(DBNameMap &shared_nm, const DBNameMap *exclude) const
{
  if (!shared)
    return;
  auto addAll = [&](const DBNameMap &from) {
    for (uint32_t i = 0; i < from.nameCount(); i++)
    {
      unsigned len;
      const char *s = from.getName(int(i), &len);
      shared_nm.addNameId(s, len);
    }
  };
  if (shared->sharedNames && shared->sharedNames != exclude)
    addAll(*shared->sharedNames);
  addAll(shared->names);
}

// Params and children as stored.

const Param *DataBlock::getParamsPtr() const
{
  if (!numParams)
    return nullptr;
  if (isOwned())
    return data ? reinterpret_cast<const Param *>(data->buf()) : nullptr;
  return reinterpret_cast<const Param *>(roDataAt(paramsOfs));
}

int DataBlock::getParamType(uint32_t idx) const { return idx < numParams ? int(getParamsPtr()[idx].type) : -1; }

int DataBlock::getParamNameId(uint32_t idx) const
{
  return idx < numParams ? int(getParamsPtr()[idx].nameId) : -1;
}

int DataBlock::findParam(int name_id) const
{
  if (name_id < 0)
    return -1;
  const Param *p = getParamsPtr();
  for (uint32_t i = 0; i < numParams; i++)
    if (p[i].nameId == uint32_t(name_id))
      return int(i);
  return -1;
}

const char *DataBlock::getParamData(const Param &p) const
{
  if (p.type == TYPE_STRING)
  {
    if (isOwned())
      return getParamString(int(p.v));
    return (p.v & STRING_NAME_BIT) ? getName(int(p.v & ~STRING_NAME_BIT)) : roDataAt(p.v);
  }
  if (typeSize(p.type) <= 4)
    return reinterpret_cast<const char *>(&p.v);
  return isOwned() ? rwDataAt(getUsedSize() + p.v) : roDataAt(p.v);
}

const DataBlock *DataBlock::getBlockROPtr() const
{
  return (isBlocksOwned() || !numBlocks) ? nullptr : shared->roBlock(firstRoBlock);
}

const DataBlock::ChildPtr *DataBlock::getBlockRWPtr() const
{
  return (!isBlocksOwned() || !numBlocks) ? nullptr : reinterpret_cast<const ChildPtr *>(rwDataAt(blocksOffset()));
}

const DataBlock *DataBlock::getBlock(uint32_t idx) const { return const_cast<DataBlock *>(this)->getBlock(idx); }

DataBlock *DataBlock::getBlock(uint32_t idx)
{
  if (idx >= numBlocks)
    return nullptr;
  if (isBlocksOwned())
    return getBlockRWPtr()[idx];
  const uint32_t i = firstRoBlock + idx, roDataBlocks = shared->roDataBlocks;
  G_ASSERT(i < roDataBlocks);
  return shared->roBlock(i);
}

DataBlock *DataBlock::addNewBlock(const char *name) { return addNewBlockNamed(name, -2); }

// name_id -2 (only from addNewBlock): the id is taken here, at the point where addNewBlock takes it.
DataBlock *DataBlock::addNewBlockNamed(const char *name, int name_id)
{
  // The shared empty block stays empty even when the assertion hook lets the call go on.
  G_ASSERT(this != &emptyBlock);
  if (!shared || this == &emptyBlock)
    return nullptr;
  convertToBlocksOwned();
  if (numBlocks >= maxBlocksCount)
  {
    dblk::report_block_limit(*this, name);
    return nullptr;
  }
  if (name_id == -2)
    name_id = name ? addNameId(name) : -1;
  if (name && name_id < 0)
    return nullptr;
  DataBlock *b = new (shared->blockPool.allocateOneBlock()) DataBlock(shared, nullptr);
  b->nameWord = uint32_t(name_id + 1);
  insertAt(data->size(), sizeof(DataBlock *), reinterpret_cast<const char *>(&b));
  numBlocks++;
  return b;
}

int DataBlock::insertParamAt(uint32_t idx, uint32_t name_id, uint32_t type, const void *value)
{
  G_ASSERT(this != &emptyBlock);
  if (!shared || this == &emptyBlock)
    return -1;
  if (!isOwned())
    convertToOwned();
  if (name_id >= getNameCount())
  {
    dblk::report_bad_param_name(*this, name_id);
    return -1;
  }
  if (numParams >= maxParamsCount)
  {
    dblk::report_param_limit(*this, name_id);
    return -1;
  }
  if (type == TYPE_NONE || type >= TYPE_UNKNOWN)
  {
    G_ASSERTF(type != TYPE_NONE && type < TYPE_UNKNOWN, "param type %d has no value", type);
    return -1;
  }
  if (idx > numParams)
    idx = numParams;
  return storeParamAt(idx, name_id, type, value);
}

int DataBlock::storeParamAt(uint32_t idx, uint32_t name_id, uint32_t type, const void *value)
{
  Param rec;
  rec.nameId = name_id;
  rec.type = type;
  rec.v = 0;
  const uint32_t sz = typeSize(type);
  if (type == TYPE_STRING)
  {
    const char *s = value ? static_cast<const char *>(value) : "";
    rec.v = insertNewString(s, strlen(s));
  }
  else if (sz <= 4)
    memcpy(&rec.v, value, sz);
  else
  {
    // The value may lie in this very buffer, which the insertion can move.
    char tmp[48];
    memcpy(tmp, value, sz);
    rec.v = complexParamsSize();
    insertAt(getUsedSize() + rec.v, sz, tmp);
  }
  insertAt(idx * uint32_t(sizeof(Param)), rec);
  numParams++;
  return int(idx);
}

// Storage.

uint32_t DataBlock::getUsedSize() const
{
  G_ASSERT(isOwned());
  return numParams * uint32_t(sizeof(Param));
}

uint32_t DataBlock::blocksOffset() const
{
  G_ASSERT(isBlocksOwned());
  return data->size() - numBlocks * uint32_t(sizeof(DataBlock *));
}

uint32_t DataBlock::complexParamsSize() const
{
  G_ASSERT(isOwned());
  const uint32_t sz = data ? data->size() : 0;
  return sz - getUsedSize() - (isBlocksOwned() ? numBlocks * uint32_t(sizeof(DataBlock *)) : 0);
}

const char *DataBlock::roDataAt(uint32_t ofs) const { return shared->roData() + ofs; }

char *DataBlock::rwDataAt(uint32_t ofs)
{
  G_ASSERT(data);
  return data->buf() + ofs;
}

const char *DataBlock::rwDataAt(uint32_t ofs) const
{
  G_ASSERT(data);
  return data->buf() + ofs;
}

char *DataBlock::insertAt(uint32_t at, uint32_t n)
{
  G_ASSERT(data);
  return data->insertAt(at, n, nullptr);
}

char *DataBlock::insertAt(uint32_t at, uint32_t n, const char *src)
{
  G_ASSERT(data);
  return data->insertAt(at, n, src);
}

uint32_t DataBlock::allocateNewString(const char *s, size_t len)
{
  const uint32_t addr = shared->names.strings.addString(s, len);
  // Bit 31 of a string value marks a name id.
  if (addr & STRING_NAME_BIT)
    TMV_FATAL("DataBlock: string storage of tree '%s' exceeds 2 GB", resolveFilename());
  return addr;
}

uint32_t DataBlock::insertNewString(const char *s, size_t len)
{
  // Most texts have a length that no name has: they are stored without hashing them.
  if (!shared->mayHoldName(len))
    return allocateNewString(s, len);
  const int id = shared->getNameId(s, len, DBNameMap::string_hash(s, len));
  if (id >= 0)
    return uint32_t(id) | STRING_NAME_BIT;
  return allocateNewString(s, len);
}

const char *DataBlock::getParamString(int v) const
{
  if (v < 0)
    return getName(int(uint32_t(v) & ~STRING_NAME_BIT));
  return shared->names.strings.getDataRawUnsafe(uint32_t(v));
}

void DataBlock::convertToOwned()
{
  G_ASSERT(!isOwned());
  if (isOwned())
    return;
  if (!data)
    createData();
  const uint32_t n = numParams;
  // A new block: nothing to copy.
  if (!n)
  {
    paramsOfs = OWNED;
    return;
  }
  const uint32_t ro_ofs = paramsOfs;
  Param *p = reinterpret_cast<Param *>(insertAt(0, n * uint32_t(sizeof(Param)), n ? roDataAt(ro_ofs) : nullptr));
  paramsOfs = OWNED;
  uint32_t s = 0;
  for (uint32_t i = 0; i < n; i++)
  {
    p = reinterpret_cast<Param *>(data->buf()) + i;
    const uint32_t sz = typeSize(p->type);
    if (p->type == TYPE_STRING)
    {
      if (!(p->v & STRING_NAME_BIT))
      {
        const char *text = roDataAt(p->v);
        p->v = allocateNewString(text, strlen(text));
      }
    }
    else if (sz > 4)
    {
      const uint32_t src = p->v;
      p->v = s;
      insertAt(n * uint32_t(sizeof(Param)) + s, sz, roDataAt(src));
      s += sz;
    }
  }
}

void DataBlock::convertToBlocksOwned()
{
  if (isBlocksOwned())
    return;
  if (!data)
    createData();
  if (!numBlocks)
  {
    firstRoBlock = OWNED;
    return;
  }
  const uint32_t first = firstRoBlock;
  const uint32_t at = data->size();
  insertAt(at, numBlocks * uint32_t(sizeof(DataBlock *)));
  for (uint32_t i = 0; i < numBlocks; i++)
  {
    const uint32_t roDataBlocks = shared->roDataBlocks;
    G_ASSERT(first + i < roDataBlocks);
    DataBlock *b = shared->roBlock(first + i);
    memcpy(data->buf() + at + i * sizeof(DataBlock *), &b, sizeof(b));
  }
  firstRoBlock = OWNED;
}

void DataBlock::shrink()
{
  if (!data)
    return;
  if (isOwned())
  {
    tmv::Vector<char> old(data->data.get_allocator());
    old.swap(data->data);
    data->data.reserve(old.size() < 16 ? 16 : old.size());
    const uint32_t n = numParams;
    const uint32_t old_used = n * uint32_t(sizeof(Param));
    if (isBlocksOwned())
      data->insertAt(0, numBlocks * uint32_t(sizeof(DataBlock *)), old.end() - numBlocks * sizeof(DataBlock *));
    numParams = 0;
    for (uint32_t i = 0; i < n; i++)
    {
      const Param &p = reinterpret_cast<const Param *>(old.data())[i];
      const char *value = p.type == TYPE_STRING ? getParamString(int(p.v))
                          : typeSize(p.type) <= 4 ? reinterpret_cast<const char *>(&p.v)
                                                  : old.data() + old_used + p.v;
      insertParamAt(i, p.nameId, p.type, value);
    }
    old.reset();
    data->shrinkToFit();
  }
  for (uint32_t i = 0; i < numBlocks; i++)
    getBlock(i)->shrink();
  if (topMost())
    shared->names.shrink_to_fit();
}

size_t DataBlock::memUsed_() const
{
  size_t sz = data ? sizeof(DataBlock) + sizeof(DataBlockOwned) + data->data.capacity() : 0;
  for (uint32_t i = 0; i < numBlocks; i++)
    sz += getBlock(i)->memUsed_();
  return sz;
}

size_t DataBlock::memUsed() const
{
  size_t sz = memUsed_();
  if (shared)
    sz += shared->roDataSize() + 2 * sizeof(DataBlockShared);
  return sz;
}
