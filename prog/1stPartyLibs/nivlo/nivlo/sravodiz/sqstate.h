// What a root VM and its coroutine threads share: the allocation context, the string table, the metamethod
// names, the pinned values, the collector chain, the root VM, the table-iteration seed and the class type ids.
#pragma once
#include "compiler/sqcompilerhost.h"
#include "sqreftable.h"
#include <pthread.h>

struct SQStringTable;
namespace sqasync
{
struct AsyncState;
}

struct SQSharedState
{
  explicit SQSharedState(SQAllocContextT *ctx);
  ~SQSharedState();
  SQSharedState(const SQSharedState &) = delete;
  SQSharedState &operator=(const SQSharedState &) = delete;

  // Builds the string table, then the metamethod names, the type names and "constructor". The state cannot
  // make strings before.
  void Init();
  // Init's first steps alone: an empty chain and an empty string table, nothing interned yet.
  void InitStringTable();

  // A fresh documentation id (odd).
  SQUnsignedInteger NewDocObjectId()
  {
    const SQUnsignedInteger id = _next_doc_object_id;
    _next_doc_object_id += 2;
    return id;
  }
  // The index of a metamethod name; -1 for any other value.
  SQInteger GetMetaMethodIdxByName(const SQObjectPtr &name) const;
  // The next class type id: never 0, never given twice in this state.
  SQUnsignedInteger NewClassTypeId();
  // The reusable byte buffer of string operations, at least `size` bytes for size > 0: grown to size * 1.5
  // when too small, halved when 32 times too large. size <= 0 answers it unchanged.
  char *GetScratchPad(SQInteger size);
  // The root VM as release hooks receive it (null until the embedding API stores it).
  SQVM *RootVM() const { return sq_type(_root_vm) == OT_THREAD ? _root_vm._unVal.pThread : nullptr; }

  // Marks a value of a collectable type into `chain`; other values are not traced. While the collector
  // marks, an object is only queued here and traced later from the queue, so that marking never recurses.
  static void MarkObject(SQObjectPtr &o, SQCollectable **chain);
  static void MarkCollectable(SQCollectable *c, SQCollectable **chain);
  // Marks everything reachable from the roots into `chain`: the root VM (when given or stored), the pinned
  // values, the registry, the constants, the metamethod map and the documentation table.
  void RunMark(SQVM *vm, SQCollectable **chain);
  // Frees the unreachable objects (cycles included); answers how many the walk finalized.
  SQInteger CollectGarbage(SQVM *vm);
  // Keeps the unreachable objects alive instead: pushes on vm's stack an array of them (prototypes and
  // outers left out; null when nothing is unreachable) and answers how many there were.
  SQInteger ResurrectUnreachable(SQVM *vm);

  SQAllocContextT *_alloc_ctx;
  sqvector<SQObjectPtr> _metamethods; // metamethod names by SQMetaMethod
  SQObjectPtr _metamethodsmap;         // table: metamethod name to index
  sqvector<SQObjectPtr> _systemstrings; // the type names, kept interned
  SQStringTable *_stringtable = nullptr;
  RefTable _refs_table; // values pinned by native code
  SQObjectPtr _registry; // table for the embedder
  SQObjectPtr _consts;   // global constants
  SQObjectPtr _constructoridx; // "constructor"
  SQCollectable *_gc_chain = nullptr; // every collectable object not marked right now
  SQObjectPtr _root_vm;
  // The built-in type classes, holding each type's methods.
  SQObjectPtr _null_default_type_methods;
  SQObjectPtr _integer_default_type_methods;
  SQObjectPtr _float_default_type_methods;
  SQObjectPtr _bool_default_type_methods;
  SQObjectPtr _string_default_type_methods;
  SQObjectPtr _array_default_type_methods;
  SQObjectPtr _table_default_type_methods;
  SQObjectPtr _closure_default_type_methods;
  SQObjectPtr _generator_default_type_methods;
  SQObjectPtr _thread_default_type_methods;
  SQObjectPtr _class_default_type_methods;
  SQObjectPtr _instance_default_type_methods;
  SQObjectPtr _weakref_default_type_methods;
  SQObjectPtr _userdata_default_type_methods;
  // The method tables the fourteen classes above are built from (sqbaselib), each ended by a row without a name.
  static const SQRegFunction _null_default_type_methods_funcz[];
  static const SQRegFunction _integer_default_type_methods_funcz[];
  static const SQRegFunction _float_default_type_methods_funcz[];
  static const SQRegFunction _bool_default_type_methods_funcz[];
  static const SQRegFunction _string_default_type_methods_funcz[];
  static const SQRegFunction _array_default_type_methods_funcz[];
  static const SQRegFunction _table_default_type_methods_funcz[];
  static const SQRegFunction _closure_default_type_methods_funcz[];
  static const SQRegFunction _generator_default_type_methods_funcz[];
  static const SQRegFunction _thread_default_type_methods_funcz[];
  static const SQRegFunction _class_default_type_methods_funcz[];
  static const SQRegFunction _instance_default_type_methods_funcz[];
  static const SQRegFunction _weakref_default_type_methods_funcz[];
  static const SQRegFunction _userdata_default_type_methods_funcz[];
  // The keys of error-trace frame and local tables, interned once.
  SQObjectPtr _trace_key_func, _trace_key_source, _trace_key_line, _trace_key_awaited, _trace_key_kind,
    _trace_key_locals, _trace_key_localsMore, _trace_key_name, _trace_key_type, _trace_key_value, _trace_key_count,
    _trace_key_gstate, _trace_key_captured;
  // Hooks of the embedder.
  SQCOMPILERERROR _compilererrorhandler = nullptr;
  SQPRINTFUNCTION _printfunc = nullptr;
  SQPRINTFUNCTION _errorfunc = nullptr;
  SQ_COMPILER_DIAG_CB _compilerdiaghandler = nullptr;
  uint8_t _notifyallexceptions = 0; // the error handler also runs for caught errors
  uint8_t _lineInfoInExpressions = 0;
  uint8_t _varTraceEnabled = 0;
  SQUnsignedInteger _compilation_options = 0;
  SQUnsignedInteger _default_lang_features = 0x14; // given to each compilation; 0x400 forbids rewriting constants
  SQUserPointer _foreignptr = nullptr; // the embedder's, handed to the shared release hook
  SQRELEASEHOOK _releasehook = nullptr;
  sqasync::AsyncState *_async_runtime = nullptr; // bound by the async runtime itself (VM thread)
  // Other threads reach the runtime only under this lock (its posted queue included): shutdown clears the
  // pointer under it first, so no other thread touches the runtime's memory once shutdown has begun.
  pthread_mutex_t _async_posted_lock = PTHREAD_MUTEX_INITIALIZER;
  sqasync::AsyncState *_async_post_target = nullptr;
  SQObjectPtr _doc_objects;                      // documentation: user-pointer keys and documented objects to docstrings
  SQUnsignedInteger _next_doc_object_id = 1;     // odd, so no id equals an object's address
  SQUnsignedInteger32 _rand_state = 0;  // the math library's random state
  SQUnsignedInteger32 _table_iter_seed; // scrambles the order of table iteration
  SQUnsignedInteger32 _watchdog_timeout_msec = 0;
  SQUnsignedInteger32 _watchdog_last_kick_msec = 0; // kept by the watchdog hook itself
  SQUnsignedInteger _last_class_type_id = 0; // 40 bits: class ids are never reused, unlike addresses
  char *_scratchpad = nullptr;
  SQInteger _scratchpadsize = 0;
  sqvector<SQCollectable *> *_gray = nullptr; // marked objects still to trace, while the collector marks
  // The native calls and interpreter entries of all this state's threads in progress. A thread's call or
  // wake-up runs it on the C stack of whoever calls it, so every thread of the state nests on one C stack:
  // this count bounds the chains through threads and generators that each thread's own count cannot see.
  SQInteger _cstackcalls = 0;

private:
  // Finalizes and drops every object of _gc_chain, holding the current one and its successor; objects
  // freed on the way unlink themselves and are not visited. Answers how many were finalized.
  SQInteger FinalizeChain();
  // The 13 error-trace keys in their order ("func", "source", ...).
  SQObjectPtr *traceKey(int i);
  // The 14 built-in type classes in their order (null, integer, ..., userdata).
  SQObjectPtr *builtInTypeClass(int i);
};

#define _ss(x) ((x)->_sharedstate)

// A locked class standing for a built-in type, with a static native closure per row of `methods` (up to
// the row without a name); docstrings go to the documentation table under the function.
SQObjectPtr CreateBuiltInTypeClass(SQSharedState *ss, const SQRegFunction *methods, SQObjectType type);

// A time-based seed, different on every call: the table-iteration seed of each new state.
SQUnsignedInteger32 sq_generate_seed();
