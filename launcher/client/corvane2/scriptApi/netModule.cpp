/*
 * Carries script calls to the HTTP client and the metrics sender. A post goes from the script
 * value to JSON text in httpDoPostJson, which then picks a callback object by two questions:
 * whether the script gave a closure, and whether an event has to be signalled. Text leaves the VM
 * through value_text, so numbers and booleans reach the web service as strings. One function list
 * is bound twice, into the module and into the root table.
 */
#include "netModule.h"
#include "fetchLimits.h"
#include "httpCallCb.h"
#include <script/scriptHost.h>
#include <zvloadStatsd.h>
#include <debug/tmv_log.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_json.h>
#include <string.h>

namespace
{
// The VM's text of a value; false when its conversion fails.
bool value_text(const Sqbind::Object &value, std::string &out)
{
  HSRAVODIZVM vm = value.GetVM();
  if (!vm)
    return false;
  // The height is kept because the number of values pushed depends on how far the conversion gets;
  // sq_settop below undoes it on failure too. The text is copied out before that, while the string
  // is still held on the stack.
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, value.GetObject());
  const char *text = nullptr;
  bool ok = SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text));
  if (ok)
    out.assign(text, size_t(sq_getsize(vm, -1)));
  sq_settop(vm, top);
  return ok;
}

// A URL argument: its text when it is a non-empty string.
bool url_text(const Sqbind::Object &url, std::string &out)
{
  if (url.GetType() != OT_STRING || !value_text(url, out))
    return false;
  // Cuts at the first NUL, so the emptiness test sees the same string as later users of c_str(): a
  // text that starts with NUL is refused.
  out.resize(strlen(out.c_str()));
  return !out.empty();
}

void append_array(const Sqbind::Object &array, std::string &body)
{
  // Replaces what body held, unlike objectToJsonString, which appends.
  body = "[";
  HSRAVODIZVM vm = array.GetVM();
  sq_pushobj(vm, array.GetObject());
  const SQInteger n = sq_getsize(vm, -1);
  sq_pop(vm, 1);
  for (SQInteger i = 0; i < n; i++)
  {
    // Anything beyond the opening bracket means an element was written; even an empty table adds
    // "{}".
    if (body.size() > 1)
      body += ",";
    const Sqbind::Object element = array.GetSlotImpl<true>(i);
    if (element.GetType() == OT_TABLE)
      objectToJsonString(element, body);
    else
    {
      std::string text;
      // A failed conversion leaves text empty and the element is still written, so the later ones
      // keep their index.
      value_text(element, text);
      ZvJsoner().saveStr(body, ZvParserVal::Bytes(text.begin(), text.end()));
    }
  }
  body += "]";
}

void ping_host_async(const Sqbind::Object &, const Sqbind::Object &) {}

void get_game_news(const Sqbind::Object &url, const Sqbind::Object &callback)
{
  std::string text;
  if (!url_text(url, text) || callback.IsNull())
    return;
  add_ca_url(ZvUrl(text.c_str()));
  launcher_fetch_get(text.c_str(), NEWS_MAX_SIZE, new NewsDownloadCb(callback));
}

bool http_post_json(const Sqbind::Object &url, const Sqbind::Object &data, const Sqbind::Object &callback)
{
  return httpDoPostJson(url, data, callback, true);
}

bool http_post_json_sync(const Sqbind::Object &url, const Sqbind::Object &data, const Sqbind::Object &callback)
{
  return httpDoPostJson(url, data, callback, false);
}

void statsd_count(const char *name) { stat_sender.counter(name, 1, nullptr, 0); }

void statsd_time(const char *name, float value) { stat_sender.time(name, value, nullptr, 0); }

void bind_functions(Sqbind::TableBase &t)
{
  t.Func("pingHostAsync", &ping_host_async)
    .Func("getGameNews", &get_game_news)
    .Func("httpPostJson", &http_post_json)
    .Func("httpPostJsonSync", &http_post_json_sync)
    .Func("statsdCount", &statsd_count)
    .Func("statsdTime", &statsd_time);
}
} // namespace

bool objectToJsonString(const Sqbind::Object &table, std::string &out)
{
  ZvJsoner json;
  Sqbind::Object::iterator it;
  while (table.Next(it))
  {
    std::string key, value;
    // An entry whose value has no text is left out whole, before its key is stored.
    if (!value_text(it.getValue(), value))
      continue;
    value_text(it.getKey(), key);
    json.root.at(zv::string(key)).assign(value.data(), value.size());
  }
  // The root becomes a dictionary only once an entry is stored, so this also covers a table whose
  // values all failed to convert.
  if (!json.root.isDict())
  {
    out += "{}";
    return true;
  }
  zv::string text;
  json.save(text);
  out.append(text.data(), text.size());
  return true;
}

bool httpDoPostJson(const Sqbind::Object &url, const Sqbind::Object &data, const Sqbind::Object &callback, bool async)
{
  std::string target;
  if (!url_text(url, target))
    return false;
  std::string body;
  switch (data.GetType())
  {
    case OT_TABLE: objectToJsonString(data, body); break;
    case OT_ARRAY: append_array(data, body); break;
    case OT_STRING:
      value_text(data, body);
      body.resize(strlen(body.c_str()));
      break;
    // Refused before an event is made, so must_wait_events gets no entry for it.
    default: logmessage(LOGLEVEL_DEBUG, "Unsupported JSON object type %d", int(data.GetType())); return false;
  }
  zv::string_map headers;
  headers["Content-Type"] = "application/json";
  ZvEvent *event = nullptr;
  if (!async)
  {
    logmessage(LOGLEVEL_DEBUG, "Created waitable event #%u for %s", unsigned(must_wait_events.size()), "JSON sender");
    event = new ZvEvent;
    must_wait_events.push_back(event);
  }
  IHttpCallback *cb = nullptr;
  // Only a script closure is kept for the answer; null or a value of another type still posts,
  // without it.
  if (callback.GetType() == OT_CLOSURE)
    cb = event ? new HttpCallWaitableCb(callback, event) : new HttpCallCb(callback);
  else
    cb = event ? static_cast<IHttpCallback *>(new HttpEasyWaitableCb(event)) : new HttpEasyCb;
  // True tells that the request was created, not that it succeeded; the sync form doesn't block
  // here either.
  return ZvHttp::self()->post(target.c_str(), zv::bytes(body.begin(), body.end()), headers, cb) != nullptr;
}

void register_launcher_net_module(SqModules *modules)
{
  HSRAVODIZVM vm = modules->getVM();
  Sqbind::Table t(vm);
  bind_functions(t);
  modules->addNativeModule("launcher.net", t);
  Sqbind::RootTable root(vm);
  bind_functions(root);
}
