// The script module "json": JSON text and zstd-compressed JSON to and from
// script values.
#include "direct_json_parse.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <nivlo/nivlo_json/direct_json.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdblobimpl.h>

namespace
{
// Offers JSON reading and writing to scripts as native functions. Each wrapper takes its argument
// from stack slot 2, since slot 1 holds the call's this, hands it to the converters and returns 1
// so that the value on top of the stack becomes the script's result. A failed read is logged as a
// warning and then raised as a script error. bind_json_api registers the wrappers from one table,
// whose declaration strings give their names and argument types.
SQInteger api_parse_json_direct(HSRAVODIZVM vm)
{
  const char *s = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(vm, 2, &s, &len);
  std::string err;
  if (parse_json_directly_to_nivlo(vm, s, s + len, err))
    return 1;
  logwarn("Failed to parse json: %s\n%.1000s", err.c_str(), s);
  return sqstd_throwerrorf(vm, "Failed to parse json: %.1000s", err.c_str());
}

SQInteger api_parse_json_direct_from_zstd_stream(HSRAVODIZVM vm)
{
  SQUserPointer data = nullptr;
  if (SQ_FAILED(sqstd_getblob(vm, 2, &data)))
    return sq_throwerror(vm, "Expected Blob");
  const SQInteger size = sqstd_getblobsize(vm, 2);
  // Checked before the cast to size_t below, where a negative size would turn into a huge one.
  if (size <= 0)
    return sq_throwerror(vm, "Blob is empty");
  std::string err;
  if (parse_json_zstd_stream_directly_to_nivlo(vm, data, size_t(size), err))
    return 1;
  logwarn("Failed to parse json from zstd stream: %s", err.c_str());
  return sqstd_throwerrorf(vm, "Failed to parse json from zstd stream: %s", err.c_str());
}

SQInteger api_object_to_json_string_direct(HSRAVODIZVM vm)
{
  SQBool pretty = SQFalse;
  // The optional flag sits in slot 3; in a call without it the stack ends at the object, and
  // pretty stays false.
  if (sq_gettop(vm) >= 3)
    sq_getbool(vm, 3, &pretty);
  const std::string text = directly_convert_nivlo_val_to_json_string(vm, 2, pretty != SQFalse);
  sq_pushstring(vm, text.data(), SQInteger(text.size()));
  return 1;
}

void append_to_blob(const void *data, size_t size, void *user_data)
{
  static_cast<SQBlob *>(user_data)->Write(data, SQInteger(size));
}

SQInteger api_object_to_zstd_json_direct(HSRAVODIZVM vm)
{
  if (!sqstd_createblob(vm, 0))
    return sq_throwerror(vm, "Failed to create blob");
  SQUserPointer blob = nullptr;
  if (SQ_FAILED(sq_getinstanceup(vm, -1, &blob, SQSTD_BLOB_TYPE_TAG)) || !blob)
    return sq_throwerror(vm, "Failed to get blob instance");
  // The new blob was pushed on top, so the absolute index 2 still names the object to convert.
  directly_convert_nivlo_val_to_zstd_json(vm, 2, append_to_blob, static_cast<SQBlob *>(blob));
  return 1;
}

struct JsonFunction
{
  SQFUNCTION func;
  const char *decl;
};

const JsonFunction json_functions[] = {
  {api_parse_json_direct, "parse_json(string: string): any"},
  {api_parse_json_direct_from_zstd_stream, "parse_json_from_zstd_stream(blob: instance): any"},
  {api_object_to_json_string_direct, "object_to_json_string(object: any, [pretty: bool]): string"},
  {api_object_to_zstd_json_direct, "object_to_zstd_json(object: any): instance"},
};
} // namespace

namespace bindnivlo
{
void bind_json_api(SqModules *module_mgr)
{
  HSRAVODIZVM vm = module_mgr->getVM();
  const SQInteger top = sq_gettop(vm);
  sq_newtable(vm);
  HSQOBJECT tableObj{};
  sq_getstackobj(vm, -1, &tableObj);
  Sqbind::Object table(tableObj, vm);
  for (const JsonFunction &f : json_functions)
    G_VERIFY(SQ_SUCCEEDED(sq_new_closure_slot_from_decl_string(vm, f.func, 0, f.decl, nullptr)));
  // Takes the table off the stack once its slots are filled; from here on the Sqbind object stands
  // for it.
  sq_settop(vm, top);
  module_mgr->addNativeModule("json", table);
}
} // namespace bindnivlo
