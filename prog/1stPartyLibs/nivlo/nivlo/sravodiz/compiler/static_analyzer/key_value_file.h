// The analyzer's configuration text: «key = value» lines with ";" comments, backslash line continuation and
// "include" lines that pull in other files. A loaded file keeps its pairs in file order (included files' pairs
// in place of their include line) and answers the words of a key.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

class KeyValueFile
{
public:
  struct StringKeyValue
  {
    std::string key;   // trimmed of spaces and tabs, never empty
    std::string value; // the same
  };
  typedef void (*ErrorPrinter)(const char *message);

  // Parses a zero-terminated text and appends its pairs; fileName names the text in messages and is the base
  // of relative includes (null counts as empty). False for a null text or when any line had an error; the
  // good lines' pairs are kept either way.
  bool loadFromString(const char *text, const char *fileName);
  // The whole file through loadFromString. False for a null path, a path that is not a readable file, or a
  // parse error.
  bool loadFromFile(const char *path);
  // Loads `name`, taken from this file's folder, at include depth depth + 1 and appends its pairs when it
  // loaded without error. Refused from depth 16 on.
  bool includeFile(const char *name, int32_t depth);
  // The words (runs of bytes 0x21..0x7F) of every pair whose key is exactly `key`, in file order.
  std::vector<std::string> getValuesList(const char *key) const;
  // Appends the words of one value to `words`, as getValuesList splits each value.
  static void appendValueWords(const std::string &value, std::vector<std::string> &words);
  // Reports a bad value of a key through the error printer.
  void errorParam(const char *message, const char *key) const;

  ErrorPrinter errorPrinter = nullptr; // null: messages are dropped
  std::string fileName;
  std::vector<StringKeyValue> entries;
  int32_t includeDepth = 0; // 0 for a file loaded directly, one more per include level

private:
  void printError(const std::string &message) const;
};
