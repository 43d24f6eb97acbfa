// The event bus: named events with JSON or script payloads, sent from native
// code on any thread and from the scripts of up to four bound VMs, queued per
// VM and delivered to its subscribers by process_events on the thread that runs
// the VM.
#pragma once
#include <debug/tmv_fatal.h>
#include <functional>
#include <json/value.h>
#include <rapidjson/document.h>
#include <sqbind/sqbindObject.h>
#include <stdint.h>
#include <variant>

class SqModules;

namespace sqeventbus
{
constexpr char EVENT_SOURCE_SEP_CHAR = '|';

// The payload of one queued event: nothing, a jsoncpp value, a RapidJSON
// document, or a script value already in the target VM.
using JsonVariant = std::variant<std::monostate, Json::Value, rapidjson::Document, Sqbind::Object>;

// A deep copy of the document into one with an allocator of its own.
JsonVariant copy_rjson(const rapidjson::Document &doc);

// The parameters of send_event_ex.
struct EventParams
{
  const char *source = nullptr; // null stands for "native"
  // Above 0: the script memory tracer's huge-allocation threshold while the
  // payload is converted at delivery.
  int32_t hugeAllocThreshold = 0;
};

// The table a writer of write_event_main_thread fills in the target VM.
struct Value
{
  Sqbind::Object obj;
};

// Binds a value under a key of the table a Value holds.
template <class T>
inline void SlotRef(Value &val, const char *key, const T &v)
{
  const SQObjectType t = OT_TABLE;
  G_ASSERT((int)val.obj.GetType() == t);
  val.obj.BindValue(key, -1, v);
}

using NativeEventHandler = void (*)(const char *evt, const JsonVariant &payload, const char *source, bool);

// Binding and delivery (the VM's own thread).
void bind(SqModules *moduleMgr, const char *vmId, bool freezeWrittenTables, bool freezeDeliveredPayloads);
void unbind(HSRAVODIZVM vm);
void process_events(HSRAVODIZVM vm);
void flush_events();
void clear_on_reload(HSRAVODIZVM vm);

// Any thread. A null source stands for "native".
bool has_pending(HSRAVODIZVM vm);
bool has_listeners(const char *evt, const char *source);
void send_event(const char *evt, const Json::Value &payload, const char *source = nullptr);
void send_event(const char *evt, Json::Value &&payload, const char *source = nullptr);
void send_event(const char *evt, const char *source = nullptr);
void send_event_ex(const char *evt, rapidjson::Document &&payload, const EventParams &params);

// The main thread only: the payload is a table that writer fills in each VM
// that listens.
void write_event_main_thread(const char *evt, const std::function<void(Value &)> &writer, const char *source);

// Set-up, before sends begin. The handler sees every native send first, before
// the bound VMs are walked and with no bus lock held (write_event_main_thread
// excepted: there it runs under the lock and must not bind or unbind VMs).
void set_native_event_handler(NativeEventHandler handler);
void set_mtsafe_mode(bool on);
} // namespace sqeventbus
