// Script values to and from jsoncpp values. Functions and other non-data values
// become placeholder texts, non-string keys become text, blobs travel as
// {"!blob!": size, "data": [offset, run, ...]}. A container met again on its
// own path, or nested deeper than NIVLO_JSON_MAX_DEPTH, becomes null (one error
// line per conversion). The VM stack is left as found.
#pragma once
#include <json/value.h>
#include <sqbind/sqbindObject.h>

constexpr int NIVLO_JSON_MAX_DEPTH = 200;
// The largest blob a JSON form may ask for.
constexpr uint64_t NIVLO_JSON_MAX_BLOB_SIZE = 64u << 20;

Json::Value nivlo_to_jsoncpp(Sqbind::Object obj);
Json::Value sqval_to_json(Sqbind::Object obj);
Sqbind::Object jsoncpp_to_nivlo(HSRAVODIZVM vm, const Json::Value &v);
