// Matching a compiled regular expression: continuation-passing backtracking under a step budget.
#include "sqstdrex_impl.h"
#include <stdint.h>
#include <string.h>

namespace
{
// Runs the node array against a text by backtracking. Each node that matches calls cont with the
// new position, so a true result means everything up to the end of the continuation chain matched
// too, and a false one makes the caller try its next choice. Repetitions of larger bodies keep
// their iterations on exp->iters and the earlier group spans on exp->saved, both used strictly as
// stacks. Work is charged to a budget, and once that is spent the aborted flag makes the run fail.
// Each run is framed by begin_run and end_run.
constexpr SQInteger KEEP_CAPACITY = 4096;
// Entries of the first allocation in push, which doubles from there: 64, 128, 256.
constexpr SQInteger FIRST_CAPACITY = 64;

// Bookkeeping of one run of a repetition body: the solutions still to reject and where the accepted one ended.
struct IterRun
{
  // Counts down as solutions are turned away, so rerunning a body with a higher skip yields its
  // next solution.
  SQInteger skip;
  const char *end;
};

// What to do after a sub-pattern matched. kind: -1 match the chain from next, then the parent; -2 end of a
// repetition iteration; -3 accept only at the end of input; n >= 0 close group n.
struct SQRexCont
{
  SQInteger kind;
  SQInteger next;
  // Continuations live in the stack frames of the calls that made them and are valid only until
  // those return.
  const SQRexCont *parent;
  IterRun *run;
};

bool is_word(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool class_escape(SQInteger letter, unsigned char c)
{
  switch (letter)
  {
    case 'a': return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Upper-case letters negate their lower-case class, so a byte of 128 or more fits all of them
    // and none of the lower-case ones.
    case 'A': return !class_escape('a', c);
    case 'w': return is_word(c);
    case 'W': return !is_word(c);
    case 's': return (c >= 9 && c <= 13) || c == ' ';
    case 'S': return !class_escape('s', c);
    case 'd': return c >= '0' && c <= '9';
    case 'D': return !class_escape('d', c);
    case 'x': return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 'X': return !class_escape('x', c);
    case 'c': return c < 32 || c == 127;
    case 'C': return !class_escape('c', c);
    case 'p': return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    case 'P': return !class_escape('p', c);
    case 'l': return c >= 'a' && c <= 'z';
    case 'u': return c >= 'A' && c <= 'Z';
    default: return false;
  }
}

class Matcher
{
public:
  explicit Matcher(SQRex *e) : exp(e) {}

  // Charges one unit. The abort is sticky: without the flag a spent budget would look like a plain
  // mismatch, and callers would go on trying alternatives.
  bool step()
  {
    if (exp->aborted)
      return false;
    if (--exp->budget < 0)
    {
      exp->aborted = 1;
      return false;
    }
    return true;
  }

  bool fits(const tagSQRexNode &n, unsigned char c) const
  {
    const int32_t t = n.type;
    if (t < 256)
      return static_cast<unsigned char>(int8_t(t)) == c;
    switch (t)
    {
      case OP_DOT: return true;
      case OP_CCLASS: return class_escape(n.left, c);
      case OP_RANGE: return c >= n.left && c <= n.right;
      case OP_CLASS:
      case OP_NCLASS:
      {
        bool any = false;
        // A class is the list of items from left along next. A balanced pair in it fits no byte.
        for (SQInteger i = n.left; i >= 0 && !any; i = exp->nodes[i].next)
          any = exp->nodes[i].type != OP_MB && fits(exp->nodes[i], c);
        return t == OP_CLASS ? any : !any;
      }
      default: return false;
    }
  }

  // Matches node n, then its followers, then k. The followers become a continuation, so that node
  // can try another way to match when they fail.
  bool chain(SQInteger n, const char *s, const SQRexCont *k)
  {
    if (n < 0)
      return cont(s, k);
    if (exp->nodes[n].next < 0)
      return node(n, s, k);
    const SQRexCont c{-1, exp->nodes[n].next, k, nullptr};
    return node(n, s, &c);
  }

  bool cont(const char *s, const SQRexCont *k)
  {
    // No continuation left means success at any position, which is how a search accepts.
    if (!k)
      return true;
    if (!step())
      return false;
    switch (k->kind)
    {
      case -1: return chain(k->next, s, k->parent);
      case -2:
        // Returning false makes the body backtrack to its next solution.
        if (k->run->skip > 0)
        {
          k->run->skip--;
          return false;
        }
        k->run->end = s;
        return true;
      // For a full match, a shorter solution counts as a failure: "a|ab" on "ab" first ends after
      // 'a', is refused here, and then succeeds with the second alternative.
      case -3: return s == exp->eol;
      default:
      {
        SQRexMatch &m = exp->matches[k->kind];
        // The length is put back if the rest fails, so abandoned paths leave no trace in the
        // spans.
        const SQInteger old = m.len;
        m.len = SQInteger(s - m.begin);
        if (chain(k->next, s, k->parent))
          return true;
        exp->matches[k->kind].len = old;
        return false;
      }
    }
  }

  bool node(SQInteger idx, const char *s, const SQRexCont *k)
  {
    if (exp->aborted)
      return false;
    const tagSQRexNode &n = exp->nodes[idx];
    switch (n.type)
    {
      case OP_GREEDY: return repeat(idx, s, k);
      case OP_OR:
        if (!step())
          return false;
        if (chain(n.left, s, k))
          return true;
        // The right side is tried also when the left matched but what follows it did not.
        return step() && chain(n.right, s, k);
      case OP_EXPR:
      {
        if (!step())
          return false;
        // Opening sets begin and the group's continuation sets len; on failure the whole earlier
        // span returns.
        const SQRexMatch old = exp->matches[n.right];
        exp->matches[n.right].begin = s;
        const SQRexCont c{n.right, -1, k, nullptr};
        if (chain(n.left, s, &c))
          return true;
        exp->matches[n.right] = old;
        return false;
      }
      case OP_NOCAPEXPR: return step() && chain(n.left, s, k);
      case OP_EOL: return s == exp->eol && cont(s, k);
      case OP_BOL: return s == exp->bol && cont(s, k);
      case OP_WB:
      {
        // Positions outside the text count as non-word, and the comparison with bol keeps s[-1]
        // inside it. At the start of "cat" before is false and after true, so 'b' matches and 'B'
        // doesn't.
        const bool before = s > exp->bol && is_word(static_cast<unsigned char>(s[-1]));
        const bool after = s < exp->eol && is_word(static_cast<unsigned char>(*s));
        return ((before != after) == (n.left == 'b')) && cont(s, k);
      }
      case OP_MB:
      {
        if (s >= exp->eol || static_cast<unsigned char>(*s) != n.left)
          return false;
        // For the pair ( and ) on "(a(b))c", depth goes 1, 2, 1, 0 and matching continues at 'c'.
        // There is only this one end to offer, so nothing is retried.
        SQInteger depth = 1;
        for (const char *p = s + 1; p < exp->eol; p++)
        {
          const unsigned char c = static_cast<unsigned char>(*p);
          if (c == n.right)
          {
            if (--depth == 0)
              return cont(p + 1, k);
          }
          else if (c == n.left)
            depth++;
        }
        return false;
      }
      default: return s < exp->eol && fits(n, static_cast<unsigned char>(*s)) && cont(s + 1, k);
    }
  }

  // The single-byte matcher a repetition body reduces to, through single-node groups; -1 when it does not.
  SQInteger single_byte_body(SQInteger body, SQInteger &group) const
  {
    group = -1;
    for (;;)
    {
      const tagSQRexNode &b = exp->nodes[body];
      if (sqrex_is_single_byte(b.type))
        return body;
      // Only groups hold a node in left; anchors, boundaries and balanced pairs keep bytes there.
      const bool isGroup = b.type == OP_NOCAPEXPR || b.type == OP_EXPR;
      const bool single = isGroup && b.left >= 0 && exp->nodes[b.left].next < 0;
      if (b.type == OP_NOCAPEXPR && single)
        body = b.left;
      else if (b.type == OP_EXPR && single && group < 0)
      {
        group = b.right;
        body = b.left;
      }
      else
        return -1;
    }
  }

  // Takes as many bytes as fit, then gives them back one at a time until the rest matches. For
  // "a*ab" on "aaab" count is 3; the rest fails after three bytes and matches after two.
  bool repeat_single(SQInteger matcher, SQInteger group, SQInteger lo, SQInteger hi, const char *s,
    const SQRexCont *k)
  {
    const tagSQRexNode &m = exp->nodes[matcher];
    SQInteger count = 0;
    while (count < hi && s + count < exp->eol && fits(m, static_cast<unsigned char>(s[count])))
      count++;
    // The whole scan is charged at once instead of by a step per byte.
    exp->budget -= count;
    if (exp->budget < 0)
    {
      exp->aborted = 1;
      return false;
    }
    if (count < lo)
      return false;
    const SQRexMatch old = group >= 0 ? exp->matches[group] : SQRexMatch{};
    for (SQInteger n = count; n >= lo; n--)
    {
      // A repeated group reports its last iteration, here the last byte taken, or an empty span
      // when there was none.
      if (group >= 0)
        exp->matches[group] = n ? SQRexMatch{s + n - 1, 1} : SQRexMatch{nullptr, 0};
      if (cont(s + n, k))
        return true;
      if (exp->aborted)
        break;
    }
    if (group >= 0)
      exp->matches[group] = old;
    return false;
  }

  // Grows the stack by doubling; reaching SQREX_STACK_CAP or running out of memory aborts the run.
  // The block can move, so entries must be addressed by index after a push.
  template <class T>
  bool push(T *&stack, SQInteger &cap, SQInteger &top, SQInteger &peak, const T &value)
  {
    if (top == cap)
    {
      const SQInteger grown = cap ? cap * 2 : FIRST_CAPACITY;
      if (grown > SQREX_STACK_CAP)
      {
        exp->aborted = 1;
        return false;
      }
      void *p = sq_realloc(exp->ctx, stack, SQUnsignedInteger(cap) * sizeof(T), SQUnsignedInteger(grown) * sizeof(T));
      if (!p)
      {
        exp->aborted = 1;
        return false;
      }
      stack = static_cast<T *>(p);
      cap = grown;
    }
    stack[top++] = value;
    if (top > peak)
      peak = top;
    return true;
  }

  // Runs the body once from s, rejecting the first `skip` solutions; the end of the accepted one or null.
  const char *run_body(SQInteger body, const char *s, SQInteger skip)
  {
    if (!step())
      return nullptr;
    IterRun run{skip, nullptr};
    // This chain has no parent, so the body is matched by itself, without the rest of the pattern.
    const SQRexCont c{-2, -1, nullptr, &run};
    return chain(body, s, &c) ? run.end : nullptr;
  }

  // Sets the body's groups back to their spans from before the repetition.
  void restore_saved(const tagSQRexNode &n, SQInteger saveBase)
  {
    memcpy(exp->matches + n.firstGroup, exp->saved + saveBase, size_t(n.groupCount) * sizeof(SQRexMatch));
  }

  bool repeat(SQInteger idx, const char *s, const SQRexCont *k)
  {
    const tagSQRexNode n = exp->nodes[idx];
    const SQInteger lo = (n.right >> 16) & 0xFFFF;
    // An iteration that isn't empty takes at least one byte, so with 5 bytes left 6 iterations are
    // enough, the last being an empty one.
    const SQInteger hi = (n.right & 0xFFFF) == SQREX_UNBOUNDED ? SQInteger(exp->eol - s) + 1 : (n.right & 0xFFFF);
    SQInteger group;
    const SQInteger matcher = single_byte_body(n.left, group);
    if (matcher >= 0)
      return repeat_single(matcher, group, lo, hi, s, k);

    // Nested repetitions push above these marks and return to them, so the entries below stay
    // intact.
    const SQInteger saveBase = exp->savedTop;
    for (SQInteger g = 0; g < n.groupCount; g++)
      if (!push(exp->saved, exp->savedCap, exp->savedTop, exp->savePeak, exp->matches[n.firstGroup + g]))
      {
        exp->savedTop = saveBase;
        return false;
      }
    const SQInteger base = exp->iterTop;
    const bool ok = iterate(n, s, k, lo, hi, base, saveBase);
    if (!ok && n.groupCount)
      restore_saved(n, saveBase);
    exp->iterTop = base;
    exp->savedTop = saveBase;
    return ok;
  }

  // Iteration i begins where the one before it ended, the first at s.
  const char *iter_start(SQInteger base, SQInteger i, const char *s) const { return i ? exp->iters[base + i - 1].end : s; }

  // Adds iterations greedily, then tries the rest of the pattern. On failure it asks the last
  // iteration for its next solution, or drops it when there is none. For "(a|ab)+c" on "abc" the
  // body first ends after 'a', where 'c' fails; its solution 1 ends after "ab", and 'c' matches.
  bool iterate(const tagSQRexNode &n, const char *s, const SQRexCont *k, SQInteger lo, SQInteger hi, SQInteger base,
    SQInteger saveBase)
  {
    bool backtracked = false;
    const char *pos = s;
    bool greedy = true;
    for (;;)
    {
      if (greedy)
      {
        greedy = false;
        while (exp->iterTop - base < hi)
        {
          const char *end = run_body(n.left, pos, 0);
          if (!end)
            break;
          if (!push(exp->iters, exp->iterCap, exp->iterTop, exp->iterPeak, SQRexIter{end, 0}))
            return false;
          if (end == pos)
          {
            // An empty iteration could be repeated forever, so the minimum is filled with copies
            // of it and the loop ends.
            while (exp->iterTop - base < lo)
              if (!push(exp->iters, exp->iterCap, exp->iterTop, exp->iterPeak, SQRexIter{end, 0}))
                return false;
            break;
          }
          pos = end;
        }
        if (exp->aborted)
          return false;
      }
      const SQInteger count = exp->iterTop - base;
      if (count >= lo && cont(pos, k))
      {
        // Backtracking can leave spans of dropped iterations in the groups.
        if (backtracked && n.groupCount)
          replay(n, s, base, count, saveBase);
        return true;
      }
      if (exp->aborted || count == 0)
        return false;
      backtracked = true;
      SQRexIter &last = exp->iters[base + count - 1];
      const char *start = iter_start(base, count - 1, s);
      // Read before run_body, where a nested repetition may move exp->iters and leave last
      // dangling; the entry is indexed afresh below.
      const SQInteger solution = last.solution + 1;
      const char *end = run_body(n.left, start, solution);
      if (exp->aborted)
        return false;
      if (end)
      {
        exp->iters[base + count - 1] = SQRexIter{end, solution};
        pos = end;
        greedy = end != start;
      }
      else
      {
        // One iteration fewer: the rest is tried next from where the dropped one began, without
        // extending again.
        exp->iterTop--;
        pos = iter_start(base, count - 1, s);
      }
    }
  }

  // Puts the groups of the body back to the spans of the successful path.
  void replay(const tagSQRexNode &n, const char *s, SQInteger base, SQInteger count, SQInteger saveBase)
  {
    restore_saved(n, saveBase);
    // The replay retraces steps already paid for: it is charged, but it cannot turn a found match into an
    // abort.
    const SQInteger left = exp->budget;
    exp->budget = INT64_MAX / 2;
    // Each iteration is rerun with its recorded solution number, which sets the groups as the
    // successful path did.
    for (SQInteger i = 0; i < count; i++)
      run_body(n.left, iter_start(base, i, s), exp->iters[base + i].solution);
    const SQInteger used = INT64_MAX / 2 - exp->budget;
    exp->budget = left > used ? left - used : 0;
  }

private:
  SQRex *exp;
};

// Resets what a run changes. Groups that take no part in the match keep the null, empty span set
// here.
void begin_run(SQRex *exp, const char *b, const char *e)
{
  exp->bol = b;
  exp->eol = e;
  exp->aborted = 0;
  exp->budget = sqstd_rex_budget(SQInteger(e - b));
  exp->granted = exp->budget;
  exp->iterTop = exp->savedTop = 0;
  exp->iterPeak = exp->savePeak = 0;
  memset(exp->matches, 0, size_t(exp->nsubexpr) * sizeof(SQRexMatch));
}

// Frees an unusually large stack after a run; smaller ones are kept for the next. With null and 0,
// push starts again at FIRST_CAPACITY.
template <class T>
void shrink(SQRex *exp, T *&stack, SQInteger &cap)
{
  if (cap > KEEP_CAPACITY)
  {
    sq_free(exp->ctx, stack, SQUnsignedInteger(cap) * sizeof(T));
    stack = nullptr;
    cap = 0;
  }
}

bool end_run(SQRex *exp, bool found)
{
  shrink(exp, exp->iters, exp->iterCap);
  shrink(exp, exp->saved, exp->savedCap);
  return found && !exp->aborted;
}
} // namespace

// Quadratic in the text length up to 8191 and linear beyond, where q stays at 8192 * 8192. For n =
// 100 it is 4 * (250000 + 1600 + 10000) = 1046400.
SQInteger sqstd_rex_budget(SQInteger n)
{
  const SQInteger q = n <= 8191 ? n * n : 67108864;
  return 4 * (250000 + 16 * n + q);
}

SQBool sqstd_rex_match(SQRex *exp, const char *text)
{
  begin_run(exp, text, text + strlen(text));
  Matcher m(exp);
  const SQRexCont final{-3, -1, nullptr, nullptr};
  const bool found = m.step() && m.node(exp->first, text, &final);
  return end_run(exp, found);
}

SQBool sqstd_rex_searchrange(SQRex *exp, const char *text_begin, const char *text_end, const char **out_begin,
  const char **out_end)
{
  // No run takes place, so spans and figures of the previous one remain; only the abort flag is
  // cleared.
  if (text_end < text_begin)
  {
    exp->aborted = 0;
    return false;
  }
  begin_run(exp, text_begin, text_end);
  Matcher m(exp);
  bool found = false;
  // The end itself is a valid start, so that "$" or an empty match can be found there. All starts
  // share one budget, and the leftmost that matches wins.
  for (const char *p = text_begin; p <= text_end && !found; p++)
  {
    if (!m.step())
      break;
    found = m.node(exp->first, p, nullptr);
  }
  if (!end_run(exp, found))
    return false;
  const SQRexMatch &whole = exp->matches[0];
  if (out_begin)
    *out_begin = whole.begin;
  if (out_end)
    *out_end = whole.begin + whole.len;
  return true;
}

SQBool sqstd_rex_search(SQRex *exp, const char *text, const char **out_begin, const char **out_end)
{
  return sqstd_rex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

// Group 0 is counted: "(a)(?:b)" gives 2.
SQInteger sqstd_rex_getsubexpcount(SQRex *exp) { return exp->nsubexpr; }

// The span points into the text of the last run, which must still exist when it is used. For an n
// out of range subexp is left untouched.
SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp)
{
  if (n < 0 || n >= exp->nsubexpr)
    return false;
  *subexp = exp->matches[n];
  return true;
}

SQBool sqstd_rex_matchaborted(SQRex *exp) { return exp->aborted != 0; }

void sqstd_rex_getstats(const SQRex *exp, SQRexStats *stats)
{
  stats->budget = exp->granted;
  // The step that found the budget empty was not taken.
  stats->steps = exp->granted - (exp->budget < 0 ? 0 : exp->budget);
  stats->iterPeak = exp->iterPeak;
  stats->savePeak = exp->savePeak;
  // Capacities are those kept after end_run, so they can be 0 beside a large peak.
  stats->iterCapacity = exp->iterCap;
  stats->saveCapacity = exp->savedCap;
}
