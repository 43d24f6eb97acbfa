// Bencode (BitTorrent metainfo encoding) into and out of ZvParserVal trees, with the SHA-1 info hash of a
// torrent's "info" value taken over its bytes as they stand in the input.
#pragma once
#include <zovix2/zv_parserVal.h>

class ZvBencode : public ZvParser
{
public:
  bool decodeInt(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  bool decodeString(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  bool decodeList(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  // With infoHash given, the SHA-1 of the raw bytes of the "info" member is stored there.
  bool decodeDict(const char *&cursor, unsigned int &remaining, ZvParserVal &out, Bytes *infoHash = nullptr);
  // Length, colon and bytes: data points into the input, nothing is copied. Declared lengths that reach past
  // the input, or do not fit 32 bits, fail.
  bool decodeString(const char *&cursor, unsigned int &remaining, const char *&data, unsigned int &length);

  bool decodeTorrent(const Bytes &input, Bytes &infoHash);
  bool doDecodeTorrent(const char *&cursor, unsigned int &remaining, ZvParserVal &out, Bytes &infoHash);

protected:
  bool doDecode(const char *&cursor, unsigned int &remaining, ZvParserVal &out) override;

private:
  int depth = 0;
  // Elements and members of the open lists and dictionaries, innermost last (see ZvJson); a member's key is
  // the place of its bytes in the input, copied once, when its dictionary is made.
  zv::vector<ZvParserVal> items;
  zv::vector<zv::pair<zv::string_view, ZvParserVal>> members;
};

class ZvBencoder : public ZvBencode
{
public:
  // Appends the bencode of root; false (with the text so far left in out) for a null or a float in the tree.
  bool save(zv::string &out) const;
  // Writes the file only when the whole tree could be written.
  bool save(const ZvPath &path) const;

  static bool bencode(const ZvParserVal &value, zv::string &out);
  static bool saveVal(zv::string &out, const ZvParserVal &value) { return saveVal(out, value, 0); }

private:
  static bool saveVal(zv::string &out, const ZvParserVal &value, int depth);
};
