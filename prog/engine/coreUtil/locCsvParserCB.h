// The callbacks through which the localisation CSV parsers hand over keys and values; the parsers store
// nothing themselves.
#pragma once

class ICsvParserCB
{
public:
  // Prepare for n values (no parser calls it).
  virtual void allocateColumns(int n) = 0;
  // Number of keys known (no parser calls it).
  virtual int getCount(bool full) = 0;
  // A buffer of len bytes (NUL included) for a new key's text.
  virtual char *addKey(int idx, int len) = 0;
  // The key's index, or a negative number for a new key.
  virtual int getKey(const char *key, bool full) = 0;
  // Registers a new key whose text is in the buffer from addKey; the callee frees the buffer.
  virtual void onKeyProcessed(int idx, char *key, bool full) = 0;
  // A buffer of len bytes (NUL included) for the value of key idx; lang is the language id of the
  // multi-column parser, -1 for the single-column parser.
  virtual char *addValue(int idx, int len, int lang) = 0;
  // The value has been written.
  virtual void onValueProcessed(int idx, char *value) = 0;
  // The number of data rows about to come (multi-column parser only).
  virtual void reserve(int rows) = 0;

protected:
  ~ICsvParserCB() = default;
};
