// A compiled PCRE pattern (UTF-8 mode) with the operations the "regexp2" module needs: search, whole-text
// match, first and global replacement through a backslash-digit template, and one templated string per
// successive match. Texts are NUL-terminated. The result of the last Extract, Replace, GlobalReplace or
// MultiExtract lives in the object until its next such call.
#pragma once
#include <string>

struct real_pcre;
struct pcre_extra;

namespace pcrecpp
{
class RE2
{
public:
  // The cursor of one multi-extract; `text` must outlive it. The last two fields cache what the first
  // search learns about the text.
  struct MultiExtractState
  {
    const char *text = nullptr;
    int pos = 0;
    bool lastMatchWasEmpty = false;
    int length = -1;
    bool checkedUtf8 = false;
  };

  // A pattern that does not compile gives an object that matches nothing (logged when `logErrors`).
  explicit RE2(const char *pattern, bool logErrors = true);
  RE2(const RE2 &other);
  RE2 &operator=(const RE2 &other);
  ~RE2();

  bool FullMatch(const char *text) const;
  bool PartialMatch(const char *text) const;
  const char *Extract(const char *rewrite, const char *text);
  const char *Replace(const char *rewrite, const char *text);
  const char *GlobalReplace(const char *rewrite, const char *text);
  void MultiExtractInit(MultiExtractState *state, const char *text) const;
  // The next templated string, or null when there is no further match.
  const char *MultiExtract(MultiExtractState *state, const char *rewrite);
  const char *pattern() const { return patternText.c_str(); }
  // PCRE's compile message, "" when the pattern compiled.
  const std::string &error() const { return errorText; }

  // The recursion depth every match may reach: what fits in half of a 1 MiB thread stack.
  static int recursionLimit();

private:
  struct Program
  {
    real_pcre *code = nullptr;
    pcre_extra *extra = nullptr;
  };
  void compile(bool logErrors);
  void release();
  static bool compileProgram(const std::string &text, Program &prog, std::string &error, int &errorOffset);
  // pcre_exec's result: the group count (the vector's capacity when it is too small), or 0 for no match
  // and any error (limit errors logged).
  int exec(const Program &prog, const char *text, int length, int start, int options, int *ovector,
    int ovectorSize) const;
  // Appends the expansion of the template for the match in ovector; stops at an escape it cannot expand.
  static void rewriteInto(std::string &out, const char *rewrite, const char *text, const int *ovector, int groups);

  std::string patternText;
  Program unanchored, whole;
  std::string errorText;
  std::string out;
};
} // namespace pcrecpp
