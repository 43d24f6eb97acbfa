// The string methods. Strings are bytes with a length: a zero byte inside one is a byte like any other,
// lengths and indexes count bytes, and case conversion touches the ASCII letters only.
#include "sqbaselib_impl.h"
#include "sqstring.h"
#include "sqtable.h"
#include "sqtruth.h"
#include <string.h>
#include <string>

using namespace sqbase;

namespace
{
// Takes an unsigned byte, so callers cast: a plain char may be negative for bytes above 127. The
// test covers space and bytes 9 to 13 and does not depend on the locale.
bool is_space(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }

// A borrowed view of a string's bytes. It holds no reference, so the string object has to stay
// alive, on the stack or in an SQObjectPtr, for as long as the view is used.
struct Text
{
  const char *s;
  SQInteger len;
};
Text text_of(const SQObjectPtr &o) { return {_stringval(o), _string(o)->_len}; }

// The string operand at idx for the shared operations, which the string library also calls.
bool string_operand(HSRAVODIZVM v, SQInteger idx, Text &t)
{
  // On false the callers return SQ_ERROR at once and add no message of their own.
  const SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_STRING);
  if (!o)
    return false;
  t = text_of(*o);
  return true;
}

// The first occurrence of needle in hay[from ..), or -1.
SQInteger find_bytes(Text hay, SQInteger from, Text needle)
{
  // This also covers a from past the end: hay.len - from is then negative, so even an empty needle
  // returns here, before the casts to size_t could turn it into a huge length. The callers deal
  // with empty needles themselves.
  if (from < 0 || needle.len > hay.len - from)
    return -1;
  const void *p = memmem(hay.s + from, size_t(hay.len - from), needle.s, size_t(needle.len));
  return p ? static_cast<const char *>(p) - hay.s : -1;
}

// start and end of slice, tolower and toupper: numbers when given; a second argument of another type
// gives end 0.
void slice_params(HSRAVODIZVM v, SQInteger len, SQInteger &start, SQInteger &end)
{
  // The results are raw: they may be negative or past the end. string_slice clamps them, while
  // change_case raises an error.
  const SQInteger n = nargs(v);
  start = n >= 2 && sq_isnumeric(arg(v, 2)) ? as_integer(arg(v, 2)) : 0;
  if (n >= 3)
    end = sq_isnumeric(arg(v, 3)) ? as_integer(arg(v, 3)) : 0;
  else
    end = len;
}

SQInteger push_text(HSRAVODIZVM v, const char *s, size_t len) { return push(v, new_string(v, s, SQInteger(len))); }

SQInteger index_search(HSRAVODIZVM v, bool asIndex)
{
  const Text self = text_of(arg(v, 1)), sub = text_of(arg(v, 2));
  if (sub.len == 0)
    return sq_throwerror(v, "empty substring");
  const SQInteger start = nargs(v) >= 3 ? as_integer(arg(v, 3)) : 0;
  SQInteger at = -1;
  // A start outside the string is no error but reads as not found. A negative start is not counted
  // from the end, unlike in slice.
  if (start >= 0 && start < self.len)
    at = find_bytes(self, start, sub);
  if (asIndex)
    return push(v, at >= 0 ? SQObjectPtr(at) : SQObjectPtr());
  return push(v, SQObjectPtr(at >= 0));
}

// Returns the whole string with only the bytes in [start, end) converted. For "hello" with upper,
// start 1 and end -1, end becomes 4 and the result is "hELLo".
SQInteger change_case(HSRAVODIZVM v, bool upper)
{
  const Text self = text_of(arg(v, 1));
  SQInteger start, end;
  slice_params(v, self.len, start, end);
  if (start < 0)
    start += self.len;
  if (end < 0)
    end += self.len;
  if (end < start)
    return sq_throwerror(v, "wrong indexes");
  // start needs no upper check: end >= start was established above, so a start past the end
  // implies an end past it too.
  if (end > self.len || start < 0)
    return sq_throwerror(v, "slice out of range");
  char *buf = v->_sharedstate->GetScratchPad(self.len + 1);
  memcpy(buf, self.s, size_t(self.len));
  for (SQInteger i = start; i < end; i++)
  {
    const char c = buf[i];
    if (upper && c >= 'a' && c <= 'z')
      buf[i] = char(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      buf[i] = char(c - 'A' + 'a');
  }
  return push_text(v, buf, size_t(self.len));
}

// Text of a value by the VM's string conversion.
bool convert(HSRAVODIZVM v, const SQObjectPtr &o, std::string &out)
{
  SQObjectPtr s;
  if (!v->ToString(o, s) || sq_type(s) != OT_STRING)
    return false;
  // Assigned with the length, so zero bytes inside the text are kept. On failure out keeps its
  // previous content, and the caller raises the error.
  out.assign(_stringval(s), size_t(_string(s)->_len));
  return true;
}

// The value a placeholder's text names: an argument by number, else a key of the first table argument
// holding it.
bool placeholder_value(HSRAVODIZVM v, const std::string &key, SQObjectPtr &out)
{
  const SQInteger n = nargs(v);
  bool digits = !key.empty();
  SQInteger index = 0;
  for (char c : key)
  {
    if (c < '0' || c > '9')
    {
      digits = false;
      break;
    }
    if (index <= n) // further digits only make it larger than any argument position
      index = index * 10 + (c - '0');
  }
  // Position 1 is the string itself, so number 0 is the argument at position 2. With n = 3, "0"
  // and "1" name arguments, while "2" would need position 4 and falls through to the tables as the
  // string key "2".
  if (digits && index + 2 <= n)
  {
    out = arg(v, index + 2);
    return true;
  }
  for (SQInteger i = 2; i <= n; i++)
    if (sq_type(arg(v, i)) == OT_TABLE && _table(arg(v, i))->GetStr(key.data(), SQInteger(key.size()), out))
      return true;
  return false;
}

SQInteger strip_impl(HSRAVODIZVM v, SQInteger idx, bool left, bool right)
{
  Text t;
  if (!string_operand(v, idx, t))
    return SQ_ERROR;
  SQInteger b = 0, e = t.len;
  if (left)
    while (b < e && is_space(uint8_t(t.s[b])))
      b++;
  if (right)
    while (e > b && is_space(uint8_t(t.s[e - 1])))
      e--;
  // Nothing was stripped, so the operand itself is pushed and no new string is made.
  if (b == 0 && e == t.len)
    return push(v, stack_get(v, idx));
  return push_text(v, t.s + b, size_t(e - b));
}

SQInteger affix_impl(HSRAVODIZVM v, SQInteger idx, bool atEnd)
{
  Text t, a;
  if (!string_operand(v, idx, t) || !string_operand(v, idx + 1, a))
    return SQ_ERROR;
  // The length test has to come first: with an affix longer than the text, t.len - a.len would be
  // negative and memcmp would read outside the string. An empty affix matches any text.
  bool match = a.len <= t.len && memcmp(atEnd ? t.s + t.len - a.len : t.s, a.s, size_t(a.len)) == 0;
  return push(v, SQObjectPtr(match));
}
} // namespace

// idx is the stack position of the string operand; further operands are read from the positions
// after it. The methods at the end of the file pass 1, the position of `this`.
SQInteger _sq_string_strip_impl(HSRAVODIZVM v, SQInteger idx) { return strip_impl(v, idx, true, true); }
SQInteger _sq_string_lstrip_impl(HSRAVODIZVM v, SQInteger idx) { return strip_impl(v, idx, true, false); }
SQInteger _sq_string_rstrip_impl(HSRAVODIZVM v, SQInteger idx) { return strip_impl(v, idx, false, true); }
SQInteger _sq_string_startswith_impl(HSRAVODIZVM v, SQInteger idx) { return affix_impl(v, idx, false); }
SQInteger _sq_string_endswith_impl(HSRAVODIZVM v, SQInteger idx) { return affix_impl(v, idx, true); }

SQInteger _sq_string_split_by_chars_impl(HSRAVODIZVM v, SQInteger idx)
{
  Text t, seps;
  if (!string_operand(v, idx, t) || !string_operand(v, idx + 1, seps))
    return SQ_ERROR;
  if (seps.len == 0)
    return sq_throwerror(v, "empty separators string");
  const bool skipEmpty = nargs(v) > idx + 1 && !sq_is_false(stack_get(v, idx + 2));
  SQObjectPtr res(SQArray::Create(v->_sharedstate, 0));
  sqvector<SQObjectPtr> &parts = _array(res)->_values;
  SQInteger cut = 0;
  for (SQInteger i = 0; i < t.len; i++)
  {
    // Each byte of seps is a separator by itself; seps is not matched as a whole, as it is in
    // string_split.
    if (!memchr(seps.s, t.s[i], size_t(seps.len)))
      continue;
    if (i > cut || !skipEmpty)
      parts.push_back(new_string(v, t.s + cut, i - cut));
    cut = i + 1;
  }
  // The rest is added only when it holds bytes, whatever skipEmpty says. With separator ",",
  // "a,,b," gives "a", "", "b", or "a", "b" when empty parts are skipped; the final comma adds no
  // part in either case.
  if (t.len > cut)
    parts.push_back(new_string(v, t.s + cut, t.len - cut));
  return push(v, std::move(res));
}

SQInteger _sq_string_escape_impl(HSRAVODIZVM v, SQInteger idx)
{
  Text t;
  if (!string_operand(v, idx, t))
    return SQ_ERROR;
  if (t.len == 0)
    return push(v, stack_get(v, idx));
  static const char named[] = "abtnvfr"; // bytes 7 to 13
  static const char hex[] = "0123456789abcdef";
  // The longest escape, a backslash, x and two hex digits, takes four bytes for one input byte, so
  // the writes through out need no bounds check.
  char *buf = v->_sharedstate->GetScratchPad(t.len * 4 + 1);
  char *out = buf;
  bool escaped = false;
  for (SQInteger i = 0; i < t.len; i++)
  {
    // The unsigned type keeps c >> 4 within 0 to 15 as an index into hex. Byte 10 becomes \n
    // through named[3], and byte 27 becomes \x1b.
    const uint8_t c = uint8_t(t.s[i]);
    if (c == 0 || (c >= 7 && c <= 13))
    {
      *out++ = '\\';
      *out++ = c == 0 ? '0' : named[c - 7];
      escaped = true;
    }
    else if (c == '"' || c == '\'' || c == '\\')
    {
      *out++ = '\\';
      *out++ = char(c);
      escaped = true;
    }
    else if (c >= 32 && c <= 126)
      *out++ = char(c);
    else
    {
      *out++ = '\\';
      *out++ = 'x';
      *out++ = hex[c >> 4];
      *out++ = hex[c & 15];
      escaped = true;
    }
  }
  if (!escaped)
    return push(v, stack_get(v, idx));
  return push_text(v, buf, size_t(out - buf));
}

namespace sqbase
{
SQInteger string_hash(HSRAVODIZVM v)
{
  const SQInteger h = SQInteger(_string(arg(v, 1))->Hash());
  // The complement maps every negative hash to a non-negative number, -1 to 0 for example.
  // Negation would overflow for the smallest integer.
  return push(v, SQObjectPtr(h < 0 ? ~h : h));
}

SQInteger string_slice(HSRAVODIZVM v)
{
  const Text self = text_of(arg(v, 1));
  SQInteger start, end;
  slice_params(v, self.len, start, end);
  // Negative positions count from the end, then both are clamped into 0 .. len, so no range raises
  // an error. For "hello", start -3 and end 99 become 2 and 5 and give "llo".
  for (SQInteger *p : {&start, &end})
  {
    if (*p < 0)
      *p += self.len;
    *p = *p < 0 ? 0 : (*p > self.len ? self.len : *p);
  }
  if (self.len != 0 && start < end)
    return push_text(v, self.s + start, size_t(end - start));
  return push_text(v, "", 0);
}

SQInteger string_indexof(HSRAVODIZVM v) { return index_search(v, true); }
SQInteger string_contains(HSRAVODIZVM v) { return index_search(v, false); }

SQInteger string_hasindex(HSRAVODIZVM v)
{
  // Negative indexes are not counted from the end; they answer false, as do NaN and infinities,
  // which as_integer turns into -2^63.
  const SQInteger i = as_integer(arg(v, 2));
  return push(v, SQObjectPtr(i >= 0 && i < _string(arg(v, 1))->_len));
}

SQInteger string_tolower(HSRAVODIZVM v) { return change_case(v, false); }
SQInteger string_toupper(HSRAVODIZVM v) { return change_case(v, true); }

SQInteger string_subst(HSRAVODIZVM v)
{
  const Text self = text_of(arg(v, 1));
  // The shortest placeholder, one key byte between braces, takes three bytes. The loop condition
  // below relies on the same minimum.
  if (self.len < 3)
    return push(v, arg(v, 1));
  std::string s(self.s, size_t(self.len));
  std::string key, value;
  size_t p = 0;
  while (p + 2 < s.size())
  {
    if (s[p] != '{')
    {
      p++;
      continue;
    }
    // Finds the brace that closes the one at p, with nested pairs skipped by depth, so a key may
    // itself contain balanced braces.
    size_t q = p + 1;
    for (int depth = 0; q < s.size(); q++)
    {
      if (s[q] == '{')
        depth++;
      else if (s[q] == '}')
      {
        if (depth == 0)
          break;
        depth--;
      }
    }
    SQObjectPtr val;
    // An unclosed, empty or unknown placeholder stays in the text, and the scan advances one byte
    // only, so one nested inside it is still found. In "{{0}}" with argument "x", the key "{0}" is
    // unknown, then the inner "{0}" is replaced, giving "{x}".
    if (q >= s.size() || q == p + 1 || !placeholder_value(v, key.assign(s, p + 1, q - p - 1), val))
    {
      p++;
      continue;
    }
    if (!convert(v, val, value))
      return sq_throwerror(v, "subst: Failed to convert value to string");
    s.replace(p, q - p + 1, value);
    // Continues after the inserted text, so braces in a value are not expanded. Otherwise a value
    // such as "{0}" given as argument 0 would be replaced by itself forever.
    p += value.size();
  }
  return push_text(v, s.data(), s.size());
}

SQInteger string_replace(HSRAVODIZVM v)
{
  const Text self = text_of(arg(v, 1)), from = text_of(arg(v, 2)), to = text_of(arg(v, 3));
  if (from.len == 0)
    return push(v, arg(v, 1));
  std::string out;
  out.reserve(size_t(self.len));
  SQInteger p = 0;
  // When from is longer than the text the bound is negative and the text is copied unchanged.
  // Matches are taken left to right without overlap, and inserted text is not searched again:
  // "aaa" with "aa" replaced by "b" gives "ba".
  while (p <= self.len - from.len)
  {
    const SQInteger at = find_bytes(self, p, from);
    if (at < 0)
      break;
    out.append(self.s + p, size_t(at - p)).append(to.s, size_t(to.len));
    p = at + from.len;
  }
  out.append(self.s + p, size_t(self.len - p));
  return push_text(v, out.data(), out.size());
}

SQInteger string_join(HSRAVODIZVM v)
{
  if (nargs(v) > 3)
    return sq_throwerror(v, "Too many arguments");
  // Held as values, not as references into the stack, because the filter and the string
  // conversions below can run script code.
  const SQObjectPtr sep = arg(v, 1), arr = arg(v, 2);
  const SQObjectPtr filter = nargs(v) >= 3 ? arg(v, 3) : SQObjectPtr(false);
  // The filter has three forms: false or absent keeps every item, true drops nulls and empty
  // strings, and a value that is not a bool is called with the separator as `this` and the item as
  // its argument.
  const bool dropEmpty = sq_type(filter) == OT_BOOL && _integer(filter);
  const bool callFilter = sq_type(filter) != OT_BOOL;
  std::string out, item;
  bool first = true;
  // The size is read again at each step, since a filter call may change the array.
  for (SQInteger i = 0; i < _array(arr)->Size(); i++)
  {
    const SQObjectPtr e = resolved(_array(arr)->_values[uint32_t(i)]);
    if (dropEmpty && (sq_type(e) == OT_NULL || (sq_type(e) == OT_STRING && _string(e)->_len == 0)))
      continue;
    if (callFilter)
    {
      const SQObjectPtr callArgs[2] = {sep, e};
      SQObjectPtr keep;
      if (!call_with(v, filter, callArgs, 2, keep, true))
        return SQ_ERROR;
      if (sq_is_false(keep))
        continue;
    }
    if (!convert(v, e, item))
      return sq_throwerror(v, "Failed to convert array item to string");
    // Depends on the items written, not on i: with the first item dropped, testing i would put a
    // separator at the front. "", "a", "b" joined by "-" with filter true gives "a-b".
    if (!first)
      out.append(_stringval(sep), size_t(_string(sep)->_len));
    out += item;
    first = false;
  }
  return push_text(v, out.data(), out.size());
}

SQInteger string_concat(HSRAVODIZVM v)
{
  const Text sep = text_of(arg(v, 1));
  std::string out, item;
  for (SQInteger i = 2; i <= nargs(v); i++)
  {
    if (!convert(v, arg(v, i), item))
      return sq_throwerror(v, "Failed to convert array item to string");
    // No item is dropped here, so empty ones still get their separators: "a", "", "b" with "-"
    // give "a--b".
    if (i > 2)
      out.append(sep.s, size_t(sep.len));
    out += item;
  }
  return push_text(v, out.data(), out.size());
}

SQInteger string_split(HSRAVODIZVM v)
{
  const Text self = text_of(arg(v, 1));
  SQObjectPtr res(SQArray::Create(v->_sharedstate, 0));
  sqvector<SQObjectPtr> &parts = _array(res)->_values;
  // Without a separator, runs of whitespace divide the text and no empty parts arise: " a  b "
  // gives "a", "b", and an empty string gives an empty array.
  if (nargs(v) < 2)
  {
    for (SQInteger i = 0; i < self.len;)
    {
      while (i < self.len && is_space(uint8_t(self.s[i])))
        i++;
      const SQInteger b = i;
      while (i < self.len && !is_space(uint8_t(self.s[i])))
        i++;
      if (i > b)
        parts.push_back(new_string(v, self.s + b, i - b));
    }
    return push(v, std::move(res));
  }
  const Text sep = text_of(arg(v, 2));
  if (sep.len == 0)
    return sq_throwerror(v, "empty separator");
  SQInteger cut = 0;
  for (SQInteger at; (at = find_bytes(self, cut, sep)) >= 0; cut = at + sep.len)
    parts.push_back(new_string(v, self.s + cut, at - cut));
  // The rest is added even when empty, so there is one part more than there are separators:
  // "a,,b," split by "," gives "a", "", "b", "", and an empty string gives one empty part.
  parts.push_back(new_string(v, self.s + cut, self.len - cut));
  return push(v, std::move(res));
}

SQInteger string_strip(HSRAVODIZVM v) { return _sq_string_strip_impl(v, 1); }
SQInteger string_lstrip(HSRAVODIZVM v) { return _sq_string_lstrip_impl(v, 1); }
SQInteger string_rstrip(HSRAVODIZVM v) { return _sq_string_rstrip_impl(v, 1); }
SQInteger string_split_by_chars(HSRAVODIZVM v) { return _sq_string_split_by_chars_impl(v, 1); }
SQInteger string_escape(HSRAVODIZVM v) { return _sq_string_escape_impl(v, 1); }
SQInteger string_startswith(HSRAVODIZVM v) { return _sq_string_startswith_impl(v, 1); }
SQInteger string_endswith(HSRAVODIZVM v) { return _sq_string_endswith_impl(v, 1); }
} // namespace sqbase
