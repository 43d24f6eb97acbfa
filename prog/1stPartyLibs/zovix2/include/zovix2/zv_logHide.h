// What HTTP code writes to the log in place of secrets: credential header values, URL user-info and queries.
#pragma once
#include <zovix2/zv_types.h>

namespace zv
{
// "Name: value" with the value of Authorization, Cookie, Set-Cookie and Proxy-Authorization replaced by
// "<hidden>"; other lines unchanged.
string http_hide_header_value(string_view line);
// A URL with its user-info and its query (tokens) shown as "<hidden>".
string http_hidden_url(const string &url);
// A text with every URL in it shown as http_hidden_url shows it.
string http_hidden_urls_in(const string &text);
} // namespace zv
