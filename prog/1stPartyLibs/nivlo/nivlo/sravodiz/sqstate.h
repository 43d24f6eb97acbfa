// What a root VM and its coroutine threads share. This holds the members that values, strings and tables
// use: the allocation context, the string table, the collector chain and the table-iteration seed.
#pragma once
#include "sqobject.h"

struct SQStringTable;

struct SQSharedState
{
  explicit SQSharedState(SQAllocContextT *ctx);
  ~SQSharedState();
  SQSharedState(const SQSharedState &) = delete;
  SQSharedState &operator=(const SQSharedState &) = delete;

  // Builds the string table; the state cannot make strings before.
  void Init();

  // Marks a value of a collectable type into `chain`; other values are not traced.
  static void MarkObject(SQObjectPtr &o, SQCollectable **chain);

  SQAllocContextT *_alloc_ctx;
  sqvector<SQObjectPtr> _metamethods; // metamethod names by SQMetaMethod
  SQStringTable *_stringtable = nullptr;
  SQCollectable *_gc_chain = nullptr; // every collectable object not marked right now
  SQUnsignedInteger32 _table_iter_seed; // scrambles the order of table iteration
};

#define _ss(x) ((x)->_sharedstate)

// A time-based seed, different on every call: the table-iteration seed of each new state.
SQUnsignedInteger32 sq_generate_seed();
