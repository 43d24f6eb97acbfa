// Shared inside the server: the one byte range of a request, and the files of a folder route.
#pragma once
#include <loopbackServer/loopback_server.h>
#include <stdint.h>

namespace loopback
{
// 200: no range or several (the whole content); 206: first..last inside total; 416: a range outside it.
int range_of(const Request &req, uint64_t total, uint64_t &first, uint64_t &last);

// Status, range headers and the part's bounds set on r for a content of total bytes.
void apply_range(const Request &req, uint64_t total, Response &r, uint64_t &first, uint64_t &length);

// The regular file below folder that rest (a percent-encoded request path without the route prefix) names;
// false when it names nothing there, or something outside the folder.
bool folder_file(const std::string &folder, const std::string &rest, std::string &file);
} // namespace loopback
