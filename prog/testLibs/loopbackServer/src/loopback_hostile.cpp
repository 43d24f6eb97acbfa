// Hostile answers made as they go out: endless zeros, zlib streams of zeros, drips and silences.
#include <loopbackServer/loopback_hostile.h>
#include <zlib.h>
#include <algorithm>
#include <memory>

namespace loopback
{
namespace
{
// One zlib stream of zeros without end; each piece is about 16 KiB of compressed bytes.
class ZeroDeflater
{
public:
  // An upTo of 0 stands for no end: the counter then starts at UINT64_MAX, too much to ever run
  // out.
  ZeroDeflater(bool gzip, uint64_t upTo) : left(upTo ? upTo : UINT64_MAX)
  {
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own. ok records whether there is a stream for the destructor to end.
    ok = deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ZeroDeflater()
  {
    if (ok)
      deflateEnd(&z);
  }
  // A copy would share zlib's internal state and end it twice.
  ZeroDeflater(const ZeroDeflater &) = delete;
  ZeroDeflater &operator=(const ZeroDeflater &) = delete;

  // Appends to piece, which the caller hands over empty. The piece that completes the stream still
  // returns true; the call after it returns false.
  bool next(std::string &piece)
  {
    if (!ok || finished)
      return false;
    static const std::string zeros(1 << 20, '\0');
    unsigned char out[16384];
    // A MiB of zeros shrinks to about 1 KiB, so it takes some sixteen rounds to fill one piece.
    while (piece.size() < sizeof(out) && !finished)
    {
      // Each round feeds a whole MiB, which is why upTo is rounded up. BOMB_BYTES takes 256
      // rounds, and the last one starts with left at exactly 1 MiB.
      const bool last = left <= zeros.size();
      left = last ? 0 : left - zeros.size();
      z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
      z.avail_in = uInt(zeros.size());
      int rc = Z_OK;
      // One buffer may not hold all the output: go on until the input is used up and, in the last
      // round, until the trailer is out too.
      do
      {
        z.next_out = out;
        z.avail_out = sizeof(out);
        rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR)
          return false;
        piece.append(reinterpret_cast<const char *>(out), sizeof(out) - z.avail_out);
      } while (z.avail_in || (last && rc != Z_STREAM_END));
      finished = last;
    }
    return true;
  }

private:
  z_stream z{};
  bool ok = false, finished = false;
  uint64_t left;
};

Response sourced(Response::BodySource source, bool chunked)
{
  Response r;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  r.bodySource = std::move(source);
  r.chunked = chunked;
  return r;
}
} // namespace

std::string compressed(const std::string &text, const std::string &encoding)
{
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, encoding == "gzip" ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::string();
  // deflateBound gives the largest size the result can have, so a single deflate call with
  // Z_FINISH completes the stream; the rest is cut off below.
  std::string out(deflateBound(&z, uLong(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Response endless_body(bool chunked, uint64_t upTo)
{
  // Shared, because a Response and its source may be copied: the copies count down together. Each
  // call of endless_body starts a count of its own.
  auto left = std::make_shared<uint64_t>(upTo ? upTo : UINT64_MAX);
  return sourced([left](std::string &piece) {
    if (!*left)
      return false;
    // Pieces of 64 KiB, the last one shorter: an upTo of 100000 gives 65536 and then 34464 bytes.
    piece.assign(size_t(std::min<uint64_t>(*left, 64 * 1024)), '\0');
    *left -= piece.size();
    return true;
  }, chunked);
}

Response compressed_bomb(const std::string &encoding, bool chunked, uint64_t upTo)
{
  // std::function needs a callable that can be copied, which a ZeroDeflater cannot, so the lambda
  // holds a shared pointer to it.
  auto deflater = std::make_shared<ZeroDeflater>(encoding == "gzip", upTo);
  Response r = sourced([deflater](std::string &piece) { return deflater->next(piece); }, chunked);
  r.headers.emplace_back("Content-Encoding", encoding);
  return r;
}

Response endless_drip(size_t bytes, unsigned intervalMs)
{
  Response r = sourced([bytes](std::string &piece) {
    piece.assign(bytes, 'x');
    return true;
  }, false);
  r.dripIntervalMs = intervalMs;
  return r;
}

Response silent_after_headers()
{
  // True with an empty piece means "nothing yet": the server sends no byte and asks again until it
  // stops or, in the end, never completes the body.
  Response r = sourced([](std::string &) { return true; }, false);
  r.headers.emplace_back("Content-Length", "1000");
  return r;
}
void route_hostile(Server &server)
{
  server.route("/endless", [](const Request &) { return endless_body(false); });
  server.route("/endless-chunked", [](const Request &) { return endless_body(true); });
  // The announced length is 2^40 = 1099511627776 bytes. The header given here is sent as it
  // stands, while the source behind it has no end.
  server.route("/endless-length", [](const Request &) {
    return endless_body(false).header("Content-Length", std::to_string(uint64_t(1) << 40));
  });
  for (const char *encoding : {"gzip", "deflate"})
  {
    const std::string e = encoding;
    server.route("/" + e, [e](const Request &) { return compressed_bomb(e); });
    server.route("/" + e + "-chunked", [e](const Request &) { return compressed_bomb(e, true); });
    server.route("/" + e + "-bomb", [e](const Request &) { return compressed_bomb(e, false, BOMB_BYTES); });
  }
  server.route("/drip", [](const Request &) { return endless_drip(100, 200); });
  server.route("/slow-drip", [](const Request &) { return endless_drip(10, 500); });
  server.route("/silent", [](const Request &) { return silent_after_headers(); });
  server.route("/silent-head", [](const Request &) {
    Response r = Response::text(200, "late");
    r.delayMs = 60000;
    return r;
  });
  server.route("/gzip-text", [](const Request &) {
    return Response::text(200, compressed("plain text", "gzip")).header("Content-Encoding", "gzip");
  });
}
} // namespace loopback
