// Every way an event enters the bus: native jsoncpp and RapidJSON sends from
// any thread, the main-thread send whose payload table is written in place,
// and the script send.
#include "sqEventBusImpl.h"
#include <debug/tmv_log.h>
#include <nivlo/nivlo_json/jsoncpp.h>
#include <nivlo/nivlo_json/rapidjson.h>
#include <nivlo/sqCrossCall/sqCrossCall.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqstdlib/sqstdaux.h>
#include <util/tmv_string.h>

namespace sqeventbus
{
namespace
{
struct Target
{
  uint32_t index; // in bind order
  BoundVm *bvm;
  HandlerList handlers;
};

// The bound VMs with a match for a native send, in bind order.
std::vector<Target> collect_targets(const char *evt, const char *source)
{
  int8_t onMainThread = -1;
  std::vector<Target> targets;
  for (uint32_t i = 0; i < vms.count; i++)
  {
    Target t{i, vms.items[i].second.get(), {}};
    if (collect_handlers(*t.bvm, onMainThread, evt, source, t.handlers))
      targets.push_back(std::move(t));
  }
  return targets;
}

// Whether a script payload for other VMs travels as a document: in mtsafe
// mode, and (logged) when a script sends off the main thread without it.
bool choose_document(HSRAVODIZVM sender, const char *evt)
{
  if (mtsafe_mode.load(std::memory_order_relaxed))
    return true;
  if (is_main_thread())
    return false;
  sqstd_printcallstack(sender);
  logerr("Attempt to send sravodiz event <%s> in !mtsafe mode. Was `set_mtsafe_mode(true)` call missed somewhere?",
    evt);
  return true;
}

// Raises {errMsg, payload} in the sender for a payload that could not be
// copied into the target.
SQInteger raise_cross_push_error(HSRAVODIZVM sender, HSRAVODIZVM target, SQInteger payloadIdx, const String &err)
{
  const String msg(0, "Cross-push failed, target VM = %p: %s", static_cast<void *>(target), err.str());
  sq_newtable(sender);
  sq_pushstring(sender, "errMsg", -1);
  sq_pushstring(sender, msg.str(), -1);
  sq_newslot(sender, -3, SQFalse);
  sq_pushstring(sender, "payload", -1);
  sq_push(sender, payloadIdx);
  sq_newslot(sender, -3, SQFalse);
  return sq_throwobject(sender);
}

void send_event_jsoncpp(const char *evt, Json::Value &payload, const char *source, bool move)
{
  SendScope scope;
  if (NativeEventHandler handler = g_native_event_handler)
    handler(evt, JsonVariant(payload), source, false);
  scope.lockVms();
  std::vector<Target> targets = collect_targets(evt, source);
  for (size_t i = 0; i < targets.size(); i++)
  {
    JsonVariant p = move && i + 1 == targets.size() ? JsonVariant(std::move(payload)) : JsonVariant(payload);
    queue_event(*targets[i].bvm, std::move(targets[i].handlers), evt, source, std::move(p));
  }
}
} // namespace

void send_event(const char *evt, const Json::Value &payload, const char *source)
{
  send_event_jsoncpp(evt, const_cast<Json::Value &>(payload), source, false);
}

void send_event(const char *evt, Json::Value &&payload, const char *source)
{
  send_event_jsoncpp(evt, payload, source, true);
}

void send_event(const char *evt, const char *source)
{
  Json::Value none;
  send_event_jsoncpp(evt, none, source, true);
}

void send_event_ex(const char *evt, rapidjson::Document &&payload, const EventParams &params)
{
  SendScope scope;
  if (NativeEventHandler handler = g_native_event_handler)
    handler(evt, copy_rjson(payload), params.source, false);
  scope.lockVms();
  std::vector<Target> targets = collect_targets(evt, params.source);
  for (size_t i = 0; i < targets.size(); i++)
  {
    Target &t = targets[i];
    JsonVariant p;
    if (!t.handlers.empty())
    {
      // Collected on the main thread: converted once into the VM for all its
      // subscribers.
      if (!is_main_thread())
        report_failed("is_main_thread()", "evt=%s vmi=%d", evt, int(t.index));
      p = rapidjson_to_nivlo(vms.items[t.index].first, payload);
    }
    else if (i + 1 == targets.size())
      p = std::move(payload);
    else
      p = copy_rjson(payload);
    queue_event(*t.bvm, std::move(t.handlers), evt, params.source, std::move(p), params.hugeAllocThreshold);
  }
}

JsonVariant copy_rjson(const rapidjson::Document &doc)
{
  rapidjson::Document copy;
  copy.CopyFrom(doc, copy.GetAllocator());
  return JsonVariant(std::move(copy));
}

void write_event_main_thread(const char *evt, const std::function<void(Value &)> &writer, const char *source)
{
  G_ASSERTF(is_main_thread(), "This function is for use in main thread only. Use "
                              "write_event/send_event if threading desired");
  VmsReadLock lock;
  int8_t onMainThread = 1;
  for (uint32_t i = 0; i < vms.count; i++)
  {
    HSRAVODIZVM vm = vms.items[i].first;
    BoundVm &bvm = *vms.items[i].second;
    HandlerList handlers;
    if (!collect_handlers(bvm, onMainThread, evt, source, handlers))
      continue;
    Value value{Sqbind::Table(vm)};
    writer(value);
    if (bvm.freezeWrittenTables)
      const_cast<HSQOBJECT &>(value.obj.GetObject())._flags |= SQOBJ_FLAG_IMMUTABLE;
    if (NativeEventHandler handler = g_native_event_handler)
      handler(evt, JsonVariant(nivlo_to_jsoncpp(value.obj)), source, false);
    queue_event(bvm, std::move(handlers), evt, source, JsonVariant(std::move(value.obj)));
  }
}

SQInteger send_internal(HSRAVODIZVM sender, const char *evt, SQInteger payloadIdx, bool foreign, const char *vmId)
{
  SendScope scope;
  scope.lockVms();
  int8_t onMainThread = -1;
  HSQOBJECT payloadObj{};
  if (payloadIdx)
    sq_getstackobj(sender, payloadIdx, &payloadObj);
  // A payload for another VM is copied straight into it on the main thread.
  // In mtsafe mode, and off the main thread, it travels as a document made
  // once per send and rebuilt in each target at delivery, so that no VM is
  // written on a thread that does not run it.
  int8_t viaDocument = -1;
  bool haveDoc = false;
  rapidjson::Document doc;
  for (uint32_t i = 0; i < vms.count; i++)
  {
    HSRAVODIZVM target = vms.items[i].first;
    if (foreign && target == sender)
      continue;
    HandlerList handlers;
    if (!collect_handlers(*vms.items[i].second, onMainThread, evt, vmId, handlers))
      continue;
    JsonVariant payload;
    if (!payloadIdx)
      payload = Json::Value();
    else if (target == sender)
      payload = Sqbind::Object(payloadObj, sender);
    else
    {
      if (viaDocument < 0)
        viaDocument = choose_document(sender, evt) ? 1 : 0;
      if (viaDocument)
      {
        if (!haveDoc)
          doc = nivlo_to_rapidjson(Sqbind::Object(payloadObj, sender));
        haveDoc = true;
        payload = copy_rjson(doc);
      }
      else
      {
        const SQInteger prevTop = sq_gettop(target);
        String err;
        if (!sq_cross_push(sender, payloadIdx, target, &err))
        {
          sq_settop(target, prevTop);
          return raise_cross_push_error(sender, target, payloadIdx, err);
        }
        HSQOBJECT o{};
        sq_getstackobj(target, -1, &o);
        payload = Sqbind::Object(o, target);
        sq_settop(target, prevTop);
      }
    }
    queue_event(*vms.items[i].second, std::move(handlers), evt, vmId, std::move(payload));
  }
  return 0;
}
} // namespace sqeventbus
