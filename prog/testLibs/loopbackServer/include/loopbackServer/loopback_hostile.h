// Answers of a hostile server for tests: bodies without end, compressed bodies that expand without end, a drip
// of bytes and silence after the headers, all made as they go out, so that they cost the server nothing.
#pragma once
#include <loopbackServer/loopback_server.h>

namespace loopback
{
// Status 200 and zeros without end, in chunked coding or ended only by the connection; with upTo, this many.
Response endless_body(bool chunked, uint64_t upTo = 0);
// Status 200 with Content-Encoding gzip or deflate (zlib's stream): zeros without end, compressed about a
// thousandfold as they go out; with upTo, a whole stream of that many zeros (rounded up to MiB).
Response compressed_bomb(const std::string &encoding, bool chunked = false, uint64_t upTo = 0);
// Status 200 and pieces of the given size with the pause before each, without end.
Response endless_drip(size_t bytes, unsigned intervalMs);
// Status 200 with a Content-Length, then not one byte of the body.
Response silent_after_headers();

// Routes each of these answers: "/endless" and "/endless-chunked", "/gzip", "/gzip-chunked", "/deflate" and
// "/deflate-chunked", "/drip" (100 bytes every 200 ms: above any low-speed rule, and without end), "/silent".
void route_hostile(Server &server);
} // namespace loopback
