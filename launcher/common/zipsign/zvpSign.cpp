/*
 * Checks the signature of a bencoded manifest without building a tree of it. The walker scans the
 * bytes once and records the offsets of the top-level "sign" entry; the check then copies the
 * signature out, cuts the entry from the buffer, hashes what is left and passes both to sign_valid
 * with the key. The offsets hold only after the walk ends in DONE, and only until the buffer
 * changes.
 */
#include "zvpSign.h"
#include "zipSign.h"
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <string.h>

namespace
{
enum class Walk
{
  DONE,
  NO_SIGN,
  BROKEN,
};

enum class Len
{
  OK,
  NO_DIGIT, // the value is not a byte string
  AT_END,   // the data ends before the length's ":"
  // Also the answer when the length runs past the end of the data.
  NO_COLON,
};

class ZvpWalk
{
public:
  ZvpWalk(const zv::bytes &d) : p(d.data()), size(d.size()) {}

  // The top-level dictionary, its entry "sign" located; DONE only for exactly one well-formed dictionary with
  // one non-empty byte string under "sign".
  Walk run()
  {
    // Read without a bounds check: zvpsign_check_mem refuses tiny buffers before it starts the
    // walk.
    if (p[0] != 'd')
      return Walk::NO_SIGN;
    size_t pos = 1;
    for (;;)
    {
      if (pos >= size)
        return fail();
      // The closing "e" must be the very last byte, so anything appended after the dictionary
      // fails the walk.
      if (p[pos] == 'e')
        return pos + 1 == size && found ? Walk::DONE : fail();
      size_t keyAt = 0, keyLen = 0;
      if (string(pos, keyAt, keyLen) != Len::OK)
        return fail();
      const size_t entry = pos;
      pos = keyAt + keyLen;
      if (keyLen != 4 || memcmp(p + keyAt, "sign", 4) != 0)
      {
        if (!skipValue(pos))
          return fail();
        continue;
      }
      if (found)
        return Walk::BROKEN;
      size_t signAt = 0, signLen = 0;
      const Len l = string(pos, signAt, signLen);
      // A value cut off before its ":" counts as unsigned, while a length larger than the data
      // left counts as broken.
      if (l == Len::AT_END)
        return Walk::NO_SIGN;
      if (l != Len::OK || signLen == 0)
        return Walk::BROKEN;
      found = true;
      // For "d4:sign3:abce" entryStart is 1, signStart 9 and entryEnd 12: the signature is "abc"
      // and "de" is left to hash.
      entryStart = entry;
      entryEnd = signAt + signLen;
      signStart = signAt;
      pos = entryEnd;
    }
  }

  size_t entryStart = 0, entryEnd = 0, signStart = 0;

private:
  // The same damage is reported as broken only once a signature has been seen.
  Walk fail() const { return found ? Walk::BROKEN : Walk::NO_SIGN; }

  // A byte string at pos: its bytes start at `at` and fit in what remains.
  Len string(size_t pos, size_t &at, size_t &len) const
  {
    if (pos >= size)
      return Len::AT_END;
    if (p[pos] < '0' || p[pos] > '9')
      return Len::NO_DIGIT;
    len = 0;
    size_t i = pos;
    // The length never grows past what remains, so it cannot wrap however many digits follow.
    for (; i < size && p[i] >= '0' && p[i] <= '9'; i++)
      if (len <= size)
        len = len * 10 + size_t(p[i] - '0');
    if (i >= size)
      return Len::AT_END;
    // i is below size here, so the subtraction cannot wrap.
    if (p[i] != ':' || len > size - i - 1)
      return Len::NO_COLON;
    at = i + 1;
    return Len::OK;
  }

  // Expects pos at the "i" and moves it past the "e" only on success. At least one digit is
  // needed, so "i-e" is refused; leading zeros pass.
  bool integer(size_t &pos) const
  {
    size_t i = pos + 1;
    if (i < size && p[i] == '-')
      i++;
    const size_t digits = i;
    while (i < size && p[i] >= '0' && p[i] <= '9')
      i++;
    if (i == digits || i >= size || p[i] != 'e')
      return false;
    pos = i + 1;
    return true;
  }

  // One value of any kind, containers walked with a bounded stack of their kinds.
  bool skipValue(size_t &pos) const
  {
    bool inDict[ZVPSIGN_MAX_DEPTH];
    // Read only for dictionaries; for lists the value has no meaning.
    bool wantKey[ZVPSIGN_MAX_DEPTH];
    int depth = 0;
    do
    {
      if (pos >= size)
        return false;
      const char c = p[pos];
      if (depth > 0 && c == 'e')
      {
        // A key without its value may not be closed.
        if (inDict[depth - 1] && !wantKey[depth - 1])
          return false;
        pos++;
        depth--;
        continue;
      }
      const bool key = depth > 0 && inDict[depth - 1] && wantKey[depth - 1];
      // Flipped before a container is pushed, so the parent already expects a key when that
      // container closes.
      if (depth > 0 && inDict[depth - 1])
        wantKey[depth - 1] = !wantKey[depth - 1];
      if (c == 'd' || c == 'l')
      {
        if (key || depth == ZVPSIGN_MAX_DEPTH)
          return false;
        inDict[depth] = c == 'd';
        wantKey[depth] = true;
        depth++;
        pos++;
      }
      else if (c == 'i')
      {
        if (key || !integer(pos))
          return false;
      }
      else
      {
        size_t at = 0, len = 0;
        if (string(pos, at, len) != Len::OK)
          return false;
        pos = at + len;
      }
    } while (depth > 0);
    return true;
  }

  const char *p;
  size_t size;
  bool found = false;
};
} // namespace

bool zvpsign_check_mem(zv::bytes &data, const char *publicKeyPem)
{
  if (data.size() <= 6)
    return false;
  ZvpWalk walk(data);
  switch (walk.run())
  {
    case Walk::NO_SIGN: logmessage(LOGLEVEL_DEBUG, "No sign found in .zvp file"); return false;
    case Walk::BROKEN: logmessage(LOGLEVEL_DEBUG, "Broken .zvp file, sign can't be checked"); return false;
    case Walk::DONE: break;
  }
  // Copied before the erase, which shifts the bytes the offsets refer to.
  const zv::bytes sign(data.begin() + ptrdiff_t(walk.signStart), data.begin() + ptrdiff_t(walk.entryEnd));
  data.erase(data.begin() + ptrdiff_t(walk.entryStart), data.begin() + ptrdiff_t(walk.entryEnd));
  zv::bytes hash;
  sign_hash(data, hash);
  return sign_valid(sign, hash, publicKeyPem);
}

bool zvpsign_check(const ZvPath &path, const char *publicKeyPem)
{
  zv::bytes data;
  if (!ZvFs::loadFile(path, data))
    return false;
  return zvpsign_check_mem(data, publicKeyPem);
}
