// What the HTTP client writes to the log about a transfer: secrets never reach it.
#pragma once
#include <zovix2/zv_logHide.h>
#include <zovix2/zv_types.h>
#include <stddef.h>

namespace zv
{
// JSON text with the values of token-like members replaced by "<hidden>" (whatever their type); a "tag"
// shows its first tenth. Escaped quotes inside strings are read as part of the string.
string http_hide_json_secrets(const char *text, size_t size);
// Whether the media type (before any ';', without blanks) is application/json, ignoring case.
bool http_is_json_type(const char *contentType);
} // namespace zv
