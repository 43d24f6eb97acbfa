// What the JSON bridges share: the guard against self-containing and too deep
// values, and the recognition of blobs.
#pragma once
#include <algorithm>
#include <debug/tmv_log.h>
#include <nivlo/nivlo_json/jsoncpp.h>
#include <sqstdlib/sqstdblob.h>
#include <vector>

namespace nivlo_json
{
// The containers on the path of one conversion, and whether its one error line
// has been written.
struct Walk
{
  std::vector<const void *> path;
  bool reported = false;

  // False (with the error line, once) when the container may not be entered.
  bool enter(const void *container, const char *what)
  {
    const bool cycle = std::find(path.begin(), path.end(), container) != path.end();
    if (!cycle && path.size() < size_t(NIVLO_JSON_MAX_DEPTH))
    {
      path.push_back(container);
      return true;
    }
    if (!reported)
      logerr("%s: %s, converted as null", what,
        cycle ? "a container that contains itself" : "nesting deeper than 200 levels");
    reported = true;
    return false;
  }
  void leave() { path.pop_back(); }
};

// The bytes of a blob instance; false for any other value.
inline bool get_blob(HSRAVODIZVM vm, const HSQOBJECT &o, const unsigned char *&data, SQInteger &size)
{
  if (sq_type(o) != OT_INSTANCE)
    return false;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, o);
  SQUserPointer p = nullptr;
  const bool isBlob = SQ_SUCCEEDED(sqstd_getblob(vm, -1, &p)) && p;
  size = isBlob ? sqstd_getblobsize(vm, -1) : -1;
  sq_settop(vm, top);
  data = static_cast<const unsigned char *>(p);
  return isBlob && size >= 0;
}

// The text of a string value with its length, through sq_tostring; empty when
// that fails.
inline std::string string_text(HSRAVODIZVM vm, const HSQOBJECT &o)
{
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, o);
  const char *s = nullptr;
  SQInteger len = 0;
  std::string text;
  if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &s, &len)))
    text.assign(s, size_t(len));
  sq_settop(vm, top);
  return text;
}

// The placeholder text of a value that is no data, or null.
inline const char *placeholder_text(SQObjectType t)
{
  switch (t)
  {
    case OT_CLOSURE: return "<closure>";
    case OT_NATIVECLOSURE: return "<nativeclosure>";
    case OT_GENERATOR: return "<generator>";
    case OT_THREAD: return "<thread>";
    case OT_FUNCPROTO: return "<funcproto>";
    case OT_WEAKREF: return "<weakref>";
    case OT_USERDATA: return "<userdata>";
    case OT_USERPOINTER: return "<userpointer>";
    default: return "<unsupported type>";
  }
}
} // namespace nivlo_json
