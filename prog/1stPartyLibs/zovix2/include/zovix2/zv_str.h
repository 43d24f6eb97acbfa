// Stateless string helpers of the SDK.
#pragma once
#include <zovix2/zv_types.h>

// Case-insensitive ordering (ASCII letters) for sets and maps of strings.
struct ZvStrILess
{
  bool operator()(const zv::string &a, const zv::string &b) const;
};

using ZvStrISet = zv::set<zv::string, ZvStrILess>;

class ZvStr
{
public:
  static constexpr uint32_t ALL = 0xFFFFFFFFu; // count for implode: to the end

  // Splitting: empty pieces between and before delimiters are kept, none after a final delimiter.
  // An empty delimiter string does not split: the whole text is the one piece.
  static zv::string_vector explode(const zv::string &s, char delim);
  static zv::string_vector explode(zv::string_view s, char delim);
  static zv::string_vector explode(const zv::string &s, const zv::string &delim);
  static zv::string_set explodeSet(const zv::string &s, char delim);
  static zv::string_set explodeSet(const zv::string &s, const zv::string &delim);

  // Joining: the separator goes between elements once the result is not empty.
  static zv::string implode(const zv::string_vector &v, const zv::string &sep);
  static zv::string implode(const zv::string_vector &v, char sep);
  static zv::string implode(const zv::string_vector &v, const zv::string &sep, uint32_t first, uint32_t count);
  static zv::string implode(const zv::string_vector &v, char sep, uint32_t first, uint32_t count);
  static zv::string implode(const zv::string_list &v, const zv::string &sep);
  static zv::string implode(const zv::string_list &v, char sep);
  static zv::string implode(const zv::string_set &v, const zv::string &sep);
  static zv::string implode(const zv::string_set &v, char sep);
  static zv::string implode(const ZvStrISet &v, const zv::string &sep);
  static zv::string implode(const ZvStrISet &v, char sep);

  static zv::string trim(const zv::string &s);
  static zv::string trim(zv::string_view s);

  // Replacements never search the inserted text again; an empty searched string changes nothing.
  static zv::string replace(const zv::string &s, char c, const zv::string &with);
  static zv::string replace(const zv::string &s, char c, char with);
  static zv::string replace(const zv::string &s, const zv::string &what, const zv::string &with);
  static zv::string16 replace(const zv::string16 &s, char16_t c, const zv::string16 &with);
  static zv::string16 replace(const zv::string16 &s, char16_t c, char16_t with);
  static zv::string16 replace(const zv::string16 &s, const zv::string16 &what, const zv::string16 &with);

  static bool begins(const zv::bytes &data, const char *prefix);
  static bool begins(const char *text, const char *prefix);

  // key=value lines; semicolon tables.
  static zv::string_map strMap(const zv::bytes &data);
  static zv::vector<zv::string_vector> strTable(const zv::bytes &data);

  // Durations such as "1h30m" or "1m500ms"; 0 for anything malformed or too large for 32 bits.
  static uint32_t timeStrToSec(const zv::string &s);
  static uint32_t timeStrToMsec(const zv::string &s);
  static zv::string timeStr(uint32_t sec);
  static zv::string timeStrMs(uint32_t ms);

  static zv::string bytesString(int64_t n, const char *giga, const char *mega, const char *kilo, const char *bytes);

  // One argument made safe for a shell command line: returned as it is when it holds only characters
  // without meaning to a shell, otherwise in single quotes with ' written as '\''.
  static zv::string screenCmdLineParam(const char *text);
  static zv::string getCmdLineString(const char *const *argv, int from, int to);

  // Sets name[0], name[1], ... of the map to the values; false at the first null value.
  static bool uriArray(zv::string_map &map, const char *name, const char *const *values, uint32_t count);

  static void sha1(const void *data, size_t length, zv::bytes &out);
  static zv::string sha1String(const void *data, size_t length);
  // MD5 as 32 lowercase hexadecimal digits (for protocols that check it; not for trust).
  static zv::string md5String(const void *data, size_t length);
  static zv::string hexString(const void *data, size_t length);

  static size_t utf8Len(const zv::string &s);
  // UCS-2 conversions: any unit or character the other side cannot hold empties the result.
  static zv::string unicodeToUtf(const zv::string16 &s);
  static zv::string unicodeToUtf(const zv::vector<char16_t> &s);
  static void unicodeToUtf(const zv::string16 &s, zv::string &out);
  static zv::string16 utfToUnicode(const zv::string &s);
  static void utfToUnicode(const zv::string &s, zv::string16 &out);
};
