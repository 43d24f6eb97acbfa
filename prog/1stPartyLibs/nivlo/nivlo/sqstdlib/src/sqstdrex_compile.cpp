// Compiling a regular expression into its node array.
#include "sqstdrex_impl.h"
#include <string.h>

namespace
{
// Turns a pattern string into an array of nodes by recursive descent, with exp->p as the one read
// cursor. parse_list splits alternatives, parse_element links a sequence through next, and
// parse_atom and parse_quantifier build the single parts. Nodes refer to each other by index,
// because new_node may move the array while a caller is still at work. An error is thrown through
// the whole recursion to sqstd_rex_compile, which reports its message and frees what was built so
// far.
constexpr SQInteger MAX_DEPTH = 200;
// Alternatives recurse in parse_list without adding to depth, so this is the limit that bounds
// them.
constexpr SQInteger MAX_NODES = 2000;
// One below SQREX_UNBOUNDED (65535), so a written count can't be read as "no limit".
constexpr SQInteger MAX_QUANTIFIER = 65534;

// Thrown to the compile's exit with the message of the first error.
struct RexError
{
  const char *message;
};

[[noreturn]] void fail(const char *message) { throw RexError{message}; }

bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

SQInteger new_node(SQRex *exp, int32_t type)
{
  // The array can move here, so a reference to a node must not be kept across another new_node.
  if (exp->nsize == exp->nallocated)
  {
    const SQInteger grown = exp->nallocated * 2;
    void *p = sq_realloc(exp->ctx, exp->nodes, SQUnsignedInteger(exp->nallocated) * sizeof(tagSQRexNode),
      SQUnsignedInteger(grown) * sizeof(tagSQRexNode));
    if (!p)
      fail("out of memory");
    // Stored only on success: after a failure, exp still holds the old block and its old size, as
    // sqstd_rex_free needs them.
    exp->nodes = static_cast<tagSQRexNode *>(p);
    exp->nallocated = grown;
  }
  tagSQRexNode &n = exp->nodes[exp->nsize];
  n = tagSQRexNode{type, -1, -1, -1, 0, 0};
  // A group gets its number before its content is parsed, so numbers follow the opening
  // parentheses: in "a(b(c))" the outer group is 1 and the inner 2. The root node takes 0.
  if (type == OP_EXPR)
    n.right = exp->nsubexpr++;
  return exp->nsize++;
}

void expect(SQRex *exp, char c, const char *message)
{
  if (*exp->p != c)
    fail(message);
  exp->p++;
}

SQInteger parse_list(SQRex *exp);

// One character of the pattern, outside or inside a class; returns its node.
SQInteger parse_char(SQRex *exp, bool inClass)
{
  const unsigned char c = static_cast<unsigned char>(*exp->p);
  if (c != '\\')
  {
    if (!is_printable(c))
      fail("letter expected");
    exp->p++;
    return new_node(exp, int32_t(int8_t(c)));
  }
  exp->p++;
  const unsigned char e = static_cast<unsigned char>(*exp->p);
  if (!e)
    fail("letter expected for argument of escape sequence");
  exp->p++;
  switch (e)
  {
    case 'a': case 'A': case 'c': case 'C': case 'd': case 'D': case 'l': case 'p': case 'P':
    case 's': case 'S': case 'u': case 'w': case 'W': case 'x': case 'X':
    {
      const SQInteger n = new_node(exp, OP_CCLASS);
      // The letter itself is kept; the matcher hands it to class_escape.
      exp->nodes[n].left = e;
      return n;
    }
    case 'f': return new_node(exp, '\f');
    case 'n': return new_node(exp, '\n');
    case 'r': return new_node(exp, '\r');
    case 't': return new_node(exp, '\t');
    case 'v': return new_node(exp, '\v');
    case 'm':
    {
      const char open = exp->p[0];
      // The second byte is read only if the first isn't the terminator, which keeps the read
      // inside the string.
      const char close = open ? exp->p[1] : 0;
      if (!open || !close)
        fail("balanced chars expected");
      if (open == close)
        fail("open/close char can't be the same");
      exp->p += 2;
      const SQInteger n = new_node(exp, OP_MB);
      exp->nodes[n].left = static_cast<unsigned char>(open);
      exp->nodes[n].right = static_cast<unsigned char>(close);
      return n;
    }
    case 'b': case 'B':
      if (inClass)
        return new_node(exp, int32_t(int8_t(e)));
      {
        const SQInteger n = new_node(exp, OP_WB);
        exp->nodes[n].left = e;
        return n;
      }
    default:
      // "\0", and inside a class "\1" too, stand for the plain digit.
      if (e >= '1' && e <= '9' && !inClass)
        fail("backreferences are not supported");
      // The signed cast keeps literals below the operator types: byte 0xE9 becomes type -23, and
      // the matcher casts it back to 0xE9.
      return new_node(exp, int32_t(int8_t(e)));
  }
}

// The end of a range: an escaped byte or a printable one.
unsigned char parse_range_end(SQRex *exp)
{
  unsigned char c = static_cast<unsigned char>(*exp->p);
  if (c == '\\')
  {
    exp->p++;
    c = static_cast<unsigned char>(*exp->p);
    if (!c)
      fail("letter expected for argument of escape sequence");
    exp->p++;
    switch (c)
    {
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'v': return '\v';
      default: return c;
    }
  }
  if (!c)
    fail("unterminated character class");
  if (!is_printable(c))
    fail("letter expected");
  exp->p++;
  return c;
}

SQInteger parse_class(SQRex *exp)
{
  SQInteger cls;
  if (*exp->p == '^')
  {
    exp->p++;
    cls = new_node(exp, OP_NCLASS);
  }
  else
    cls = new_node(exp, OP_CLASS);
  // Refuses both "[]" and "[^]"; a literal ']' has to be escaped.
  if (*exp->p == ']')
    fail("empty class");
  SQInteger last = -1;
  bool afterRange = true; // a '-' at the start is an ordinary character
  while (*exp->p != ']')
  {
    if (!*exp->p)
      fail("unterminated character class");
    SQInteger item;
    // In "[a-c-e]" the second '-' follows a finished range, so the class holds the range a to c,
    // then '-', then 'e'.
    if (*exp->p == '-' && afterRange)
    {
      exp->p++;
      item = new_node(exp, '-');
      afterRange = false;
    }
    else
    {
      item = parse_char(exp, true);
      afterRange = false;
      if (*exp->p == '-')
      {
        const int32_t t = exp->nodes[item].type;
        if (t == OP_CCLASS || t == OP_MB)
          fail("cannot use character classes in ranges");
        exp->p++;
        if (*exp->p == ']')
          fail("unfinished range");
        // Compared as unsigned bytes, so that escaped bytes above 127 sort after ASCII.
        const unsigned char from = static_cast<unsigned char>(int8_t(t));
        const unsigned char to = parse_range_end(exp);
        if (to < from)
          fail("invalid range");
        // The literal's node becomes the range in place: "a-f" ends as OP_RANGE with left 97 and
        // right 102.
        tagSQRexNode &r = exp->nodes[item];
        r.type = OP_RANGE;
        r.left = from;
        r.right = to;
        afterRange = true;
      }
    }
    // The first item hangs on the class node's left, later ones on their predecessor's next.
    if (last < 0)
      exp->nodes[cls].left = item;
    else
      exp->nodes[last].next = item;
    last = item;
  }
  exp->p++;
  return cls;
}

SQInteger parse_number(SQRex *exp)
{
  if (*exp->p < '0' || *exp->p > '9')
    fail("number expected");
  SQInteger value = 0;
  int digits = 0;
  while (*exp->p >= '0' && *exp->p <= '9')
  {
    // Nine digits keep the value at 999999999 or less, which fits 32 bits, until it is checked
    // against MAX_QUANTIFIER. Leading zeros count as digits.
    if (++digits > 9)
      fail("overflow in numeric constant");
    value = value * 10 + (*exp->p++ - '0');
  }
  if (value > MAX_QUANTIFIER)
    fail("quantifier value too large");
  return value;
}

// The quantifier after an atom, if any: wraps the atom in a repetition node.
SQInteger parse_quantifier(SQRex *exp, SQInteger atom, SQInteger groupsBefore)
{
  SQInteger lo, hi;
  switch (*exp->p)
  {
    case '*': lo = 0; hi = SQREX_UNBOUNDED; exp->p++; break;
    case '+': lo = 1; hi = SQREX_UNBOUNDED; exp->p++; break;
    case '?': lo = 0; hi = 1; exp->p++; break;
    case '{':
      exp->p++;
      lo = parse_number(exp);
      if (*exp->p == '}')
        hi = lo;
      else if (*exp->p == ',')
      {
        exp->p++;
        if (*exp->p == '}')
          hi = SQREX_UNBOUNDED;
        else if (*exp->p >= '0' && *exp->p <= '9')
        {
          hi = parse_number(exp);
          if (*exp->p != '}')
            fail("expected paren");
          if (hi < lo)
            fail("invalid quantifier range: min > max");
        }
        else
          fail("expected paren");
      }
      else
        fail(", or } expected");
      exp->p++;
      break;
    default: return atom;
  }
  if (*exp->p == '?')
    fail("lazy quantifiers are not supported");
  const SQInteger rep = new_node(exp, OP_GREEDY);
  tagSQRexNode &r = exp->nodes[rep];
  r.left = atom;
  // Both bounds share one field, the minimum in the upper bits: {2,5} is stored as 2 * 65536 + 5 =
  // 131077. The matcher's repeat takes them apart again.
  r.right = (lo << 16) | hi;
  r.firstGroup = groupsBefore;
  // For "(a)(b(c))+" firstGroup is 2 and groupCount 2, the groups whose spans the matcher must
  // save and restore around the repetition.
  r.groupCount = exp->nsubexpr - groupsBefore;
  return rep;
}

SQInteger parse_atom(SQRex *exp)
{
  switch (*exp->p)
  {
    case '$': exp->p++; return new_node(exp, OP_EOL);
    case '.': exp->p++; return new_node(exp, OP_DOT);
    case '[': exp->p++; return parse_class(exp);
    case '(':
    {
      exp->p++;
      SQInteger group;
      if (*exp->p == '?')
      {
        exp->p++;
        expect(exp, ':', "expected paren");
        group = new_node(exp, OP_NOCAPEXPR);
      }
      else
        group = new_node(exp, OP_EXPR);
      // Kept in a local and stored by index afterwards, because parsing the content can move the
      // node array.
      const SQInteger content = parse_list(exp);
      exp->nodes[group].left = content;
      expect(exp, ')', "expected paren");
      return group;
    }
    default: return parse_char(exp, false);
  }
}

// One atom with its quantifier and, recursively, the rest of the sequence.
SQInteger parse_element(SQRex *exp)
{
  // The rest of a sequence is parsed one level deeper, so depth counts neighbours as well as
  // nested groups: 201 plain letters in a row already exceed the limit.
  if (++exp->depth > MAX_DEPTH)
    fail("pattern exceeds maximum allowed nesting depth");
  if (exp->nsize > MAX_NODES)
    fail("pattern too complex");
  // Taken before parse_atom, so that groups opened inside the atom count as part of the
  // repetition's body.
  const SQInteger groupsBefore = exp->nsubexpr;
  const SQInteger node = parse_quantifier(exp, parse_atom(exp), groupsBefore);
  const char c = *exp->p;
  // A '*' or '+' here follows a finished quantifier and is left unread for a caller to refuse:
  // "a**" ends in "unexpected character".
  if (c && c != '|' && c != ')' && c != '*' && c != '+')
  {
    const SQInteger next = parse_element(exp);
    exp->nodes[node].next = next;
  }
  exp->depth--;
  return node;
}

// Parses alternatives up to a ')' or the end. They nest to the right, so "a|b|c" becomes OR(a,
// OR(b, c)) and is tried from left to right. A '^' is an anchor only at the start of an
// alternative; elsewhere it is an ordinary character.
SQInteger parse_list(SQRex *exp)
{
  SQInteger head;
  if (*exp->p == '^')
  {
    exp->p++;
    head = new_node(exp, OP_BOL);
    const SQInteger rest = parse_element(exp);
    exp->nodes[head].next = rest;
  }
  else
    head = parse_element(exp);
  if (*exp->p == '|')
  {
    exp->p++;
    const SQInteger alt = new_node(exp, OP_OR);
    exp->nodes[alt].left = head;
    const SQInteger right = parse_list(exp);
    exp->nodes[alt].right = right;
    return alt;
  }
  return head;
}
} // namespace

SQRex *sqstd_rex_compile(SQAllocContextT *ctx, const char *pattern, const char **error)
{
  SQRex *exp = static_cast<SQRex *>(sq_malloc(ctx, sizeof(SQRex)));
  if (!exp)
  {
    if (error)
      *error = "out of memory";
    return nullptr;
  }
  // The null pointers let sqstd_rex_free handle an expression that failed half-way.
  memset(exp, 0, sizeof(SQRex));
  exp->ctx = ctx;
  exp->p = pattern;
  exp->error = error;
  const size_t len = strlen(pattern);
  exp->nallocated = SQInteger(len < 4 ? 4 : len);
  exp->nodes = static_cast<tagSQRexNode *>(sq_malloc(ctx, SQUnsignedInteger(exp->nallocated) * sizeof(tagSQRexNode)));
  try
  {
    if (!exp->nodes)
      fail("out of memory");
    // The whole pattern is wrapped in group 0, whose span is later the whole match.
    exp->first = new_node(exp, OP_EXPR);
    // At least one atom is required, so an empty pattern fails with "letter expected".
    const SQInteger content = parse_list(exp);
    exp->nodes[exp->first].left = content;
    // parse_list also stops at a ')' that closes nothing, as in "a)b".
    if (*exp->p)
      fail("unexpected character");
    // Possible only now, when the number of groups is final.
    exp->matches = static_cast<SQRexMatch *>(sq_malloc(ctx, SQUnsignedInteger(exp->nsubexpr) * sizeof(SQRexMatch)));
    if (!exp->matches)
      fail("out of memory");
    memset(exp->matches, 0, size_t(exp->nsubexpr) * sizeof(SQRexMatch));
  }
  catch (const RexError &e)
  {
    if (error)
      *error = e.message;
    sqstd_rex_free(exp);
    return nullptr;
  }
  return exp;
}

// Accepts null and half-built expressions. The sizes passed to sq_free must be those allocated, so
// the capacity fields have to change together with their blocks.
void sqstd_rex_free(SQRex *exp)
{
  if (!exp)
    return;
  SQAllocContextT *ctx = exp->ctx;
  if (exp->nodes)
    sq_free(ctx, exp->nodes, SQUnsignedInteger(exp->nallocated) * sizeof(tagSQRexNode));
  if (exp->matches)
    sq_free(ctx, exp->matches, SQUnsignedInteger(exp->nsubexpr) * sizeof(SQRexMatch));
  if (exp->iters)
    sq_free(ctx, exp->iters, SQUnsignedInteger(exp->iterCap) * sizeof(SQRexIter));
  if (exp->saved)
    sq_free(ctx, exp->saved, SQUnsignedInteger(exp->savedCap) * sizeof(SQRexMatch));
  sq_free(ctx, exp, sizeof(SQRex));
}
