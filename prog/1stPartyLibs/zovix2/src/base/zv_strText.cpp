// Command lines, query arrays, digests, hex and character-set conversions.
#include <zovix2/zv_str.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

namespace
{
bool shell_safe(char c)
{
  // strchr() also matches the zero that ends its list, so '\0' counts as safe here;
  // screenCmdLineParam() stops its scan before passing one.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("@%+=:,./_-", c) != nullptr;
}

// One iconv call over the whole input into a worst-case sized buffer; false when anything was left.
bool convert(const char *to, const char *from, const char *in, size_t inLen, zv::string &out, size_t outCap)
{
  out.clear();
  if (!inLen)
    return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1)
    return false;
  // The buffer cannot grow during the call, so outCap has to cover the worst case; iconv() reports
  // a short buffer as a failure.
  out.resize(outCap);
  char *src = const_cast<char *>(in);
  char *dst = out.data();
  size_t left = inLen, room = outCap;
  const size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (r == size_t(-1) || left != 0)
  {
    out.clear();
    return false;
  }
  // room has been counted down by the bytes written, so the difference is the real length of the
  // result.
  out.resize(outCap - room);
  return true;
}
} // namespace

// Null or empty text gives an empty string, and text of plain characters is returned unquoted.
// Otherwise the text goes into single quotes, where the shell expands nothing. A quote inside
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
zv::string ZvStr::screenCmdLineParam(const char *text)
{
  if (!text || !*text)
    return zv::string();
  bool safe = true;
  for (const char *p = text; *p && safe; p++)
    safe = shell_safe(*p);
  if (safe)
    return zv::string(text);
  zv::string out("'");
  for (const char *p = text; *p; p++)
  {
    if (*p == '\'')
      out += "'\\''";
    else
      out += *p;
  }
  out += '\'';
  return out;
}

// Joins argv[from] up to but not including argv[to]. Null and empty entries are skipped without
// leaving a double space: ls, an empty entry and "a b" give ls 'a b'.
zv::string ZvStr::getCmdLineString(const char *const *argv, int from, int to)
{
  zv::string out;
  if (!argv)
    return out;
  for (int i = from; i < to; i++)
  {
    if (!argv[i] || !*argv[i])
      continue;
    if (!out.empty())
      out += ' ';
    out += screenCmdLineParam(argv[i]);
  }
  return out;
}

// With name "id" and two values the keys are id[0] and id[1]. A null value stops the loop with
// false, and the entries stored before it stay in the map. A count of 0 succeeds even when values
// is null.
bool ZvStr::uriArray(zv::string_map &map, const char *name, const char *const *values, uint32_t count)
{
  for (uint32_t i = 0; i < count; i++)
  {
    if (!values || !values[i])
      return false;
    char index[16];
    snprintf(index, sizeof(index), "[%u]", i);
    map[zv::string(name ? name : "") + index] = values[i];
  }
  return true;
}

void ZvStr::sha1(const void *data, size_t length, zv::bytes &out)
{
  // The digest is written straight into out, so the buffer must have its 20 bytes before the final
  // call.
  out.assign(20, 0);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  const char *p = static_cast<const char *>(data);
  for (size_t done = 0; done < length;)
  {
    // 40000 bytes go in as 16384, 16384 and 7232. A length of 0 skips the loop and gives the
    // digest of the empty message.
    const size_t chunk = length - done < 16384 ? length - done : 16384;
    EVP_DigestUpdate(ctx, p + done, chunk);
    done += chunk;
  }
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()), &n);
  EVP_MD_CTX_free(ctx);
}

zv::string ZvStr::sha1String(const void *data, size_t length)
{
  zv::bytes digest;
  sha1(data, length, digest);
  return hexString(digest.data(), digest.size());
}

zv::string ZvStr::md5String(const void *data, size_t length)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!EVP_Digest(data, length, digest, &len, EVP_md5(), nullptr))
    return zv::string();
  return hexString(digest, len);
}

zv::string ZvStr::hexString(const void *data, size_t length)
{
  static const char digits[] = "0123456789abcdef";
  zv::string out(length * 2, '0');
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < length; i++)
  {
    // The high half of the byte comes first, in lower case: 0xAF becomes "af".
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

// Counts characters by lead byte alone, without validating what follows: C3 A9 61 is two
// characters. A stray continuation byte counts as one, and so does a sequence cut off by the end
// of the string.
size_t ZvStr::utf8Len(const zv::string &s)
{
  size_t count = 0;
  for (size_t i = 0; i < s.size(); count++)
  {
    const unsigned char c = (unsigned char)s[i];
    size_t step = 1;
    if (c >= 0xC0 && c <= 0xDF)
      step = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      step = 3;
    else if (c >= 0xF0 && c <= 0xF7)
      step = 4;
    else if (c >= 0xF8 && c <= 0xFB)
      step = 5;
    else if (c >= 0xFC && c <= 0xFD)
      step = 6;
    i += step;
  }
  return count;
}

void ZvStr::unicodeToUtf(const zv::string16 &s, zv::string &out)
{
  // A 16-bit unit takes at most three bytes in UTF-8, so four per unit is room enough. On failure
  // out is left empty.
  convert("UTF-8", "UCS-2LE", reinterpret_cast<const char *>(s.data()), s.size() * 2, out, s.size() * 4);
}

zv::string ZvStr::unicodeToUtf(const zv::string16 &s)
{
  zv::string out;
  unicodeToUtf(s, out);
  return out;
}

zv::string ZvStr::unicodeToUtf(const zv::vector<char16_t> &s)
{
  zv::string out;
  convert("UTF-8", "UCS-2LE", reinterpret_cast<const char *>(s.data()), s.size() * 2, out, s.size() * 4);
  return out;
}

void ZvStr::utfToUnicode(const zv::string &s, zv::string16 &out)
{
  zv::string raw;
  out.clear();
  // Each UTF-8 byte yields at most one 2-byte unit, hence twice the size. The bytes are then
  // copied unchanged into out, which fits a little-endian host.
  if (convert("UCS-2LE", "UTF-8", s.data(), s.size(), raw, s.size() * 2))
  {
    out.resize(raw.size() / 2);
    memcpy(out.data(), raw.data(), out.size() * 2);
  }
}

zv::string16 ZvStr::utfToUnicode(const zv::string &s)
{
  zv::string16 out;
  utfToUnicode(s, out);
  return out;
}
