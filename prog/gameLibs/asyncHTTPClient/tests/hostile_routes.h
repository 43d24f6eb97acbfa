// Test support: routes of a loopback server that answer as a hostile server would, for the client's tests and
// the script module's:
//   /endless          200, zeros without end and without a length (the body ends with the connection)
//   /endless-length   200, zeros announced as a terabyte
//   /endless-chunked  200, chunked, 32 MiB of 'c' in 16 KiB chunks, far past every limit of the tests
//   /gzip-bomb        200, gzip of BOMB_BYTES zeros (a few hundred KiB on the wire), with its length
//   /deflate-bomb     200, the same as zlib's deflate stream
//   /drip             200, a 100000-byte body sent 10 bytes every 500 ms (under 64 bytes a second)
//   /silent-head      nothing at all for a minute (or until the server stops)
//   /silent-body      the headers of a 1000-byte body, then nothing for a minute
//   /gzip-text        200, "plain text" gzip-encoded, with its length
#pragma once
#include <loopbackServer/loopback_server.h>
#include <string>
#include <zlib.h>

namespace hostile
{
constexpr uint64_t BOMB_BYTES = uint64_t(256) << 20;

// The stream of `zeros` zero bytes, or of text when given, in the format of windowBits (31: gzip, 15: zlib).
inline std::string compressed(int windowBits, uint64_t zeros, const std::string &text = "")
{
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  const std::string block = text.empty() ? std::string(1 << 20, '\0') : text;
  std::string out;
  char buf[1 << 16];
  uint64_t left = text.empty() ? zeros : text.size();
  int flush = Z_NO_FLUSH;
  do
  {
    const size_t n = size_t(std::min<uint64_t>(left, block.size()));
    z.next_in = (Bytef *)block.data();
    z.avail_in = uInt(n);
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do
    {
      z.next_out = (Bytef *)buf;
      z.avail_out = sizeof(buf);
      deflate(&z, flush);
      out.append(buf, sizeof(buf) - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

inline const std::string &gzip_bomb()
{
  static const std::string s = compressed(15 + 16, BOMB_BYTES);
  return s;
}

inline const std::string &deflate_bomb()
{
  static const std::string s = compressed(15, BOMB_BYTES);
  return s;
}

inline const std::string &chunked_body()
{
  static const std::string s = []
  {
    const std::string piece = "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
    std::string out;
    for (int i = 0; i < 32 * 64; i++)
      out += piece;
    return out + "0\r\n\r\n";
  }();
  return s;
}

inline void add_routes(loopback::Server &s)
{
  using loopback::Request;
  using loopback::Response;
  auto zeros = [](bool announced)
  {
    Response r;
    r.bodyFile = "/dev/zero";
    r.fileLength = uint64_t(1) << 40;
    if (announced)
      r.header("Content-Length", std::to_string(r.fileLength));
    else
      r.noContentLength = true;
    return r;
  };
  s.route("/endless", [zeros](const Request &) { return zeros(false); });
  s.route("/endless-length", [zeros](const Request &) { return zeros(true); });
  s.route("/endless-chunked",
    [](const Request &)
    {
      Response r = Response::text(200, chunked_body()).header("Transfer-Encoding", "chunked");
      r.noContentLength = true;
      return r;
    });
  s.route("/gzip-bomb", [](const Request &) { return Response::text(200, gzip_bomb()).header("Content-Encoding", "gzip"); });
  s.route("/deflate-bomb",
    [](const Request &) { return Response::text(200, deflate_bomb()).header("Content-Encoding", "deflate"); });
  s.route("/drip",
    [](const Request &)
    {
      Response r = Response::text(200, std::string(100000, 'd'));
      r.dripBytes = 10;
      r.dripIntervalMs = 500;
      return r;
    });
  s.route("/silent-head",
    [](const Request &)
    {
      Response r = Response::text(200, "late");
      r.delayMs = 60000;
      return r;
    });
  s.route("/silent-body",
    [](const Request &)
    {
      Response r = Response::text(200, std::string(1000, 's'));
      r.dripBytes = 1000;
      r.dripIntervalMs = 60000;
      return r;
    });
  s.route("/gzip-text",
    [](const Request &) { return Response::text(200, compressed(15 + 16, 0, "plain text")).header("Content-Encoding", "gzip"); });
}
} // namespace hostile
