// The observables graph of one script VM: watched values that scripts set, computed values derived from
// other nodes by a script closure or by native code, and the subscribers and native watchers told about
// their changes. All node data lives in one array of slot records; handles hold a node identifier (slot
// index plus generation), so a handle of a destroyed node stays harmless. A change marks the computed nodes
// below it dirty; consumed ones are recalculated when the change propagates (at once for immediate nodes,
// otherwise in the once-per-frame `updateDeferred`), the rest on their next read.
//
// Everything runs on the thread of the graph's VM; only the process-wide list of graphs is locked.
#pragma once
#include <generic/tmv_vector.h>
#include <sqbind/sqbind.h>
#include <sravodiz.h>
#include <stdint.h>
#include <unordered_set>
#include <util/tmv_string.h>

class SqModules;

namespace sqfrp
{
struct NodeId
{
  static constexpr uint32_t INVALID_INDEX = 0xFFFFFFFFu;
  uint32_t index = INVALID_INDEX;
  uint32_t generation = 0;

  bool isValid() const { return index != INVALID_INDEX; }
  bool operator==(const NodeId &o) const { return index == o.index && generation == o.generation; }
  bool operator!=(const NodeId &o) const { return !(*this == o); }
};

struct SourceEntry
{
  NodeId id;
  uint32_t version = 0;
  String name; // the name under which the compute closure refers to the source
};

// Where a node was created.
struct ScriptSourceInfo
{
  String func, file; // empty for no name
  int line = -1;

  // The caller of the running native function (stack level 2, else 3), or "<no stack>"/"<no VM>".
  void init(HSRAVODIZVM vm);
  void toString(String &out) const;
  // Stores {file, line, func} under "source" in `table`.
  void fillInfo(Sqbind::Table &table) const;
};

class IStateWatcher
{
public:
  // False: the watcher failed.
  virtual bool onObservableChanged() = 0;
  virtual void onObservableRelease(NodeId id) = 0;
  virtual Sqbind::Object dbgGetWatcherScriptInstance() { return Sqbind::Object(); }

protected:
  ~IStateWatcher() = default;
};

class INativeComputedSource
{
public:
  // 0: the value was pushed and counts as changed; 1: pushed, changed only when different; 2: failed, nothing
  // pushed.
  enum
  {
    VALUE_FORCED = 0,
    VALUE_COMPARED = 1,
    VALUE_FAILED = 2,
  };
  virtual void reserved0() {}
  virtual void reserved1() {}
  virtual int computeValue(HSRAVODIZVM vm) = 0;

protected:
  ~INativeComputedSource() = default;
};

struct SubscriberCall
{
  Sqbind::Function func;
  Sqbind::Object value; // the node's value when the call was collected
  NodeId node;
  bool checked = false; // outside the non-checked group
};

// A scope a host may make current while it builds nodes: it records them and their subscriptions so that
// they can be disposed of together.
struct OwnerScope
{
  struct Subscription
  {
    NodeId node;
    Sqbind::Object closure;
  };
  tmv::Vector<NodeId> nodes;
  tmv::Vector<Subscription> subscriptions;
  bool immediate = false; // watched nodes created in the scope are not deferred
};

enum NodeFlags : uint8_t
{
  NODE_ALIVE = 1 << 0,
  NODE_IS_COMPUTED = 1 << 1,
  NODE_DEFERRED = 1 << 2,
  NODE_NEED_IMMEDIATE = 1 << 3,
  NODE_SCOPE_IMMEDIATE = 1 << 4,
  NODE_CONSUMED = 1 << 5,
  NODE_IN_TRIGGER = 1 << 6,
  NODE_ITERATING_WATCHERS = 1 << 7,
};
enum NodeFlags2 : uint8_t
{
  NODE2_IS_PULLING = 1 << 0,
  NODE2_VISIT_MARK = 1 << 1,
  NODE2_TAKES_PREV_VALUE = 1 << 2,
  NODE2_IS_NATIVE = 1 << 3,
  NODE2_IN_DEFERRED_QUEUE = 1 << 4, // the slot's identifier is a member of the deferred queue
  NODE2_IN_DIRTY_LIST = 1 << 5,     // the slot's identifier is in the list of dirty computed nodes
};

struct NodeSlot
{
  HSQOBJECT value{};       // holds a reference while set
  HSQOBJECT computeFunc{}; // holds a reference while set
  INativeComputedSource *nativeSource = nullptr;
  tmv::Vector<SourceEntry> sources;
  tmv::Vector<NodeId> dependents;
  tmv::Vector<IStateWatcher *> watchers;
  tmv::Vector<Sqbind::Function> scriptSubscribers;
  uint8_t nonCheckedSubscriberCount = 0;
  int32_t version = 0;
  uint32_t generation = 0;
  uint8_t dirtyState = 0; // 0 clean, 1 compare the sources' versions, 2 recalculate
  uint8_t flags = 0;
  uint8_t flags2 = 0;
  ScriptSourceInfo *sourceInfo = nullptr;
  NodeId causeNode;
  uint8_t changedSourceCount = 0;
  uint8_t consecutiveDeferredTriggers = 0;
  uint16_t lastDeferredFrame = 0;
  uint32_t timeChangeReq = 0;
  uint32_t timeChanged = 0;

  bool has(uint8_t f) const { return (flags & f) != 0; }
  bool has2(uint8_t f) const { return (flags2 & f) != 0; }
  void set(uint8_t f, bool on) { flags = on ? uint8_t(flags | f) : uint8_t(flags & ~f); }
  void set2(uint8_t f, bool on) { flags2 = on ? uint8_t(flags2 | f) : uint8_t(flags2 & ~f); }
};

struct GraphStats
{
  int32_t watchedTotal = 0, watchedUnused = 0, watchedUnsubscribed = 0;
  int32_t computedTotal = 0, computedUnused = 0, computedUnsubscribed = 0;
  int32_t totalSubscribers = 0, totalWatchers = 0;
};

struct SlowSubscriberEntry
{
  String text;
  int32_t durationUsec = 0; // 0: empty
};

class ObservablesGraph;

// The clocks the graph reads: milliseconds since start and the reference clock of its durations. Tests put
// in clocks they advance themselves.
struct FrpClock
{
  int (*msec)();
  int64_t (*refTicks)();
  int (*usecSince)(int64_t ref);
};
// Null restores the kernel's clocks.
void set_frp_clock(const FrpClock *clock);
const FrpClock &frp_clock();

// Native handle of a node; the script classes own one each. Destroying it destroys the node.
class WatchedHandle
{
public:
  WatchedHandle() = default;
  WatchedHandle(const WatchedHandle &) = delete;
  WatchedHandle &operator=(const WatchedHandle &) = delete;
  virtual ~WatchedHandle();

  bool getDeferred() const;
  void setDeferred(bool value);
  uint32_t getTimeChangeReq() const;
  uint32_t getTimeChanged() const;
  // Null: the script method "trace" has nothing to say.
  Sqbind::Object trace() const { return Sqbind::Object(); }
  // The white list and subscriber-side validation ahead of a script mutation; false when refused.
  bool checkMutationAllowed(HSRAVODIZVM vm) const;

  // Script members of the watched class (`this` at stack position 1).
  static SQInteger script_ctor(HSRAVODIZVM vm);
  // The set path with the value at stack position arg.
  static SQInteger update(HSRAVODIZVM vm, SQInteger arg);
  static SQInteger updateViaMethod(HSRAVODIZVM vm) { return update(vm, 2); }
  static SQInteger modify(HSRAVODIZVM vm);
  static SQInteger mutate(HSRAVODIZVM vm);
  // The node's value (an empty object for a dead node); the deprecated form also logs that it is.
  Sqbind::Object getValue() const;
  Sqbind::Object getValueDeprecated() const;
  // Lets the script closure `closure` (the script binding refuses anything else) mutate the node.
  void whiteListMutatorClosure(Sqbind::Object closure);

  NodeId id;
  ObservablesGraph *graph = nullptr;
};

class ComputedHandle : public WatchedHandle
{
public:
  static SQInteger script_ctor(HSRAVODIZVM vm);
  bool getUsed() const;
  // Script method "getSources": pushes {name = value} of the live sources, or raises.
  static SQInteger get_sources(HSRAVODIZVM vm, const ComputedHandle *self);
};

// A watched value created and owned by native code.
class NativeWatched : public WatchedHandle
{
public:
  NodeId create(ObservablesGraph *graph, const Sqbind::Object &value);
  void destroy();
  bool setValue(const Sqbind::Object &value);
  Sqbind::Object getValue();
};

class ObservablesGraph
{
public:
  ObservablesGraph(HSRAVODIZVM vm, const char *name);
  ~ObservablesGraph();
  ObservablesGraph(const ObservablesGraph &) = delete;
  ObservablesGraph &operator=(const ObservablesGraph &) = delete;

  static ObservablesGraph *get_from_vm(HSRAVODIZVM vm);

  HSRAVODIZVM getVM() const { return vm; }
  const char *getName() const { return name.empty() ? nullptr : name.str(); }
  void setName(const char *name);
  uint32_t nodeCount() const { return slots.size() - freeIndices.size(); }

  // Slots and lifecycle.
  NodeId allocSlot();
  void freeSlot(NodeId id);
  void flushPendingRelease();
  NodeId createWatched(const HSQOBJECT &value);
  // `sources` is taken over; the caller links each source with addDependent.
  NodeId createComputed(const HSQOBJECT &func, tmv::Vector<SourceEntry> &&sources, bool takes_prev_value);
  NodeId createNativeComputed(INativeComputedSource *src);
  void destroyNode(NodeId id);
  void addDependent(NodeId source, NodeId dependent);
  // addDependent for a node made just now, once per source of its list (which has no duplicates): it cannot be
  // listed yet, so the source's list is not searched, which would make a fan-out cost the square of its size.
  void addDependentOfNewNode(NodeId source, NodeId dependent);
  void removeDependent(NodeId source, NodeId dependent);
  void registerInOwnerScope(NodeId id, NodeSlot &slot);
  void disposeOwnerScope(OwnerScope &scope);
  void shutdown(bool is_closing_vm);
  void onNodeGraphShutdown(NodeId id, bool is_closing_vm, tmv::Vector<Sqbind::Object> &keep);
  void releaseMutatorWhiteList(uint32_t index);
  // Closures allowed to mutate a watched node (the script classes fill it).
  void addMutatorWhiteList(NodeId id, const HSQOBJECT &closure);

  // Live test and slot of an identifier (null for a dead one). The pointer is good until a node is created.
  bool isAlive(NodeId id) const
  {
    return id.index < slots.size() && slots[id.index].has(NODE_ALIVE) && slots[id.index].generation == id.generation;
  }
  NodeSlot *slot(NodeId id) { return isAlive(id) ? &slots[id.index] : nullptr; }
  const NodeSlot *slot(NodeId id) const { return isAlive(id) ? &slots[id.index] : nullptr; }
  uint32_t slotCount() const { return slots.size(); }
  uint32_t freeSlotCount() const { return freeIndices.size(); }
  uint32_t pendingReleaseCount() const { return pendingRelease.size(); }

  // Watchers, subscribers, immediacy and consumption.
  void subscribeWatcher(NodeId id, IStateWatcher *watcher);
  void unsubscribeWatcher(NodeId id, IStateWatcher *watcher);
  bool notifyWatchers(NodeId id);
  bool nodeHasConsumers(NodeId id) const;
  void markImmediate(NodeId id);
  void updateNeedImmediate(NodeId id);
  void markComputedConsumed(NodeId id);
  void updateComputedConsumed(NodeId id);
  void markDependentsDirty(NodeId id);
  void invalidateNativeComputed(NodeId id);
  void detachNativeComputed(NodeId id);
  void collectScriptSubscribers(NodeId id, tmv::Vector<SubscriberCall> &out) const;
  void dumpSubscribersQueue(const tmv::Vector<SubscriberCall> &queue) const;
  // Appends a script subscriber (non-checked ones join the group at the front) and marks the node
  // consumed; a subscription on a watched node is recorded in the current owner scope. False for a dead id.
  bool addScriptSubscriber(NodeId id, const Sqbind::Function &func, bool non_checked);
  // Removes the first subscriber equal to handler; false when there was none.
  bool removeScriptSubscriber(NodeId id, const HSQOBJECT &handler);
  // Script methods "subscribe" (checked) and "subscribe_with_nasty_disregard_of_frp_update", and "trigger".
  static SQInteger subscribe(HSRAVODIZVM vm, bool checked);
  static SQInteger sqTrigger(HSRAVODIZVM vm);
  // Script method "unsubscribe": pushes handler back, or raises for a missing graph or a dead node.
  static SQInteger unsubscribe(HSRAVODIZVM vm, const WatchedHandle *self, const HSQOBJECT &handler);
  void onEnterTriggerRoot() { triggerNestDepth++; }
  void onExitTriggerRoot();
  void onEnterRecalc() { recalcNestDepth++; }
  void onExitRecalc();
  void notifyGraphChanged();
  int triggerDepth() const { return triggerNestDepth; }
  int recalcDepth() const { return recalcNestDepth; }

  // Settings, statistics and diagnostics.
  void setSubscriberValidation(bool val) { subscriberValidationEnabled = val; }
  void makeAllObservablesImmutable(bool val) { allObservablesImmutable = val; }
  void setSlowUpdateThresholdUsec(uint32_t v) { slowUpdateThresholdUsec = v; }
  uint32_t getSlowUpdateThresholdUsec() const { return slowUpdateThresholdUsec; }
  void setSlowSubscriberThresholdUsec(uint32_t v) { slowSubscriberThresholdUsec = v; }
  uint32_t getSlowSubscriberThresholdUsec() const { return slowSubscriberThresholdUsec; }
  void thisSubscriberCallMayTakeUpToUsec(uint32_t v);
  GraphStats gatherGraphStats() const;
  // The statistics table of the script function "gather_graph_stats".
  Sqbind::Table gatherGraphStatsTable() const;
  void registerStubObservableClass(const Sqbind::Object &cls);
  bool isStubObservableInstance(const Sqbind::Object &obj) const;
  void fillInfo(NodeId id, String &out) const;
  void fillInfo(NodeId id, Sqbind::Table &out) const;
  // Script method "dbgGetListeners": pushes {watchers, subscribers}, or raises.
  static SQInteger dbgGetListeners(HSRAVODIZVM vm, const WatchedHandle *self);
  void resetTimingStats() { usecUsedComputed = usecUnusedComputed = usecSubscribers = usecTrigger = usecUpdateDeferred = 0; }

  // Propagation.
  bool setValue(NodeId id, const Sqbind::Object &value);
  bool trigger(NodeId id);
  bool triggerRoot(NodeId id);
  bool recalculate(NodeId id, bool &ok);
  bool pull(NodeId id, tmv::Vector<NodeId> &changed);
  void ensureUpToDate(NodeId id);
  Sqbind::Object getValue(NodeId id);
  bool callScriptSubscribers(NodeId root, tmv::Vector<NodeId> &changed);
  void recalcAllComputedValues();
  bool updateDeferred();

  uint32_t deferredQueueSize() const { return deferredCount; }
  uint32_t getComputedRecalcs() const { return computedRecalcs; }
  int getMaxSubscriberQueueLength() const { return maxSubscriberQueueLength; }
  const SlowSubscriberEntry *slowestAllTime() const { return slowestSubscribersAllTime; }
  const SlowSubscriberEntry *slowestEpisode() const { return slowestSubscribersEpisode; }

  static constexpr int MAX_QUEUED_SUBSCRIBER_CALLS = 200;
  static constexpr uint32_t MAX_SUBSCRIBER_CALLS_IN_TRIGGER_ROOT = 2000;
  static constexpr int SLOW_COMPUTED_USEC = 5000;
  static constexpr int CONSISTENTLY_SLOW_UPDATES = 60;
  static constexpr int CROSS_FRAME_CYCLE_UPDATES = 10;
  static constexpr int SLOWEST_ENTRIES = 8;

  // Host hooks the graph reads; nothing in this system sets them.
  OwnerScope *currentOwnerScope = nullptr;
  const char *forbiddenReason = nullptr;

private:
  friend class WatchedHandle;
  friend class ComputedHandle;
  struct WhiteListEntry
  {
    uint32_t index;
    tmv::Vector<HSQOBJECT> closures;
  };

  // Sets a computed node's dirtyState to state (not 0) and lists the node for the next deferred update.
  void setDirty(NodeId id, NodeSlot &s, uint8_t state);
  // The listed computed nodes that are still dirty, by slot index; the list is emptied.
  void takeDirtyNodes(tmv::Vector<NodeId> &out);
  void deferredInsert(NodeId id);
  void deferredRemove(NodeId id);
  void takeDeferredRoots(tmv::Vector<NodeId> &roots);
  void storeValue(NodeSlot &s, const HSQOBJECT &value, bool immutable);
  void initSourceInfo(NodeSlot &s, const HSQOBJECT *func);
  void stampTimes(NodeSlot &s);
  bool callSubscriber(const SubscriberCall &call);
  void accountSlowSubscriber(const SubscriberCall &call, int duration);
  void causeChain(NodeId id, String &out) const;
  void accountSlowUpdate(int total, int recalc_usec, int notify_usec);
  void checkCrossFrameCycle(NodeId id);
  void dropCalls(tmv::Vector<SubscriberCall> &calls);
  void releaseHeld(HSQOBJECT &o);
  void resetSlot(NodeSlot &s);

  tmv::Vector<NodeSlot> slots;
  tmv::Vector<uint32_t> freeIndices;
  tmv::Vector<HSQOBJECT> pendingRelease;
  tmv::Vector<WhiteListEntry> mutatorWhiteList; // sorted by index
  HSRAVODIZVM vm = nullptr;
  String name;

  uint32_t usecUsedComputed = 0, usecUnusedComputed = 0, usecSubscribers = 0, usecTrigger = 0;
  uint32_t usecUpdateDeferred = 0, computedRecalcs = 0;
  SlowSubscriberEntry slowestSubscribersAllTime[SLOWEST_ENTRIES];
  SlowSubscriberEntry slowestSubscribersEpisode[SLOWEST_ENTRIES];
  NodeId currentRecalcNode;
  uint32_t slowUpdateThresholdUsec = 1500;
  uint32_t slowSubscriberThresholdUsec = 10000;
  uint32_t curSubscriberMaxUsec = 0xFFFFFFFFu;
  bool allObservablesImmutable = false;
  bool consistentlySlowReported = false;
  bool subscriberValidationActive = false;
  bool subscriberValidationEnabled = false;
  // Insertion-ordered set: members carry NODE2_IN_DEFERRED_QUEUE in their slot; entries of freed or taken
  // members are skipped when the queue is read.
  tmv::Vector<NodeId> deferredQueue;
  uint32_t deferredCount = 0;
  // Computed nodes that became dirty since the last deferred update (each once), so that the update need not
  // scan every slot.
  tmv::Vector<NodeId> dirtyComputed;
  tmv::Vector<SubscriberCall> subscriberCallsQueue{midmem}, curSubscriberCalls{midmem};
  NodeId currentSubscriberNode;
  uint16_t deferredFrame = 0;
  bool vmClosing = false;
  int32_t maxSubscriberQueueLength = 0;
  uint32_t subscriberCallsInTriggerRoot = 0;
  int32_t triggerNestDepth = 0, recalcNestDepth = 0;
  int32_t consecutiveSlowUpdates = 0;
  int64_t slowEpisodeRecalcUsec = 0, slowEpisodeNotifyUsec = 0;
  int32_t slowEpisodeMaxRecalcUsec = 0, slowEpisodeMaxNotifyUsec = 0;
  tmv::Vector<Sqbind::Object> stubObservableClasses;
};

tmv::Vector<ObservablesGraph *> get_all_graphs();

// Creates the script classes (ScriptValueObservable, ComputedValue, NativeWatched) in the VM of `modules`
// and registers the module "frp". The host creates the VM's graph separately.
void bind_frp_classes(SqModules *modules);
// The module's FRP_INITIAL: the previous value of a computed closure's first call.
SQUserPointer frp_initial_marker();

// Source discovery of a computed closure: each appends the observables it finds (once per node) and answers
// whether it found any; `visited` holds the closures and prototypes scanned already.
struct VisitedSet
{
  std::unordered_set<const void *> seen;
  // False when p was scanned already.
  bool enter(const void *p) { return seen.insert(p).second; }
};
bool collect_sources_from_free_vars(ObservablesGraph *graph, HSRAVODIZVM vm, const HSQOBJECT &closure,
  tmv::Vector<SourceEntry> &sources, VisitedSet &visited);
bool collect_sources_from_proto(ObservablesGraph *graph, HSRAVODIZVM vm, const HSQOBJECT &proto,
  tmv::Vector<SourceEntry> &sources, VisitedSet &visited);
bool collect_sources_from_value(ObservablesGraph *graph, HSRAVODIZVM vm, const HSQOBJECT &value, const char *name,
  tmv::Vector<SourceEntry> &sources, VisitedSet &visited);

// "[frp:error] message\ncall stack", or "[frp:error] message (no stack)".
void logerr_graph_error(HSRAVODIZVM vm, const char *message);
// Pushes the string form of a handle ("Observable (0x...) func | 1 watchers, 2 subscribers, value = 5").
void format_handle_tostring(HSRAVODIZVM vm, const WatchedHandle *handle, const char *type_name);

// Switch of the deprecated value getter's warning; true at start.
extern bool use_deprecated_methods_warning;
inline void warn_on_deprecated_methods(bool on) { use_deprecated_methods_warning = on; }
} // namespace sqfrp
