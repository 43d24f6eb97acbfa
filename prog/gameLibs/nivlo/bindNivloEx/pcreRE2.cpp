// The PCRE wrapper of "regexp2" over PCRE's C API. Two programs are compiled per pattern: the pattern
// itself, and "(?:pattern)\z" run anchored for the whole-text match. PCRE recurses on the native stack, so
// every match runs with a recursion limit that fits a small thread stack; a match that reaches a limit is
// "no match" with one warning.
#include <bindNivloEx/pcreRE2.h>
#include <debug/tmv_log.h>
#include <pcre.h>
#include <string.h>

namespace pcrecpp
{
namespace
{
// Offsets PCRE may use in a vector of n integers: two thirds of it, as pairs.
constexpr int groups_held(int n) { return n / 3; }
// Replacement reaches groups 0 to 9; multi-extract keeps its vector of 20.
const int REPLACE_VECTOR = 30;
const int MULTI_EXTRACT_VECTOR = 20;

// The byte length of the UTF-8 sequence led by c (the subject has been checked by PCRE).
int sequence_length(unsigned char c)
{
  if (c < 0xC0)
    return 1;
  if (c < 0xE0)
    return 2;
  if (c < 0xF0)
    return 3;
  return 4;
}
} // namespace

int RE2::recursionLimit()
{
  static const int limit = [] {
    // pcre_exec's frame size for this build of PCRE, asked in the documented way.
    const int frame = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    return (512 << 10) / (frame > 0 ? frame : 1024);
  }();
  return limit;
}

RE2::RE2(const char *pattern, bool logErrors) : patternText(pattern ? pattern : "") { compile(logErrors); }

RE2::RE2(const RE2 &other) : patternText(other.patternText), out(other.out) { compile(false); }

RE2 &RE2::operator=(const RE2 &other)
{
  if (this != &other)
  {
    release();
    patternText = other.patternText;
    out = other.out;
    compile(false);
  }
  return *this;
}

RE2::~RE2() { release(); }

bool RE2::compileProgram(const std::string &text, Program &prog, std::string &error, int &errorOffset)
{
  int code = 0;
  const char *message = nullptr;
  prog.code = pcre_compile2(text.c_str(), PCRE_UTF8, &code, &message, &errorOffset, nullptr);
  if (!prog.code)
  {
    error = message ? message : "unknown error";
    return false;
  }
  const char *studyError = nullptr;
  prog.extra = pcre_study(prog.code, 0, &studyError);
  if (!prog.extra && (prog.extra = static_cast<pcre_extra *>(pcre_malloc(sizeof(pcre_extra)))) != nullptr)
    memset(prog.extra, 0, sizeof(pcre_extra));
  if (prog.extra)
  {
    prog.extra->flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    prog.extra->match_limit_recursion = (unsigned long)recursionLimit();
  }
  return true;
}

void RE2::compile(bool logErrors)
{
  int offset = 0;
  if (!compileProgram(patternText, unanchored, errorText, offset))
  {
    if (logErrors)
      logerr("regexp2: cannot compile '%s': %s at offset %d", patternText.c_str(), errorText.c_str(), offset);
    return;
  }
  std::string wholeError;
  if (!compileProgram("(?:" + patternText + ")\\z", whole, wholeError, offset))
    errorText = wholeError; // a pattern that escapes its group, such as "a)(b"
}

void RE2::release()
{
  for (Program *p : {&unanchored, &whole})
  {
    if (p->extra)
      pcre_free_study(p->extra);
    if (p->code)
      pcre_free(p->code);
    *p = Program{};
  }
}

int RE2::exec(const Program &prog, const char *text, int length, int start, int options, int *ovector,
  int ovectorSize) const
{
  if (!prog.code)
    return 0;
  const int rc = pcre_exec(prog.code, prog.extra, text, length, start, options, ovector, ovectorSize);
  if (rc == 0)
    return groups_held(ovectorSize); // more groups matched than the vector holds
  if (rc > 0)
    return rc;
  if (rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT)
    logwarn("regexp2: '%s' gave up: %s", patternText.c_str(),
      rc == PCRE_ERROR_MATCHLIMIT ? "match limit reached" : "recursion limit reached");
  return 0;
}

void RE2::rewriteInto(std::string &dst, const char *rewrite, const char *text, const int *ovector, int groups)
{
  for (const char *s = rewrite; *s; s++)
  {
    if (*s != '\\')
    {
      dst += *s;
      continue;
    }
    const char c = *++s;
    if (c >= '0' && c <= '9')
    {
      const int n = c - '0';
      if (n >= groups)
        return;
      if (ovector[2 * n] >= 0)
        dst.append(text + ovector[2 * n], size_t(ovector[2 * n + 1] - ovector[2 * n]));
    }
    else if (c == '\\')
      dst += '\\';
    else
      return; // any other escape, or a backslash that ends the template
  }
}

bool RE2::FullMatch(const char *text) const
{
  int ovector[3];
  return text && exec(whole, text, int(strlen(text)), 0, PCRE_ANCHORED, ovector, 3) > 0;
}

bool RE2::PartialMatch(const char *text) const
{
  int ovector[3];
  return text && exec(unanchored, text, int(strlen(text)), 0, 0, ovector, 3) > 0;
}

const char *RE2::Extract(const char *rewrite, const char *text)
{
  int ovector[REPLACE_VECTOR];
  const int groups = text ? exec(unanchored, text, int(strlen(text)), 0, 0, ovector, REPLACE_VECTOR) : 0;
  if (groups > 0 && rewrite)
  {
    out.clear();
    rewriteInto(out, rewrite, text, ovector, groups);
  }
  return out.c_str();
}

const char *RE2::Replace(const char *rewrite, const char *text)
{
  out.assign(text ? text : "");
  int ovector[REPLACE_VECTOR];
  const int groups = text ? exec(unanchored, text, int(out.size()), 0, 0, ovector, REPLACE_VECTOR) : 0;
  if (groups > 0 && rewrite)
  {
    std::string expanded;
    rewriteInto(expanded, rewrite, text, ovector, groups);
    out.replace(size_t(ovector[0]), size_t(ovector[1] - ovector[0]), expanded);
  }
  return out.c_str();
}

const char *RE2::GlobalReplace(const char *rewrite, const char *text)
{
  out.clear();
  if (!text)
    return out.c_str();
  const int length = int(strlen(text));
  int ovector[REPLACE_VECTOR];
  int pos = 0;
  bool afterEmpty = false;
  int checked = 0; // PCRE_NO_UTF8_CHECK once the first search has validated the text
  while (pos <= length)
  {
    int groups;
    if (afterEmpty)
    {
      groups = exec(unanchored, text, length, pos, PCRE_ANCHORED | PCRE_NOTEMPTY_ATSTART | checked, ovector,
        REPLACE_VECTOR);
      if (groups == 0)
      {
        // Copy one character and search on behind it.
        if (pos >= length)
          break;
        const int len = sequence_length(static_cast<unsigned char>(text[pos]));
        out.append(text + pos, size_t(len));
        pos += len;
        afterEmpty = false;
        continue;
      }
    }
    else
    {
      groups = exec(unanchored, text, length, pos, checked, ovector, REPLACE_VECTOR);
      if (groups == 0)
        break;
    }
    checked = PCRE_NO_UTF8_CHECK;
    out.append(text + pos, size_t(ovector[0] - pos));
    if (rewrite)
      rewriteInto(out, rewrite, text, ovector, groups);
    afterEmpty = ovector[0] == ovector[1];
    pos = ovector[1];
  }
  if (pos < length)
    out.append(text + pos, size_t(length - pos));
  return out.c_str();
}

void RE2::MultiExtractInit(MultiExtractState *state, const char *text) const { *state = MultiExtractState{text}; }

const char *RE2::MultiExtract(MultiExtractState *state, const char *rewrite)
{
  if (!state || !state->text)
    return nullptr;
  if (state->length < 0)
    state->length = int(strlen(state->text));
  int options = state->checkedUtf8 ? PCRE_NO_UTF8_CHECK : 0;
  if (state->lastMatchWasEmpty)
    options |= PCRE_ANCHORED | PCRE_NOTEMPTY_ATSTART;
  int ovector[MULTI_EXTRACT_VECTOR];
  const int groups = exec(unanchored, state->text, state->length, state->pos, options, ovector, MULTI_EXTRACT_VECTOR);
  if (groups == 0)
    return nullptr;
  state->checkedUtf8 = true;
  out.clear();
  if (rewrite)
    rewriteInto(out, rewrite, state->text, ovector, groups);
  state->lastMatchWasEmpty = ovector[0] == ovector[1];
  state->pos = ovector[1];
  return out.c_str();
}
} // namespace pcrecpp
