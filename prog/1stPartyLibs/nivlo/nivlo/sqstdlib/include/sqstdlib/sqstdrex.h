// The standard library's regular expressions: a byte-oriented backtracking engine with greedy quantifiers
// only. Every match or search runs under a step budget that grows with the input length and its two work
// stacks are capped, so a pathological pattern ends "aborted" instead of running for ever. All memory comes
// from the VM allocation context given to the compile. One expression serves one match at a time.
#pragma once
#include <sravodiz.h>

struct SQRex;

struct SQRexMatch
{
  const char *begin; // null when the group took no part
  SQInteger len;
};

// A new expression, or null with the compile error stored through error (when it is not null).
SQRex *sqstd_rex_compile(SQAllocContextT *ctx, const char *pattern, const char **error);
void sqstd_rex_free(SQRex *exp);
// The whole of text (up to its NUL) matches.
SQBool sqstd_rex_match(SQRex *exp, const char *text);
// The first match in text; out_begin and out_end may be null.
SQBool sqstd_rex_search(SQRex *exp, const char *text, const char **out_begin, const char **out_end);
// As sqstd_rex_search over [text_begin, text_end); '^' and '$' refer to the ends of the range.
SQBool sqstd_rex_searchrange(SQRex *exp, const char *text_begin, const char *text_end, const char **out_begin,
  const char **out_end);
// Groups including group 0, the whole match.
SQInteger sqstd_rex_getsubexpcount(SQRex *exp);
// The span of group n after the last successful match or search.
SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp);
// The last match or search ran out of its step budget or of stack space.
SQBool sqstd_rex_matchaborted(SQRex *exp);

// Work figures of the last match or search, for tests and benchmarks.
struct SQRexStats
{
  SQInteger budget;         // steps granted
  SQInteger steps;          // steps taken
  SQInteger iterPeak;       // highest entry count of the iteration stack
  SQInteger savePeak;       // highest entry count of the capture-save stack
  SQInteger iterCapacity;   // iteration stack capacity now (0 when freed)
  SQInteger saveCapacity;   // capture-save stack capacity now
};
void sqstd_rex_getstats(const SQRex *exp, SQRexStats *stats);
// The step budget granted to an input of n bytes.
SQInteger sqstd_rex_budget(SQInteger n);
// Entries either work stack may hold before a match is aborted.
constexpr SQInteger SQREX_STACK_CAP = 1048576;
