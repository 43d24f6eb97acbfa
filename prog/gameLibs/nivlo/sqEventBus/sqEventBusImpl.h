// The bus's shared state: the bound VMs, their subscriptions and queues, and
// the steps every send uses.
#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <osApiWrappers/tmv_rwlock.h>
#include <osApiWrappers/tmv_spinlock.h>
#include <optional>
#include <sqbind/sqbindFunction.h>
#include <string>
#include <utility>
#include <vector>

namespace sqeventbus
{
struct EvHandler
{
  Sqbind::Function func;
  bool oneHit = false;
  std::vector<uint32_t> sourceFilter; // sorted, distinct; empty accepts every source
};

struct QueuedEvent
{
  Sqbind::Function handler; // set: a direct entry for this callback
  std::string eventSource;  // a deferred entry: "event" or "event|source",
                            // matched at delivery
  JsonVariant payload;
  int32_t hugeAllocThreshold = 0;
};

struct BoundVm
{
  bool freezeWrittenTables = false;
  bool freezeDeliveredPayloads = false;
  std::vector<std::pair<uint32_t, EvHandler>> handlers; // sorted by hash, newest first within one hash
  std::vector<QueuedEvent> queue;
  SpinLockReadWriteLock handlersLock;
  OSSpinlock queueLock;
};

constexpr uint32_t MAX_BOUND_VMS = 4;

struct VmsArray
{
  uint32_t count = 0;
  std::array<std::pair<HSRAVODIZVM, std::unique_ptr<BoundVm>>, MAX_BOUND_VMS> items;

  BoundVm *find(HSRAVODIZVM vm)
  {
    for (uint32_t i = 0; i < count; i++)
      if (items[i].first == vm)
        return items[i].second.get();
    return nullptr;
  }
};

extern VmsArray vms;
extern OSReentrantReadWriteLock vmsLock;
extern NativeEventHandler g_native_event_handler;
extern std::atomic<bool> mtsafe_mode;

// bind and unbind: vmsLock for writing, announced to new readers first.
void vms_lock_write();
void vms_unlock_write();

using HandlerList = std::vector<Sqbind::Function>;

uint32_t hash_name(const char *s);

// Reports a failed check through the assertion hook under the given condition
// text.
template <typename... A>
inline void report_failed(const char *cond, const char *fmt, const A &...a)
{
  if (tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, cond, fmt, a...))
    __builtin_trap();
}

// Holds vmsLock for reading. The POSIX lock lets readers pass waiting writers (so that a subscriber may read
// again during delivery), which would let senders that never stop starve bind and unbind: a thread's first
// read waits while a writer waits.
class VmsReadLock
{
public:
  VmsReadLock();
  ~VmsReadLock();
  VmsReadLock(const VmsReadLock &) = delete;
  VmsReadLock &operator=(const VmsReadLock &) = delete;
};

// A send in progress: is_in_send raised (and the thread's own count) for the
// whole send, vmsLock held for reading from lockVms() on. The native event
// handler runs before that, so that it may bind or unbind VMs.
class SendScope
{
public:
  SendScope();
  ~SendScope();
  SendScope(const SendScope &) = delete;
  SendScope &operator=(const SendScope &) = delete;

  void lockVms();

private:
  std::optional<VmsReadLock> lock;
};

// The subscribers of evt that accept source, collected on the main thread
// (one-hit ones consumed); off it only whether one exists. onMainThread: -1
// unknown, 0 no, 1 yes; shared by the VMs of one send.
bool collect_handlers(BoundVm &bvm, int8_t &onMainThread, const char *evt, const char *source, HandlerList &out);

// Queues the payload for one VM: one direct entry per collected callback, or
// one deferred entry when none was collected. The last entry takes the payload
// by move.
void queue_event(BoundVm &bvm, HandlerList &&handlers, const char *evt, const char *source, JsonVariant &&payload,
  int32_t hugeAllocThreshold = 0);

// Whether the VM has a subscription of the event that accepts the source (hashes; the read lock is taken).
bool listens(BoundVm &bvm, uint32_t evtHash, uint32_t sourceHash);

// A payload of its own for one more entry (a document is copied deeply).
JsonVariant copy_payload(const JsonVariant &payload);
Sqbind::Object jsonv_to_nivlo(HSRAVODIZVM vm, const JsonVariant &payload);

// The script module of a bound VM (inside bind, under the write lock).
void register_module(SqModules *moduleMgr, const char *vmId);
// The script send behind "send" and "send_foreign".
SQInteger send_internal(HSRAVODIZVM sender, const char *evt, SQInteger payloadIdx, bool foreign, const char *vmId);
} // namespace sqeventbus
