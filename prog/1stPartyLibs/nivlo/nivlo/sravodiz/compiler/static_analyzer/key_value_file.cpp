#include "key_value_file.h"
#include <stdio.h>
#include <sys/stat.h>

namespace
{
constexpr int32_t MAX_INCLUDE_DEPTH = 16;

bool is_word_byte(unsigned char c) { return c >= 0x21 && c <= 0x7F; }

void trim_blanks(std::string &s)
{
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  s.erase(e).erase(0, b); // in place: the line's buffer is kept for the next one
}

// A backslash at p continues its line when only blank bytes (below 0x21 or above 0x7F, a lone carriage
// return among them), and perhaps a comment, stand between it and the next line feed: then the position
// after that line feed, else null (the backslash is an ordinary character).
const unsigned char *continuation_end(const unsigned char *p)
{
  const unsigned char *q = p + 1;
  for (; *q && *q != '\n'; ++q)
  {
    if (!is_word_byte(*q))
      continue;
    if (*q == ';' && (q[-1] == ' ' || q[-1] == '\t'))
    {
      while (*q && *q != '\n')
        ++q;
      break;
    }
    return nullptr;
  }
  return *q == '\n' ? q + 1 : nullptr;
}

std::string folder_of(const std::string &path)
{
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
} // namespace

void KeyValueFile::printError(const std::string &message) const
{
  if (errorPrinter)
    errorPrinter(message.c_str());
}

bool KeyValueFile::loadFromString(const char *text, const char *name)
{
  fileName = name ? name : "";
  if (!text)
    return false;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
    p += 3;
  const unsigned char *const first = p;

  enum State
  {
    READING_KEY,
    AFTER_KEY,
    IN_COMMENT,
  } state = READING_KEY;
  std::string key, value;
  bool equalsSeen = false, includeLine = false, ok = true;
  int line = 1;

  // A message is only composed when someone reads it.
  auto reportAtLine = [&](const char *what) {
    if (errorPrinter)
      printError(std::string(what) + fileName + "' line " + std::to_string(line) + "\n");
  };
  auto finishLine = [&]() -> bool {
    trim_blanks(key);
    trim_blanks(value);
    if (key.empty())
      return true;
    if (includeLine)
    {
      if (fileName.empty())
      {
        reportAtLine("ERROR: File name must be passed to loadFromString() when you are using 'include'. At file '");
        return false;
      }
      return includeFile(value.c_str(), includeDepth);
    }
    if (equalsSeen && !value.empty())
    {
      entries.push_back({key, value});
      return true;
    }
    reportAtLine(equalsSeen ? "ERROR: Expected value after '=' at file '" : "ERROR: Expected '=' at file '");
    return false;
  };

  for (;; ++p)
  {
    const unsigned char c = *p;
    if (c == '\\')
      if (const unsigned char *next = continuation_end(p))
      {
        if (state == IN_COMMENT)
          reportAtLine("ERROR: Line concatenation inside comment. At file '");
        ++line;
        if (is_word_byte(*next) && *next != ';')
          reportAtLine("ERROR: The next line after the line concatenation symbol '\\' must be started with "
                       "space. At file '");
        p = next - 1; // the next line goes on in the same state
        continue;
      }
    if (c == '\n' || c == '\r' || c == 0)
    {
      ok = finishLine() && ok;
      key.clear();
      value.clear();
      state = READING_KEY;
      equalsSeen = includeLine = false;
      if (c == 0)
        break;
      if (c == '\n')
        ++line;
      continue;
    }
    if (state == IN_COMMENT)
      continue;
    // A ";" glued to what stands before it is an ordinary character.
    if (c == ';' && (p == first || p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n'))
    {
      state = IN_COMMENT;
      continue;
    }
    if (state == READING_KEY)
    {
      if (is_word_byte(c) && c != '=')
        key.push_back(char(c));
      else if (!key.empty())
      {
        includeLine = key == "include";
        equalsSeen = c == '=';
        state = AFTER_KEY;
      }
      continue;
    }
    if (c == '=' && !equalsSeen)
      equalsSeen = true;
    else if (includeLine || (equalsSeen && c >= 0x20 && c <= 0x7F))
      value.push_back(char(c));
  }
  return ok;
}

bool KeyValueFile::loadFromFile(const char *path)
{
  if (!path)
    return false;
  // Only a regular file loads: a folder opens on this platform but is not a configuration.
  FILE *f = fopen(path, "rb");
  struct stat st;
  if (f && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)))
  {
    fclose(f);
    f = nullptr;
  }
  std::string contents;
  bool readOk = f != nullptr;
  if (f)
  {
    char buf[16384];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      contents.append(buf, n);
    readOk = !ferror(f);
    fclose(f);
  }
  if (!readOk)
  {
    printError(std::string("ERROR: Cannot open file '") + path + "'\n");
    return false;
  }
  return loadFromString(contents.c_str(), path);
}

bool KeyValueFile::includeFile(const char *name, int32_t depth)
{
  const std::string included = name ? name : "";
  if (depth >= MAX_INCLUDE_DEPTH)
  {
    printError("ERROR: Maximum include depth exceeded on file '" + included + "'\n");
    return false;
  }
  KeyValueFile nested;
  nested.errorPrinter = errorPrinter;
  nested.includeDepth = depth + 1;
  // The folder goes in front of every name, an absolute one too.
  const std::string path = folder_of(fileName) + included;
  if (!nested.loadFromFile(path.c_str()))
    return false;
  entries.insert(entries.end(), nested.entries.begin(), nested.entries.end());
  return true;
}

std::vector<std::string> KeyValueFile::getValuesList(const char *key) const
{
  std::vector<std::string> words;
  if (!key)
    return words;
  for (const StringKeyValue &e : entries)
    if (e.key == key)
      appendValueWords(e.value, words);
  return words;
}

void KeyValueFile::appendValueWords(const std::string &value, std::vector<std::string> &words)
{
  const char *const text = value.data();
  const size_t size = value.size();
  for (size_t i = 0; i < size;)
  {
    if (!is_word_byte((unsigned char)text[i]))
    {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < size && is_word_byte((unsigned char)text[i]))
      ++i;
    words.emplace_back(text + start, i - start);
  }
}

void KeyValueFile::errorParam(const char *message, const char *key) const
{
  printError(std::string("ERROR: ") + (message ? message : "") + ", at file '" + fileName + "', key '" +
    (key ? key : "") + "'\n");
}
