// bencode decoder. Every read is bounded by the byte count given, so the input need not be terminated.
#include <ioSys/tmv_bencode.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Containers nested deeper than this end where the too-deep value starts, so that hostile input
// cannot exhaust the stack.
constexpr int MAX_DEPTH = 256;
constexpr long long STR_HDR = 8;

struct Cursor
{
  const char *p;
  long long left;

  void skip(long long n)
  {
    p += n;
    left -= n;
  }
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Base-10 number read as strtoll reads it (leading white space and a sign accepted, clamped to the
// 64-bit range), but never past the bytes left. Without digits it reads 0 and the cursor stays.
long long read_number(Cursor &c)
{
  const char *q = c.p;
  const char *end = c.p + c.left;
  while (q < end && is_space(*q))
    q++;
  bool neg = false;
  if (q < end && (*q == '+' || *q == '-'))
    neg = *q++ == '-';
  if (q == end || !is_digit(*q))
    return 0;

  const unsigned long long limit = neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
  unsigned long long acc = 0;
  bool overflow = false;
  for (; q < end && is_digit(*q); q++)
  {
    unsigned d = unsigned(*q - '0');
    if (overflow || acc > (limit - d) / 10)
      overflow = true;
    else
      acc = acc * 10 + d;
  }
  c.skip(q - c.p);
  if (overflow)
    return neg ? LLONG_MIN : LLONG_MAX;
  return neg ? (long long)(0 - acc) : (long long)acc;
}

// A length, ':' and that many bytes, copied into a block that keeps the length in front of the bytes.
// On failure the cursor stays right after the number.
char *_be_decode_str(Cursor &c)
{
  long long n = read_number(c);
  if (n < 0 || n >= c.left || *c.p != ':')
    return nullptr;
  char *block = static_cast<char *>(malloc(size_t(n + STR_HDR + 1)));
  if (!block)
    return nullptr;
  memcpy(block, &n, sizeof(n));
  memcpy(block + STR_HDR, c.p + 1, size_t(n));
  block[STR_HDR + n] = '\0';
  c.skip(n + 1);
  return block + STR_HDR;
}

inline void free_str(char *s)
{
  if (s)
    free(s - STR_HDR);
}

be_node *new_node(int type)
{
  be_node *n = static_cast<be_node *>(calloc(1, sizeof(be_node)));
  if (n)
    n->type = type;
  return n;
}

// Grows `arr` (with `count` used slots) so that it holds count + 2 slots: the new item and the terminator.
template <typename T>
bool grow(T *&arr, long long count, long long &cap)
{
  if (count + 2 <= cap)
    return true;
  long long next = cap * 2;
  T *a = static_cast<T *>(realloc(arr, size_t(next) * sizeof(T)));
  if (!a)
    return false;
  arr = a;
  cap = next;
  return true;
}

be_node *_be_decode(Cursor &c, int depth);

be_node *decode_list(Cursor &c, int depth)
{
  long long count = 0, cap = 4;
  be_node **arr = static_cast<be_node **>(malloc(size_t(cap) * sizeof(be_node *)));
  be_node *node = arr ? new_node(BE_LIST) : nullptr;
  if (!node)
  {
    free(arr);
    return nullptr;
  }
  while (c.left > 0 && *c.p != 'e')
  {
    be_node *item = _be_decode(c, depth + 1);
    if (!item)
      break;
    if (!grow(arr, count, cap))
    {
      be_free(item);
      break;
    }
    arr[count++] = item;
  }
  if (c.left > 0)
    c.skip(1);
  arr[count] = nullptr;
  node->val.l = arr;
  return node;
}

be_node *decode_dict(Cursor &c, int depth)
{
  long long count = 0, cap = 4;
  be_dict *arr = static_cast<be_dict *>(malloc(size_t(cap) * sizeof(be_dict)));
  be_node *node = arr ? new_node(BE_DICT) : nullptr;
  if (!node)
  {
    free(arr);
    return nullptr;
  }
  while (c.left > 0 && *c.p != 'e')
  {
    char *key = _be_decode_str(c);
    if (!key)
      break;
    be_node *val = _be_decode(c, depth + 1);
    if (!val || !grow(arr, count, cap))
    {
      free_str(key);
      be_free(val);
      break;
    }
    arr[count++] = {key, val};
  }
  if (c.left > 0)
    c.skip(1);
  arr[count] = {nullptr, nullptr};
  node->val.d = arr;
  return node;
}

be_node *_be_decode(Cursor &c, int depth)
{
  if (c.left <= 0 || depth > MAX_DEPTH)
    return nullptr;
  char first = *c.p;
  if (is_digit(first))
  {
    // A bad length still gives a string node, with a null text.
    be_node *node = new_node(BE_STR);
    if (node)
      node->val.s = _be_decode_str(c);
    return node;
  }
  switch (first)
  {
    case 'i':
    {
      c.skip(1);
      long long v = read_number(c);
      if (c.left <= 0 || *c.p != 'e')
        return nullptr;
      c.skip(1);
      be_node *node = new_node(BE_INT);
      if (node)
        node->val.i = v;
      return node;
    }
    case 'l': c.skip(1); return decode_list(c, depth);
    case 'd': c.skip(1); return decode_dict(c, depth);
    default: return nullptr;
  }
}
} // namespace

be_node *be_decoden(const char *data, long long len)
{
  if (!data || len <= 0)
    return nullptr;
  Cursor c{data, len};
  return _be_decode(c, 0);
}

be_node *be_decode(const char *data) { return data ? be_decoden(data, (long long)strlen(data)) : nullptr; }

long long be_str_len(const be_node *node)
{
  if (!node || node->type != BE_STR || !node->val.s)
    return 0;
  long long n;
  memcpy(&n, node->val.s - STR_HDR, sizeof(n));
  return n;
}

void be_free(be_node *node)
{
  if (!node)
    return;
  switch (node->type)
  {
    case BE_STR: free_str(node->val.s); break;
    case BE_LIST:
      for (be_node **it = node->val.l; *it; it++)
        be_free(*it);
      free(node->val.l);
      break;
    case BE_DICT:
      for (be_dict *it = node->val.d; it->val; it++)
      {
        free_str(it->key);
        be_free(it->val);
      }
      free(node->val.d);
      break;
    default: break;
  }
  free(node);
}
