// Answers of a hostile server for tests: bodies without end, compressed bodies that expand without end or to a
// quarter of a GiB, drips of bytes and silences, all made as they go out, so that they cost the server nothing.
#pragma once
#include <loopbackServer/loopback_server.h>

namespace loopback
{
// The zeros of a compressed bomb's route.
constexpr uint64_t BOMB_BYTES = uint64_t(256) << 20;

// The whole text as one stream of encoding, "gzip" or "deflate" (zlib's stream).
std::string compressed(const std::string &text, const std::string &encoding);
// Status 200 and zeros without end, in chunked coding or ended only by the connection; with upTo, this many.
Response endless_body(bool chunked, uint64_t upTo = 0);
// Status 200 with Content-Encoding gzip or deflate (zlib's stream): zeros without end, compressed about a
// thousandfold as they go out; with upTo, a whole stream of that many zeros (rounded up to MiB).
Response compressed_bomb(const std::string &encoding, bool chunked = false, uint64_t upTo = 0);
// Status 200 and pieces of the given size with the pause before each, without end.
Response endless_drip(size_t bytes, unsigned intervalMs);
// Status 200 with a Content-Length, then not one byte of the body.
Response silent_after_headers();

// Routes each of these answers: "/endless" and "/endless-chunked", "/endless-length" (zeros without end announced
// as a terabyte), "/gzip", "/gzip-chunked", "/deflate" and "/deflate-chunked", "/gzip-bomb" and "/deflate-bomb"
// (a whole stream of BOMB_BYTES zeros, a few hundred KiB on the wire, ended by the connection), "/drip" (100
// bytes every 200 ms: above any low-speed rule, and without end), "/slow-drip" (10 bytes every 500 ms: under a
// rule of 64 bytes a second, without end), "/silent" (the headers of a 1000-byte body, then nothing),
// "/silent-head" (nothing for a minute, or until the server stops), "/gzip-text" ("plain text" gzip-encoded,
// with its length).
void route_hostile(Server &server);
} // namespace loopback
