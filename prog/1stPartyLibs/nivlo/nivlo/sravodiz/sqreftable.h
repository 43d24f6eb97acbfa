// The values native code has pinned, each with its pin count. One block holds the bucket heads and the nodes;
// free nodes form a list. The table only grows.
#pragma once
#include "sqobject.h"

struct RefTable
{
  struct RefNode
  {
    SQObjectPtr obj; // holds one reference while pinned
    SQUnsignedInteger refs;
    RefNode *next;
  };

  SQUnsignedInteger _numofslots = 0; // a power of two
  SQUnsignedInteger _slotused = 0;
  RefNode *_nodes = nullptr;
  RefNode *_freelist = nullptr;
  RefNode **_buckets = nullptr;
  SQAllocContextT *_alloc_ctx;

  explicit RefTable(SQAllocContextT *ctx);
  ~RefTable();
  RefTable(const RefTable &) = delete;
  RefTable &operator=(const RefTable &) = delete;

  void AddRef(const tagSQObject &obj);
  // True when the last pin went. An unpinned value is reported and answers false.
  bool Release(const tagSQObject &obj);
  SQUnsignedInteger GetRefCount(const tagSQObject &obj);
  void Mark(SQCollectable **chain);
  // Every pinned value becomes null (the pin counts stay).
  void Finalize();
  void Resize(SQUnsignedInteger size);
  void AllocNodes(SQUnsignedInteger size);
  // The node of obj (same payload and type); with `add`, a new node for it when there is none.
  RefNode *Get(const tagSQObject &obj, SQHash &mainpos, RefNode **prev, bool add);

private:
  RefNode *Add(SQHash mainpos, const tagSQObject &obj);
  static size_t BlockSize(SQUnsignedInteger size) { return size_t(size) * (sizeof(RefNode *) + sizeof(RefNode)); }
};
