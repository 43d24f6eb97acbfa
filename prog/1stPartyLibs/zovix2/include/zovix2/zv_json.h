// JSON into and out of ZvParserVal trees.
//
// The reader is lenient: bytes that start no value are skipped, commas and colons are optional, and what
// follows the first value is not examined. Numbers hold digits, a leading '-' and at most one '.', never
// an exponent: with a '.' they become floats, otherwise integers (saturated at the int64 limits).
// The writer emits compact text for integers, bools, strings, arrays and dictionaries only.
#pragma once
#include <zovix2/zv_parserVal.h>

class ZvJson : public ZvParser
{
public:
  bool decodeString(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  bool decodeNumber(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  bool decodeBool(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  bool decodeNull(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  bool decodeArray(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  bool decodeObject(const char *&cursor, unsigned int &remaining, ZvParserVal &out);
  // Cursor at the u of a \u escape; appends the code unit as UTF-8.
  bool decodeUnicode(const char *&cursor, unsigned int &remaining, Bytes &out);

protected:
  bool doDecode(const char *&cursor, unsigned int &remaining, ZvParserVal &out) override;

private:
  // The text of a string at cursor (its opening quote): data points into the input when the string holds no
  // escape, otherwise into scratch. False only for a broken escape.
  bool readString(const char *&cursor, unsigned int &remaining, const char *&data, size_t &length);
  // One member name (data and length as readString gives them); false for a name that is not a string.
  bool readKey(const char *&cursor, unsigned int &remaining, const char *&data, size_t &length);

  int depth = 0;
  Bytes scratch; // bytes of the string being read, reused from string to string
  // Elements and members of the open arrays and objects, innermost last: each container is made once at its
  // final size from the tail of its stack.
  zv::vector<ZvParserVal> items;
  zv::vector<zv::pair<zv::string, ZvParserVal>> members;
};

class ZvJsoner : public ZvJson
{
public:
  // Appends the text of root; false (with the text so far left in out) for a null or a float in the tree.
  bool save(zv::string &out) const;
  // Writes the file only when the whole tree could be written.
  bool save(const ZvPath &path) const;

  bool saveVal(zv::string &out, const ZvParserVal &value) const { return saveVal(out, value, 0); }
  bool saveStr(zv::string &out, const Bytes &bytes) const;

private:
  bool saveVal(zv::string &out, const ZvParserVal &value, int depth) const;
};
