// The hostile peer's extension protocol messages and a minimal bencode reader for the other side's handshake.
#include "hostile_extension.h"
#include "hostile_wire.h"
#include <string_view>

namespace hostile_peer
{
namespace
{
constexpr int MAX_DEPTH = 16;

// A cursor over bencoded bytes: every read either takes a whole value or fails.
struct Bencode
{
  const char *p, *end;

  bool at(char c) const { return p < end && *p == c; }
  // Up to 18 digits (no overflow) and then the stop character.
  bool digits(int64_t &v, char stop)
  {
    int64_t n = 0;
    const char *first = p;
    for (; p < end && *p >= '0' && *p <= '9' && p - first < 18; ++p)
      n = n * 10 + (*p - '0');
    if (p == first || !at(stop))
      return false;
    ++p;
    v = n;
    return true;
  }
  bool integer(int64_t &v)
  {
    if (!at('i'))
      return false;
    ++p;
    const bool negative = at('-');
    p += negative;
    int64_t n = 0;
    if (!digits(n, 'e'))
      return false;
    v = negative ? -n : n;
    return true;
  }
  bool string(std::string_view &s)
  {
    int64_t n = 0;
    if (!digits(n, ':') || n > end - p)
      return false;
    s = std::string_view(p, size_t(n));
    p += n;
    return true;
  }
  bool skip(int depth)
  {
    std::string_view s;
    int64_t v = 0;
    if (at('i'))
      return integer(v);
    if (!at('l') && !at('d'))
      return string(s);
    const bool dict = at('d');
    if (depth >= MAX_DEPTH)
      return false;
    for (++p; !at('e');)
      if (p >= end || (dict && !string(s)) || !skip(depth + 1))
        return false;
    ++p;
    return true;
  }
  // Calls f(key) for each key of the dictionary here; f takes the value or returns false to have it skipped.
  template <typename F>
  bool dict(F &&f, int depth)
  {
    if (!at('d'))
      return false;
    std::string_view key;
    for (++p; !at('e');)
    {
      if (p >= end || !string(key))
        return false;
      const char *value = p;
      if (!f(key))
      {
        p = value;
        if (!skip(depth + 1))
          return false;
      }
    }
    ++p;
    return true;
  }
};

std::string extended(uint8_t id, const std::string &payload) { return OutQueue::message(MSG_EXTENDED, char(id) + payload); }
} // namespace

std::string ext_handshake() { return extended(0, "d1:md11:ut_metadatai3eee"); }

bool ext_handshake_read(const char *payload, size_t size, int64_t &utMetadata, int64_t &metadataSize)
{
  utMetadata = metadataSize = 0;
  Bencode b{payload, payload + size};
  return b.dict(
    [&](std::string_view key) {
      if (key == "metadata_size")
        return b.integer(metadataSize);
      if (key != "m")
        return false;
      return b.dict([&](std::string_view name) { return name == "ut_metadata" && b.integer(utMetadata); }, 1);
    },
    0);
}

std::string ext_metadata_request(uint8_t id, uint32_t piece)
{
  return extended(id, "d8:msg_typei0e5:piecei" + std::to_string(piece) + "ee");
}
} // namespace hostile_peer
