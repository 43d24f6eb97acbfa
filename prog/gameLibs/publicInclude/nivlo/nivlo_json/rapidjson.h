// Script values to and from RapidJSON values, and JSON text parsed straight
// into script values. Functions and other non-data values become placeholder
// texts, non-string keys are skipped, blobs travel as {"!blob!": size, "data":
// the bytes}. A container met again on its own path, or nested deeper than
// NIVLO_JSON_MAX_DEPTH, becomes null (one error line per conversion). The
// converters leave the VM stack as found.
#pragma once
#include <nivlo/nivlo_json/jsoncpp.h>
#include <optional>
#include <rapidjson/document.h>
#include <sqbind/sqbindObject.h>
#include <string>
#include <string_view>

rapidjson::Document nivlo_to_rapidjson(Sqbind::Object obj);
rapidjson::Value nivlo_to_rapidjson_val(Sqbind::Object obj, rapidjson::MemoryPoolAllocator<> &alloc);
rapidjson::Value sqval_to_json(Sqbind::Object obj, rapidjson::MemoryPoolAllocator<> &alloc);
Sqbind::Object rapidjson_to_nivlo(HSRAVODIZVM vm, const rapidjson::Value &v);

// Appends {"!blob!": size, "data": the bytes} under key to the document's root
// object; key and bytes are copied into the document. A root that is not an
// object, a negative size or missing bytes are reported and change nothing.
void rapidjson_set_blob(rapidjson::Document &doc, const char *key, const char *data, int size);

// Parses strict JSON (nested up to 129 containers) and pushes the value on the
// VM stack; the error text on failure, when whatever was built stays on the
// stack for the caller to drop.
std::optional<std::string> rapidjson_parse(HSRAVODIZVM vm, std::string_view text);
