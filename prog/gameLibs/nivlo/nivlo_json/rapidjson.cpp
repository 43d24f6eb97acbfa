// Script values to and from RapidJSON values.
#include "convertWalk.h"
#include <debug/tmv_fatal.h>
#include <nivlo/nivlo_json/rapidjson.h>
#include <string.h>

namespace
{
using nivlo_json::Walk;
using Alloc = rapidjson::MemoryPoolAllocator<>;

// Converts in both directions by recursion, with the VM stack holding the script side. Values
// built from script objects take their memory from a pool allocator and must not outlive it; a
// returned Document brings its own. On the way in, each push leaves one value on the stack for its
// caller to append, store or return. A blob is an object with its size under "!blob!" and its
// bytes as one string under "data", where the jsoncpp form lists runs.
rapidjson::Value to_rjson(HSRAVODIZVM vm, const HSQOBJECT &o, Alloc &alloc, Walk &walk);

rapidjson::Value blob_to_rjson(const unsigned char *bytes, SQInteger size, Alloc &alloc)
{
  rapidjson::Value out(rapidjson::kObjectType);
  // The member names are literals and are only pointed to, while the bytes are copied into the
  // pool, because the script's blob may change or go away later. Zeros are kept: 41 00 42 gives
  // size 3 and a three-byte string.
  out.AddMember("!blob!", rapidjson::Value(int64_t(size)), alloc);
  out.AddMember("data",
    rapidjson::Value(reinterpret_cast<const char *>(bytes), rapidjson::SizeType(size), alloc), alloc);
  return out;
}

rapidjson::Value container_to_rjson(HSRAVODIZVM vm, const HSQOBJECT &o, Alloc &alloc, Walk &walk)
{
  const unsigned char *bytes = nullptr;
  SQInteger size = 0;
  if (nivlo_json::get_blob(vm, o, bytes, size))
    return blob_to_rjson(bytes, size, alloc);
  if (!walk.enter(o._unVal.pRefCounted, "nivlo_to_rapidjson"))
    return rapidjson::Value();
  const bool isArray = sq_type(o) == OT_ARRAY;
  rapidjson::Value out(isArray ? rapidjson::kArrayType : rapidjson::kObjectType);
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, o);
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, -2)))
  {
    HSQOBJECT key{}, val{};
    sq_getstackobj(vm, -2, &key);
    sq_getstackobj(vm, -1, &val);
    rapidjson::Value jv = to_rjson(vm, val, alloc, walk);
    if (isArray)
      out.PushBack(jv, alloc);
    else if (sq_type(key) == OT_STRING)
    {
      // The name is copied into the pool: the key string belongs to the VM and may be gone while
      // the result is still in use.
      const char *name = sq_objtostring(&key);
      out.AddMember(rapidjson::Value(name, rapidjson::SizeType(strlen(name)), alloc), jv, alloc);
    }
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
  walk.leave();
  return out;
}

rapidjson::Value to_rjson(HSRAVODIZVM vm, const HSQOBJECT &o, Alloc &alloc, Walk &walk)
{
  switch (sq_type(o))
  {
    case OT_NULL: return rapidjson::Value();
    case OT_BOOL: return rapidjson::Value(bool(sq_objtobool(&o)));
    case OT_INTEGER: return rapidjson::Value(int64_t(sq_objtointeger(&o)));
    case OT_FLOAT: return rapidjson::Value(double(sq_objtofloat(&o)));
    case OT_STRING:
    {
      const std::string text = nivlo_json::string_text(vm, o);
      // text ends with this block, so the constructor that takes the allocator is used to copy it.
      return rapidjson::Value(text.data(), rapidjson::SizeType(text.size()), alloc);
    }
    case OT_ARRAY:
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE: return container_to_rjson(vm, o, alloc, walk);
    // StringRef copies nothing, so the placeholder text has to live as long as the value pointing
    // to it.
    default: return rapidjson::Value(rapidjson::StringRef(nivlo_json::placeholder_text(sq_type(o))));
  }
}

// Pushes the blob a RapidJSON form describes, or null (with one error line)
// when the form is malformed.
void push_blob(HSRAVODIZVM vm, const rapidjson::Value &sizeV, const rapidjson::Value &v)
{
  const auto data = v.FindMember("data");
  // The sign is tested before the cast, which would turn -1 into a huge number. IsInt also keeps
  // the size within 2147483647.
  const bool sizeOk = sizeV.IsInt() && sizeV.GetInt() >= 0 && uint64_t(sizeV.GetInt()) <= NIVLO_JSON_MAX_BLOB_SIZE;
  if (!sizeOk || data == v.MemberEnd() || !data->value.IsString())
  {
    logerr("rapidjson_to_nivlo: malformed blob form, converted as null");
    sq_pushnull(vm);
    return;
  }
  const uint64_t size = uint64_t(sizeV.GetInt()), o = 0;
  unsigned char *bytes = static_cast<unsigned char *>(sqstd_createblob(vm, SQInteger(size)));
  if (!bytes)
  {
    sq_pushnull(vm);
    return;
  }
  // "data" may be shorter than the size, and the rest then reads as zeros: size 4 with the text AB
  // gives 41 42 00 00.
  memset(bytes, 0, size_t(size));
  uint64_t l = data->value.GetStringLength();
  if (o + l > size)
  {
    // The form may come from outside (a document sent to the bus): an error line, not a failed check.
    logerr("rapidjson_to_nivlo: blob data past the blob's end (o + l <= size fails), cut at the end");
    l = size;
  }
  memcpy(bytes, data->value.GetString(), size_t(l));
}

// RapidJSON's integer tests look at how a number is stored, not at its value: 2 is pushed as an
// integer, while 2.0 is stored as a real and becomes a float.
void push_number(HSRAVODIZVM vm, const rapidjson::Value &v)
{
  if (v.IsInt())
    sq_pushinteger(vm, SQInteger(v.GetInt()));
  else if (v.IsInt64())
    sq_pushinteger(vm, SQInteger(v.GetInt64()));
  else if (v.IsUint64())
    sq_pushinteger(vm, SQInteger(v.GetUint64()));
  else if (v.IsUint())
    sq_pushinteger(vm, SQInteger(v.GetUint()));
  else
    sq_pushfloat(vm, SQFloat(v.GetDouble()));
}

// Leaves one value on the stack on every path, so after each nested call the open array is at -2,
// and the open table at -3 under the key.
void push_rjson(HSRAVODIZVM vm, const rapidjson::Value &v, Walk &walk)
{
  switch (v.GetType())
  {
    case rapidjson::kNullType: sq_pushnull(vm); return;
    case rapidjson::kFalseType: sq_pushbool(vm, SQFalse); return;
    case rapidjson::kTrueType: sq_pushbool(vm, SQTrue); return;
    case rapidjson::kStringType: sq_pushstring(vm, v.GetString(), SQInteger(v.GetStringLength())); return;
    case rapidjson::kNumberType: push_number(vm, v); return;
    case rapidjson::kObjectType:
    {
      const auto blobSize = v.FindMember("!blob!");
      if (blobSize != v.MemberEnd())
      {
        // Hands over the member already found, which saves a second search. A malformed form gives
        // null and is not retried as a table.
        push_blob(vm, blobSize->value, v);
        return;
      }
    }
      [[fallthrough]];
    case rapidjson::kArrayType:
    {
      if (!walk.enter(&v, "rapidjson_to_nivlo"))
      {
        sq_pushnull(vm);
        return;
      }
      if (v.IsArray())
      {
        sq_newarray(vm, 0);
        for (const rapidjson::Value &e : v.GetArray())
        {
          push_rjson(vm, e, walk);
          sq_arrayappend(vm, -2);
        }
      }
      else
      {
        sq_newtable(vm);
        for (const auto &m : v.GetObject())
        {
          // The stored length is passed, so a name with a zero byte inside arrives whole.
          sq_pushstring(vm, m.name.GetString(), SQInteger(m.name.GetStringLength()));
          push_rjson(vm, m.value, walk);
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

rapidjson::Value sqval_to_json(Sqbind::Object obj, Alloc &alloc)
{
  Walk walk;
  return to_rjson(obj.GetVM(), obj.GetObject(), alloc, walk);
}

rapidjson::Value nivlo_to_rapidjson_val(Sqbind::Object obj, Alloc &alloc) { return sqval_to_json(std::move(obj), alloc); }

rapidjson::Document nivlo_to_rapidjson(Sqbind::Object obj)
{
  rapidjson::Document doc;
  rapidjson::Value root = nivlo_to_rapidjson_val(std::move(obj), doc.GetAllocator());
  // The cast selects Value's Swap, which exchanges the value alone and leaves doc its allocator.
  // root was built from that same allocator, so its memory stays with doc.
  static_cast<rapidjson::Value &>(doc).Swap(root);
  return doc;
}

Sqbind::Object rapidjson_to_nivlo(HSRAVODIZVM vm, const rapidjson::Value &v)
{
  Walk walk;
  const SQInteger top = sq_gettop(vm);
  push_rjson(vm, v, walk);
  HSQOBJECT o{};
  sq_getstackobj(vm, -1, &o);
  Sqbind::Object result(o, vm);
  sq_settop(vm, top);
  return result;
}

// Adds the form that blob_to_rjson builds, so push_blob can read it back. Key and bytes are
// copied, and the caller may free them afterwards. AddMember does not look for an existing name: a
// second call with the same key adds a second member.
void rapidjson_set_blob(rapidjson::Document &doc, const char *key, const char *data, int size)
{
  // Null data passes only with size 0; an empty literal then stands in for it below, since
  // RapidJSON expects a non-null string pointer.
  if (!doc.IsObject() || !key || size < 0 || (!data && size > 0))
  {
    logerr("rapidjson_set_blob: %s, nothing is added",
      !doc.IsObject() ? "the document's root is not an object" : "no key or no bytes");
    return;
  }
  Alloc &alloc = doc.GetAllocator();
  rapidjson::Value blob(rapidjson::kObjectType);
  blob.AddMember("!blob!", rapidjson::Value(size), alloc);
  blob.AddMember("data", rapidjson::Value(data ? data : "", rapidjson::SizeType(size), alloc), alloc);
  doc.AddMember(rapidjson::Value(key, rapidjson::SizeType(strlen(key)), alloc), blob, alloc);
}
