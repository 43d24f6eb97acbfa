// Pieces shared by the JSON and bencode readers.
#pragma once
#include "zv_valuePool.h"
#include "zv_valueTree.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_parserVal.h>
#include <tuple>

namespace zv_read
{
inline void advance(const char *&cursor, unsigned int &remaining, unsigned int n)
{
  cursor += n;
  remaining -= n;
}

// Entry into one array, list, object or dictionary: checks the opening byte and the nesting bound, and
// consumes the byte. Too deep a level is logged once, by the innermost level, and fails the whole read.
class NestLevel
{
public:
  NestLevel(int &depth, const char *&cursor, unsigned int &remaining, char opener, const char *format) : depth(depth)
  {
    ++depth;
    if (!remaining || *cursor != opener)
      return;
    if (depth > ZvParserVal::MAX_DEPTH)
    {
      if (depth == ZvParserVal::MAX_DEPTH + 1)
        ZvDebug::out(format, ZvParserVal::MAX_DEPTH);
      return;
    }
    advance(cursor, remaining, 1);
    entered = true;
  }
  ~NestLevel() { --depth; }
  NestLevel(const NestLevel &) = delete;
  NestLevel &operator=(const NestLevel &) = delete;
  bool ok() const { return entered; }

private:
  int &depth;
  bool entered = false;
};
// Byte order, unsigned, a prefix first: the order of a dictionary's keys, in line for the short keys of a read.
inline bool key_less(zv::string_view a, zv::string_view b)
{
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return (unsigned char)a[i] < (unsigned char)b[i];
  return a.size() < b.size();
}

// The elements a container pushes on a reader's stack: on leaving, whatever the container left there goes.
template <typename T>
class StackTail
{
public:
  explicit StackTail(zv::vector<T> &stack) : stack(stack), base(stack.size()) {}
  ~StackTail() { stack.resize(base); }
  StackTail(const StackTail &) = delete;
  StackTail &operator=(const StackTail &) = delete;

  size_t count() const { return stack.size() - base; }
  // An array of exactly the pushed elements, moved out of the stack.
  ZvValueTree::Array *takeArray()
  {
    return new ZvValueTree::Array(std::make_move_iterator(stack.begin() + base), std::make_move_iterator(stack.end()));
  }
  // Members in key order, the last of equal keys winning.
  ZvValueTree::Dict *takeDict()
  {
    ZvValueTree::Dict *dict = new ZvValueTree::Dict;
    dict->members.reserve(count());
    for (size_t k = base; k < stack.size(); ++k)
      dict->members.insert_or_assign(std::move(stack[k].first), std::move(stack[k].second));
    return dict;
  }

  // The same of keys that stand in the input, which ends at inputEnd: each key is made once, in its place in
  // the dictionary, from the bytes.
  ZvValueTree::Dict *takeDict(const char *inputEnd)
  {
    ZvValueTree::Dict *dict = new ZvValueTree::Dict;
    ZvParserVal::Dict &members = dict->members;
    members.reserve(count());
    for (size_t k = base; k < stack.size(); ++k)
    {
      const zv::string_view key = stack[k].first;
      if (!members.empty() && !key_less(members.back().first, key))
      {
        members.insert_or_assign(zv::string(key), std::move(stack[k].second));
        continue;
      }
      // Keys in order (the usual case) are appended. A short key is made from a fixed 15 bytes where the input
      // has them, copied without a call, and cut to its length; 15 is the longest the string holds in itself.
      constexpr size_t SHORT = 15;
      if (key.size() <= SHORT && (size_t)(inputEnd - key.data()) >= SHORT)
        members
          .emplace_last(std::piecewise_construct, std::forward_as_tuple(key.data(), SHORT),
            std::forward_as_tuple(std::move(stack[k].second)))
          .first.resize(key.size());
      else
        members.emplace_last(std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
          std::forward_as_tuple(std::move(stack[k].second)));
    }
    return dict;
  }

private:
  zv::vector<T> &stack;
  size_t base;
};
} // namespace zv_read
