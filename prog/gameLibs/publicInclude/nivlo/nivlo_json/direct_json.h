// JSON straight from and to script values, with no document in between.
//
// Writing: tables become objects (string keys in ascending byte order, other
// keys as their string conversion), arrays become arrays, values JSON cannot
// express become placeholder strings ("<closure>", "<instance>", ...), NaN and
// the infinities become null. A container met again on its own path, or nested
// deeper than NIVLO_JSON_MAX_DEPTH, is written as null with one error line.
// Writing never fails.
//
// Reading accepts comments, trailing commas, a UTF-8 byte-order mark, leading
// zeros and the extra escapes \v and \0; objects become tables, integers that
// fit 64 bits integers, other numbers floats.
#pragma once
#include <optional>
#include <sqbind/sqbindObject.h>
#include <stddef.h>
#include <string>
#include <string_view>

class SqModules;

using DirectJsonSink = void (*)(const void *data, size_t size, void *user_data);

// The JSON text of the value at stack index idx.
std::string directly_convert_nivlo_val_to_json_string(HSRAVODIZVM vm, SQInteger idx, bool pretty);
// One zstd frame (level 1) of the compact text of the value at idx, handed to
// sink in order, in chunks of at most 2048 bytes.
void directly_convert_nivlo_val_to_zstd_json(HSRAVODIZVM vm, SQInteger idx, DirectJsonSink sink, void *user_data);
// The JSON text of obj; the stack of obj's VM is left as found.
std::string nivlo_to_jsonstr(const Sqbind::Object &obj, bool pretty);

// Reads one JSON value from [begin, end) and leaves exactly one value pushed:
// the value, or on failure what had been built (or null); false with the
// message on failure.
bool parse_json_directly_to_nivlo(HSRAVODIZVM vm, const char *begin, const char *end, std::string &error_message);
// The same for one zstd frame of JSON text; nothing is pushed when the frame
// cannot be decompressed at all.
bool parse_json_zstd_stream_directly_to_nivlo(HSRAVODIZVM vm, const void *data, size_t size,
  std::string &error_message);
// The value read from text as a held handle (the stack as found), or a null
// handle with the message in error_message.
Sqbind::Object parse_json_to_sqbind(HSRAVODIZVM vm, std::string_view text,
  std::optional<std::string> *error_message = nullptr);

namespace bindnivlo
{
// The module "json": parse_json, parse_json_from_zstd_stream,
// object_to_json_string and object_to_zstd_json.
void bind_json_api(SqModules *module_mgr);
} // namespace bindnivlo
