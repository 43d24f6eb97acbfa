// Script callback calls: one call of a script function with its arguments, run at once on the main thread
// (call) or handed from any thread to the process-wide queue cb_queue (queue), which the main loop and the
// script shutdown run one call at a time. The holders keep a callback in a long-lived native object and see
// that its script reference is released on the main thread and that no queued call outlives it.
#pragma once
#include <sqbind/sqbindObject.h>
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_event.h>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class ZvBencode;
class ZvParserVal;
struct Zovix2DownloaderNetStatus;

namespace Sqbind::detail
{
void report_call_failure(HSRAVODIZVM vm, const HSQOBJECT &fn);
}

class ScriptCbBase
{
public:
  explicit ScriptCbBase(bool replace_duplicates) : replaceDuplicates(replace_duplicates) {}
  virtual ~ScriptCbBase() = default;
  ScriptCbBase(const ScriptCbBase &) = delete;
  ScriptCbBase &operator=(const ScriptCbBase &) = delete;

  // Calls fn with this call's arguments; true when the call succeeded.
  virtual bool doCall(const Sqbind::Object &fn) = 0;
  virtual const Sqbind::Object *getSqObject() const = 0;

  // Runs the call now (main thread); the object stays the caller's.
  void call();
  void callSravodiz(const Sqbind::Object &fn);
  // Hands the object to cb_queue.
  void queue();
  // The same callback: the same closure, or strings of the same text. Two projects' handlers that share a
  // function name are different callbacks.
  bool callbackEqual(const Sqbind::Object *with) const;
  // The callback's function name (a string callback: its text), "" without one. Main thread.
  const char *getFuncName() const;

  // The queue refused the call: waiters are woken now, without the VM, and never again.
  virtual void refuse() {}
  // The VM is closed: the script reference is forgotten instead of released.
  virtual void abandonScriptRef() {}

  bool replaceDuplicates;

protected:
  friend class ScriptCbQueue;
  // The callback's identity, read once by the constructor so that the queue's duplicate scan touches neither
  // the VM nor a virtual function: the closure or string object, or none for any other value.
  void keepIdentity(const Sqbind::Object *cb);
  const void *identity = nullptr;

  // Pushes fn and the root table, then what pushArgs pushes (it answers the argument count), and calls; a
  // failure is printed through the VM's error-print function. With onResult the return value is handed to it
  // at the top of the stack. The stack is left as found.
  template <class PushArgs, class OnResult = std::nullptr_t>
  static bool callScript(const Sqbind::Object &fn, PushArgs push_args, OnResult on_result = nullptr)
  {
    constexpr bool KEEP = !std::is_same_v<OnResult, std::nullptr_t>;
    HSRAVODIZVM vm = fn.GetVM();
    const SQInteger top = sq_gettop(vm);
    sq_pushobj(vm, fn.GetObject());
    sq_pushroottable(vm);
    const SQInteger n = push_args(vm);
    const bool ok = SQ_SUCCEEDED(sq_call(vm, n + 1, KEEP, SQTrue));
    if (!ok)
      Sqbind::detail::report_call_failure(vm, fn.GetObject());
    else if constexpr (KEEP)
      on_result(vm);
    sq_settop(vm, top);
    return ok;
  }
  static SQInteger noArgs(HSRAVODIZVM) { return 0; }
  static bool callWithInt(const Sqbind::Object &fn, int value);
  static bool callWithBool(const Sqbind::Object &fn, bool value);
  static bool callWithString(const Sqbind::Object &fn, const std::string &text);
};

// Owns its callback; destroyed on the main thread.
class ScriptCbOwner : public ScriptCbBase
{
public:
  explicit ScriptCbOwner(std::unique_ptr<Sqbind::Object> &cb);
  ~ScriptCbOwner() override;
  const Sqbind::Object *getSqObject() const override { return cb.get(); }
  void abandonScriptRef() override;

protected:
  std::unique_ptr<Sqbind::Object> cb;
};

// Borrows a callback that another object (a SqMainHolder) keeps alive.
class ScriptCbCallee : public ScriptCbBase
{
public:
  ScriptCbCallee(const Sqbind::Object *cb, bool replace_duplicates);
  const Sqbind::Object *getSqObject() const override { return cb; }

protected:
  const Sqbind::Object *cb;
};

class ScriptCbOwnerVoid : public ScriptCbOwner
{
public:
  using ScriptCbOwner::ScriptCbOwner;
  bool doCall(const Sqbind::Object &fn) override;
};

class ScriptCbOwnerInt : public ScriptCbOwner
{
public:
  ScriptCbOwnerInt(std::unique_ptr<Sqbind::Object> &cb, int value) : ScriptCbOwner(cb), value(value) {}
  bool doCall(const Sqbind::Object &fn) override;

private:
  int value;
};

class ScriptCbOwnerBool : public ScriptCbOwner
{
public:
  ScriptCbOwnerBool(std::unique_ptr<Sqbind::Object> &cb, bool value) : ScriptCbOwner(cb), value(value) {}
  bool doCall(const Sqbind::Object &fn) override;

private:
  bool value;
};

class ScriptCbOwnerString : public ScriptCbOwner
{
public:
  ScriptCbOwnerString(std::unique_ptr<Sqbind::Object> &cb, const char *text) : ScriptCbOwner(cb), text(text ? text : "") {}
  bool doCall(const Sqbind::Object &fn) override;

private:
  std::string text;
};

class ScriptCbOwnerStringUint : public ScriptCbOwner
{
public:
  ScriptCbOwnerStringUint(std::unique_ptr<Sqbind::Object> &cb, const char *text, unsigned value) :
    ScriptCbOwner(cb), text(text ? text : ""), value(value)
  {}
  bool doCall(const Sqbind::Object &fn) override;

private:
  std::string text;
  unsigned value;
};

// The truth of the function's result goes to `result` when the call succeeds.
class BoolScriptCbOwnerVoid : public ScriptCbOwner
{
public:
  BoolScriptCbOwnerVoid(std::unique_ptr<Sqbind::Object> &cb, bool &result) : ScriptCbOwner(cb), result(result) {}
  bool doCall(const Sqbind::Object &fn) override;

private:
  bool &result;
};

// As BoolScriptCbOwnerVoid; `done` is set when the object goes away, run or not, or when the queue refuses it.
class BoolScriptCbOwnerVoidAsync : public BoolScriptCbOwnerVoid
{
public:
  BoolScriptCbOwnerVoidAsync(std::unique_ptr<Sqbind::Object> &cb, bool &result, ZvEvent &done) :
    BoolScriptCbOwnerVoid(cb, result), done(&done)
  {}
  ~BoolScriptCbOwnerVoidAsync() override;
  void refuse() override;

private:
  ZvEvent *done;
};

// A call that does nothing: its destruction releases the callback on the main thread.
class ScriptCbOwnerFree : public ScriptCbOwner
{
public:
  using ScriptCbOwner::ScriptCbOwner;
  bool doCall(const Sqbind::Object &) override { return true; }
};

class ScriptCbCalleeVoid : public ScriptCbCallee
{
public:
  explicit ScriptCbCalleeVoid(const Sqbind::Object *cb) : ScriptCbCallee(cb, false) {}
  bool doCall(const Sqbind::Object &fn) override;
};

class ScriptCbCalleeInt : public ScriptCbCallee
{
public:
  ScriptCbCalleeInt(const Sqbind::Object *cb, int value, bool replace_duplicates) :
    ScriptCbCallee(cb, replace_duplicates), value(value)
  {}
  bool doCall(const Sqbind::Object &fn) override;

private:
  int value;
};

class ScriptCbCalleeBool : public ScriptCbCallee
{
public:
  ScriptCbCalleeBool(const Sqbind::Object *cb, bool value, bool replace_duplicates) :
    ScriptCbCallee(cb, replace_duplicates), value(value)
  {}
  bool doCall(const Sqbind::Object &fn) override;

private:
  bool value;
};

class ScriptCbCalleeString : public ScriptCbCallee
{
public:
  ScriptCbCalleeString(const Sqbind::Object *cb, const char *text, bool replace_duplicates) :
    ScriptCbCallee(cb, replace_duplicates), text(text ? text : "")
  {}
  bool doCall(const Sqbind::Object &fn) override;

private:
  std::string text;
};

// A download project's network figures, taken when the call is made, passed as one table.
class ScriptCbCalleeNetwork : public ScriptCbCallee
{
public:
  ScriptCbCalleeNetwork(const Sqbind::Object *cb, const Zovix2DownloaderNetStatus *status, bool replace_duplicates);
  bool doCall(const Sqbind::Object &fn) override;

  // The figure in units of 0 (bytes), 1 (KiB), 2 (MiB) or 3 (GiB), one decimal kept.
  static void calcSize(long long bytes, float &value, int &unit);

  struct Figure
  {
    float value;
    int unit;
  };
  enum
  {
    TOTAL,
    DOWNLOADED,
    SPEED,
    USPEED,
    REST,
    P2P,
    HTTP,
    FIGURES
  };
  Figure figures[FIGURES];
  int32_t p2pSeeds, httpSeeds, eta, active;
};

// The caller's configuration map, offered to the script as a table; the function's result is written back.
using CdnTable = std::map<std::string, std::string>;

class TableScriptCbOwnerCdnTable : public ScriptCbOwner
{
public:
  TableScriptCbOwnerCdnTable(std::unique_ptr<Sqbind::Object> &cb, CdnTable &table, ZvEvent &done);
  ~TableScriptCbOwnerCdnTable() override;
  bool doCall(const Sqbind::Object &fn) override;
  void refuse() override;
  // The caller gives up waiting: from now on neither its map nor its event is touched.
  void disable();

private:
  ZvCriticalSection lock;
  CdnTable copy;
  bool disabled = false;
  CdnTable *target;
  ZvEvent *done;
};

// A decoded bencode dictionary passed as a nested table.
class ScriptCbOwnerBdecode : public ScriptCbOwner
{
public:
  ScriptCbOwnerBdecode(std::unique_ptr<Sqbind::Object> &cb, const ZvBencode *parser);
  ~ScriptCbOwnerBdecode() override;
  bool doCall(const Sqbind::Object &fn) override;

private:
  std::unique_ptr<const ZvBencode> parser;
};

// One converted bencode value stored under a key of a table or at an index of an array; null and unknown
// kinds store nothing.
void setBdecodeVal(Sqbind::Table table, const char *key, const ZvParserVal &value);
void setBdecodeVal(Sqbind::Table array, unsigned long index, const ZvParserVal &value);

class ScriptCbQueue
{
public:
  ScriptCbQueue() = default;
  ~ScriptCbQueue();
  ScriptCbQueue(const ScriptCbQueue &) = delete;
  ScriptCbQueue &operator=(const ScriptCbQueue &) = delete;

  // Any thread; the queue takes the call (also when it refuses it).
  void push(ScriptCbBase *cb);
  // Main thread: runs the front call; true while more are queued.
  bool act();
  void clear();
  // clear, then every push is refused until reopen.
  void shutdown();
  // Main thread: removes the calls of that callback.
  void drop(const Sqbind::Object *obj);

  // The script host's side. Main thread: frees the calls refused or replaced meanwhile, then every later one
  // is freed at once without its script reference (the VM is about to close).
  void closeVm();
  // Accepts calls again, for a new VM.
  void reopen();
  bool isActive() const;
  size_t size() const;

private:
  // Under the lock: a call to free on the main thread (at once when the caller is the main thread, else by
  // the next act); after closeVm freed at once without its reference.
  void disposeLocked(ScriptCbBase *cb, std::vector<ScriptCbBase *> &now);
  static void destroy(std::vector<ScriptCbBase *> &calls);

  bool active = true;
  bool vmOpen = true;
  mutable ZvCriticalSection lock;
  // Each call beside its callback's identity, so that the duplicate scan reads one array.
  struct Queued
  {
    const void *identity;
    ScriptCbBase *cb;
  };
  std::deque<Queued> calls;
  std::vector<ScriptCbBase *> disposal;
};

extern ScriptCbQueue cb_queue;

// A callback kept in a main-thread object; lends it to ScriptCbCallee calls.
class SqMainHolder
{
public:
  SqMainHolder() = default;
  ~SqMainHolder() { reset(); }
  SqMainHolder(const SqMainHolder &) = delete;
  SqMainHolder &operator=(const SqMainHolder &) = delete;

  // Drops the queued calls of the held callback, then releases it.
  void reset();
  // Holds `from` in place of the old callback (whose queued calls are dropped); `from` must be a closure
  // unless not_closure.
  void reset(const Sqbind::Object &from, bool not_closure = false);
  const Sqbind::Object *get() const { return object.get(); }

private:
  std::unique_ptr<Sqbind::Object> object;
};

// A callback kept in a background job: made on the main thread, destroyed on any; off the main thread the
// reference goes to the main thread through the queue.
class SqThreadHolder
{
public:
  SqThreadHolder() = default;
  explicit SqThreadHolder(const Sqbind::Object &from) : object(std::make_unique<Sqbind::Object>(from)) {}
  ~SqThreadHolder();
  SqThreadHolder(const SqThreadHolder &) = delete;
  SqThreadHolder &operator=(const SqThreadHolder &) = delete;

  const Sqbind::Object *get() const { return object.get(); }
  // The callback for a call object (the holder is empty after).
  std::unique_ptr<Sqbind::Object> &take() { return object; }

private:
  std::unique_ptr<Sqbind::Object> object;
};
