// A libFuzzer dictionary file: a comment line, then one quoted word a line.
#pragma once
#include <set>
#include <stdio.h>
#include <string>
#include <string_view>

// A dictionary word: the text in quotes, quotes, backslashes and bytes outside printable ASCII escaped.
inline std::string fuzz_dictionary_word(std::string_view text)
{
  std::string out = "\"";
  for (unsigned char c : text)
  {
    if (c == '"' || c == '\\')
      out += '\\';
    if (c < 0x20 || c >= 0x7F)
    {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
    else
      out += char(c);
  }
  return out + "\"";
}

// Writes the words (empty ones left out) under a comment line; false, with a line on stderr, when it cannot.
inline bool fuzz_dictionary_write(const char *path, const char *comment, const std::set<std::string> &words)
{
  FILE *f = fopen(path, "w");
  if (!f)
  {
    fprintf(stderr, "cannot write the dictionary %s\n", path);
    return false;
  }
  fprintf(f, "# %s\n", comment);
  for (const std::string &w : words)
    if (!w.empty())
      fprintf(f, "%s\n", fuzz_dictionary_word(w).c_str());
  return fclose(f) == 0;
}
