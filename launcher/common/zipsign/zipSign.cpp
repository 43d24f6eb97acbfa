/*
 * Checks signed archives, from a file or from memory, in the same steps. The tail of the data is
 * searched for the end record, the comment behind it is tested for its prefix and decoded to a
 * signature, and the bytes before the comment-length field are hashed and verified with the
 * built-in public key. The position find_comment reports is also the number of bytes to hash,
 * which ties the two halves together. Each step returns false on failure and stops the check, so
 * hashing starts only for a well-formed comment.
 */
#include "signRsa.h"
#include "zipSign.h"
#include "zipsignBase64.h"
#include <debug/tmv_log.h>
#include <algorithm>
#include <errno.h>
#include <memory>
#include <string.h>

namespace
{
const char EOCD_MAGIC[4] = {0x50, 0x4B, 0x05, 0x06};

// The last end record starting at or before size - 22, searched down to index 1 of the tail; tailOffset is the
// file offset of the tail's first byte. The comment is every byte after the comment-length field.
bool find_comment(const char *tail, size_t size, size_t &commentLenPos, zv::bytes *comment, uint64_t tailOffset)
{
  // Also keeps the unsigned subtraction below from wrapping. Data of exactly 22 bytes is refused,
  // as its record could only start at index 0.
  if (size <= ZIPSIGN_EOCD_SIZE)
    return false;
  // 0 stands for "not found", which works because the search ends at index 1.
  size_t found = 0;
  // The first byte is compared alone so that the full compare runs only where a record can start.
  for (size_t i = size - ZIPSIGN_EOCD_SIZE; i >= 1 && !found; i--)
    if (tail[i] == EOCD_MAGIC[0] && memcmp(tail + i, EOCD_MAGIC, 4) == 0)
      found = i;
  if (!found)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't find comment position in .zip");
    return false;
  }
  // The length field is at byte 20 of the record. With a 70000-byte file the tail of 65558 bytes
  // starts at 4442; a record found at 65000 in it gives 4442 + 65000 + 20 = 69462.
  commentLenPos = size_t(tailOffset + found + 20);
  // The stored length isn't consulted, so bytes appended to the archive become part of the
  // signature text and make the check fail.
  if (comment)
    comment->assign(tail + found + ZIPSIGN_EOCD_SIZE, tail + size);
  return true;
}

bool sign_from_comment(const zv::bytes &comment, zv::bytes &sign, const char *zipPath)
{
  if (comment.size() < ZIPSIGN_PREFIX_LEN + 1)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't verify %s: sign too short", zipPath);
    return false;
  }
  if (memcmp(comment.data(), ZIPSIGN_PREFIX, ZIPSIGN_PREFIX_LEN) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't verify %s: unexpected sign form", zipPath);
    return false;
  }
  const char *text = comment.data() + ZIPSIGN_PREFIX_LEN;
  const size_t len = comment.size() - ZIPSIGN_PREFIX_LEN;
  // Has to come before decoding: base64_decode doesn't reject foreign characters, it would mix
  // their table value into the output.
  if (!base64_isvalid(text, len))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't verify %s: invalid sign", zipPath);
    return false;
  }
  sign.resize(base64_decoded_size(text, len));
  base64_decode(text, len, sign.data(), sign.size());
  return true;
}

bool check_sign(const zv::bytes &sign, const zv::bytes &hash, const char *zipPath)
{
  unsigned long err = 0;
  if (sign_rsa_verify(sign, hash, zipsign_public_key, err))
  {
    logmessage(LOGLEVEL_DEBUG, "%s sign match", zipPath);
    return true;
  }
  logmessage(LOGLEVEL_DEBUG, "Couldn't verify %s, OpenSSL error %u %s", zipPath, (unsigned)err,
    sign_error_text(err).c_str());
  return false;
}

struct FileCloser
{
  // unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
  void operator()(FILE *f) const { fclose(f); }
};
} // namespace

bool zipsign_get_comment_pos(FILE *zip, size_t &commentLenPos, const ZvPath &zipPath, zv::bytes *comment)
{
  if (fseeko(zip, 0, SEEK_END) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't set file pos in %s, error %d", zipPath.c_str(), errno);
    return false;
  }
  const off_t size = ftello(zip);
  // Tested while still signed: a failure value of -1 cast to uint64_t would pass as a huge size.
  if (size < 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't get file %s size, error %d", zipPath.c_str(), errno);
    return false;
  }
  if (uint64_t(size) <= ZIPSIGN_EOCD_SIZE)
  {
    logmessage(LOGLEVEL_DEBUG, "File %s size too small", zipPath.c_str());
    return false;
  }
  // The limit fits the longest comment a two-byte length can state: a record at index 1 of 65558
  // bytes leaves 65558 - 1 - 22 = 65535 bytes after it.
  const size_t tailLen = size_t(std::min<uint64_t>(uint64_t(size), ZIPSIGN_TAIL_MAX));
  if (fseeko(zip, size - off_t(tailLen), SEEK_SET) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't set file pos in %s, error %d", zipPath.c_str(), errno);
    return false;
  }
  zv::bytes tail(tailLen);
  if (fread(tail.data(), 1, tailLen, zip) != tailLen)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't read file %s, error %d", zipPath.c_str(), errno);
    return false;
  }
  if (!find_comment(tail.data(), tail.size(), commentLenPos, comment, uint64_t(size) - tailLen))
  {
    logmessage(LOGLEVEL_DEBUG, ".zip file %s seems invalid", zipPath.c_str());
    return false;
  }
  return true;
}

bool zipsign_get_comment_pos_mem(const zv::bytes &data, size_t &commentLenPos, zv::bytes *comment)
{
  const size_t tailLen = std::min(data.size(), ZIPSIGN_TAIL_MAX);
  const size_t tailOffset = data.size() - tailLen;
  return find_comment(data.data() + tailOffset, tailLen, commentLenPos, comment, tailOffset);
}

bool zipsign_check(const ZvPath &zipPath)
{
  std::unique_ptr<FILE, FileCloser> f(fopen(zipPath.c_str(), "rb"));
  if (!f)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't open file %s, error %d", zipPath.c_str(), errno);
    return false;
  }
  size_t pos = 0;
  zv::bytes comment, sign, hash;
  if (!zipsign_get_comment_pos(f.get(), pos, zipPath, &comment) || !sign_from_comment(comment, sign, zipPath.c_str()))
    return false;
  if (!zipsign_zip_hash(f.get(), pos, hash, zipPath))
    return false;
  return check_sign(sign, hash, zipPath.c_str());
}

bool zipsign_check_mem(const zv::bytes &data)
{
  size_t pos = 0;
  zv::bytes comment, sign, hash;
  if (!zipsign_get_comment_pos_mem(data, pos, &comment) || !sign_from_comment(comment, sign, ".zip"))
    return false;
  zipsign_zip_hash_mem(data, pos, hash);
  return check_sign(sign, hash, ".zip");
}
