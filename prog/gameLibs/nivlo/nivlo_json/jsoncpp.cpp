// Script values to and from jsoncpp values.
#include "convertWalk.h"
#include <algorithm>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <json/value.h>
#include <nivlo/nivlo_json/jsoncpp.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdblob.h>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace
{
using nivlo_json::Walk;

// Converts in both directions by recursion. On the way out, script containers are iterated on the
// VM stack and built into a Json::Value; on the way in, each push leaves one value on the stack,
// which the caller appends, stores in a slot or takes as the result. A blob travels as an object
// with its size under "!blob!" and a list of offset and text pairs under "data". Every public
// conversion starts a fresh walk, and a container that it refuses becomes null.
Json::Value to_json(HSRAVODIZVM vm, const HSQOBJECT &o, Walk &walk);

// The string is copied before sq_settop drops it from the stack; if none can be formatted, the
// fixed text stays.
std::string call_stack_text(HSRAVODIZVM vm)
{
  const SQInteger top = sq_gettop(vm);
  std::string text = "[no nivlo stack]";
  const char *s = nullptr;
  if (SQ_SUCCEEDED(sqstd_formatcallstackstring(vm)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s)
    text = s;
  sq_settop(vm, top);
  return text;
}

std::string key_text(const Json::Value &k)
{
  switch (k.type())
  {
    case Json::nullValue: return "null";
    case Json::intValue: return std::to_string(k.asInt64());
    case Json::uintValue: return std::to_string(k.asUInt64());
    case Json::realValue:
    {
      char buf[64];
      // The # flag keeps the point and the trailing zeros, which are then cut down to one decimal:
      // 2.5 prints as 2.500000000000000 and ends as 2.5, while 3 ends as 3.0 and stays distinct
      // from the integer key 3. Text with an exponent is left whole, since its last zero may
      // belong to the exponent, as in e+20.
      snprintf(buf, sizeof(buf), "%#.16g", k.asDouble());
      std::string t = buf;
      const size_t dot = t.find('.');
      if (dot != std::string::npos && t.back() == '0' && t.find('e') == std::string::npos)
      {
        while (t.size() > dot + 2 && t.back() == '0')
          t.pop_back();
      }
      return t;
    }
    case Json::stringValue: return k.asString();
    case Json::booleanValue: return k.asBool() ? "true" : "false";
    // Array and object keys all get the empty text, so within one table they share a member and
    // the last one visited stays.
    default: return std::string();
  }
}

// A blob's runs of non-zero bytes, or null when the value is no blob.
bool blob_to_json(HSRAVODIZVM vm, const HSQOBJECT &o, Json::Value &out)
{
  const unsigned char *bytes = nullptr;
  SQInteger size = 0;
  if (!nivlo_json::get_blob(vm, o, bytes, size))
    return false;
  out = Json::Value(Json::objectValue);
  out["!blob!"] = Json::UInt(uint32_t(size));
  Json::Value &runs = out["data"];
  // Zero bytes are left out and implied by the size: 00 41 42 00 43 gives size 5 and the list 1,
  // "AB", 4, "C". No run holds a zero byte, so push_blob can measure it with strlen. A blob of
  // zeros alone leaves "data" null, which push_blob accepts.
  for (SQInteger i = 0; i < size;)
  {
    if (!bytes[i])
    {
      i++;
      continue;
    }
    SQInteger end = i;
    while (end < size && bytes[end])
      end++;
    runs.append(Json::UInt(uint32_t(i)));
    runs.append(std::string(reinterpret_cast<const char *>(bytes + i), size_t(end - i)));
    i = end;
  }
  return true;
}

Json::Value container_to_json(HSRAVODIZVM vm, const HSQOBJECT &o, Walk &walk)
{
  Json::Value out;
  // Comes before the iteration, since a blob is an instance too and would otherwise be walked as a
  // container.
  if (blob_to_json(vm, o, out))
    return out;
  if (!walk.enter(o._unVal.pRefCounted, "nivlo_to_jsoncpp"))
    return Json::Value();
  const bool isArray = sq_type(o) == OT_ARRAY;
  out = Json::Value(isArray ? Json::arrayValue : Json::objectValue);
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, o);
  sq_pushnull(vm);
  bool keyReported = false;
  while (SQ_SUCCEEDED(sq_next(vm, -2)))
  {
    HSQOBJECT key{}, val{};
    sq_getstackobj(vm, -2, &key);
    sq_getstackobj(vm, -1, &val);
    // key and val are raw objects without a reference of their own; their stack slots keep them
    // alive until sq_pop. A nested container puts the top back, so the -2 in sq_next still finds
    // this one.
    Json::Value jv = to_json(vm, val, walk);
    if (isArray)
      out.append(std::move(jv));
    else if (sq_type(key) == OT_STRING)
      out[std::string(sq_objtostring(&key))] = std::move(jv);
    else
    {
      const std::string text = key_text(to_json(vm, key, walk));
      if (!keyReported)
        logmessage(LOGLEVEL_ERR, "non-string (%s '%s') key in nivlo_to_jsoncpp()\n%s", sq_objtypestr(sq_type(key)),
          text.c_str(), call_stack_text(vm).c_str());
      keyReported = true;
      // The text may match another key: integer 1 and string "1" land in the same member, and the
      // one visited later wins.
      out[text] = std::move(jv);
    }
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
  walk.leave();
  return out;
}

Json::Value to_json(HSRAVODIZVM vm, const HSQOBJECT &o, Walk &walk)
{
  switch (sq_type(o))
  {
    case OT_NULL: return Json::Value();
    case OT_BOOL: return Json::Value(bool(sq_objtobool(&o)));
    case OT_INTEGER: return Json::Value(Json::Int64(sq_objtointeger(&o)));
    case OT_FLOAT: return Json::Value(double(sq_objtofloat(&o)));
    case OT_STRING: return Json::Value(nivlo_json::string_text(vm, o));
    case OT_ARRAY:
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE: return container_to_json(vm, o, walk);
    default: return nivlo_json::placeholder_text(sq_type(o));
  }
}

// jsoncpp's isUInt() also accepts whole reals: the forms take integers only.
bool is_integer_kind(const Json::Value &v) { return v.type() == Json::intValue || v.type() == Json::uintValue; }

// Pushes the blob a JSON form describes, or null (with one error line) when the
// form is malformed.
void push_blob(HSRAVODIZVM vm, const Json::Value &v)
{
  const Json::Value &sizeV = v["!blob!"];
  const Json::Value &data = v["data"];
  const bool sizeOk = is_integer_kind(sizeV) && sizeV.isUInt();
  if (!sizeOk || sizeV.asLargestUInt() > NIVLO_JSON_MAX_BLOB_SIZE || !(data.isNull() || data.isArray()))
  {
    logerr("jsoncpp_to_nivlo: malformed blob form, converted as null");
    sq_pushnull(vm);
    return;
  }
  // Even positions hold offsets. They are all checked before the blob is created, so a bad one
  // late in the list gives a plain null and no half-filled blob.
  for (Json::ArrayIndex i = 0; data.isArray() && i < data.size(); i += 2)
    if (!is_integer_kind(data[i]) || !data[i].isUInt())
    {
      logerr("jsoncpp_to_nivlo: blob run offset is not an unsigned integer, "
             "converted as null");
      sq_pushnull(vm);
      return;
    }
  const uint64_t size = sizeV.asLargestUInt();
  unsigned char *bytes = static_cast<unsigned char *>(sqstd_createblob(vm, SQInteger(size)));
  if (!bytes)
  {
    sq_pushnull(vm);
    return;
  }
  // The form lists only non-zero runs, so the gaps between them have to be zeroed here.
  memset(bytes, 0, size_t(size));
  for (Json::ArrayIndex i = 0; data.isArray() && i < data.size(); i += 2)
  {
    const uint64_t o = data[i].asUInt();
    // An offset with no text after it, or with something other than a string, copies nothing.
    const Json::Value &run = i + 1 < data.size() ? data[i + 1] : Json::Value::nullSingleton();
    const char *text = run.isString() ? run.asCString() : "";
    uint64_t l = strlen(text);
    if (o + l > size)
    {
      // The form may come from outside (a document sent to the bus): an error line, not a failed check.
      logerr("jsoncpp_to_nivlo: blob run past the blob's end (o + l <= size fails), cut at the end");
      // With size 10 and offset 8, a run of 5 bytes is cut to 2; at offset 12 nothing is left to
      // copy. The sum is 64-bit, so a 32-bit offset cannot wrap it.
      l = o < size ? size - o : 0;
    }
    if (l)
      memcpy(bytes + o, text, size_t(l));
  }
}

// Leaves exactly one value on the stack on every path, refused containers and malformed blobs
// included. The -2 and -3 positions used for appending and for new slots depend on that.
void push_json(HSRAVODIZVM vm, const Json::Value &v, Walk &walk)
{
  switch (v.type())
  {
    case Json::nullValue: sq_pushnull(vm); return;
    case Json::booleanValue: sq_pushbool(vm, v.asBool()); return;
    case Json::intValue: sq_pushinteger(vm, SQInteger(v.asInt64())); return;
    case Json::uintValue: sq_pushinteger(vm, SQInteger(v.asUInt64())); return;
    case Json::realValue: sq_pushfloat(vm, SQFloat(v.asDouble())); return;
    case Json::stringValue:
    {
      const char *b = nullptr, *e = nullptr;
      v.getString(&b, &e);
      // The length comes from the two pointers, so zero bytes inside the text are kept.
      sq_pushstring(vm, b ? b : "", b ? SQInteger(e - b) : 0);
      return;
    }
    case Json::objectValue:
      // This member alone decides: an object that has it is read as a blob whatever else it holds,
      // and never becomes a table.
      if (v.isMember("!blob!"))
      {
        push_blob(vm, v);
        return;
      }
      [[fallthrough]];
    case Json::arrayValue:
    {
      if (!walk.enter(&v, "jsoncpp_to_nivlo"))
      {
        sq_pushnull(vm);
        return;
      }
      if (v.isArray())
      {
        sq_newarray(vm, 0);
        for (const Json::Value &e : v)
        {
          push_json(vm, e, walk);
          sq_arrayappend(vm, -2);
        }
      }
      else
      {
        sq_newtable(vm);
        for (auto it = v.begin(); it != v.end(); ++it)
        {
          const std::string name = it.name();
          sq_pushstring(vm, name.c_str(), SQInteger(strlen(name.c_str())));
          push_json(vm, *it, walk);
          // Removes the key and the value, which leaves the table on top for the next member.
          sq_newslot(vm, -3, SQFalse);
        }
      }
      walk.leave();
      return;
    }
  }
  sq_pushnull(vm);
}
} // namespace

Json::Value nivlo_to_jsoncpp(Sqbind::Object obj)
{
  Walk walk;
  return to_json(obj.GetVM(), obj.GetObject(), walk);
}

Json::Value sqval_to_json(Sqbind::Object obj) { return nivlo_to_jsoncpp(std::move(obj)); }

Sqbind::Object jsoncpp_to_nivlo(HSRAVODIZVM vm, const Json::Value &v)
{
  Walk walk;
  const SQInteger top = sq_gettop(vm);
  push_json(vm, v, walk);
  HSQOBJECT o{};
  sq_getstackobj(vm, -1, &o);
  // Made while the object is still on the stack, because sq_settop gives up the stack's reference
  // to it.
  Sqbind::Object result(o, vm);
  sq_settop(vm, top);
  return result;
}
