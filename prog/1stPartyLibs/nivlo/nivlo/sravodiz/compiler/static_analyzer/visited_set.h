// The expressions one top-level question about a value has already followed (maybeEval, nullability,
// emptiness, condition speculation), so that names assigned to each other end the walk. A few entries
// inline, a hashed set beyond.
#pragma once
#include <stdint.h>
#include <unordered_set>

namespace SQCompilation
{
class VisitedSet
{
public:
  VisitedSet() = default;
  VisitedSet(const VisitedSet &) = delete;
  VisitedSet &operator=(const VisitedSet &) = delete;

  // True when p was not in the set (it is now).
  bool insert(const void *p)
  {
    if (contains(p))
      return false;
    if (_inline < INLINE)
      _first[_inline++] = p;
    else
      _more.insert(p);
    return true;
  }
  bool contains(const void *p) const
  {
    for (uint32_t i = 0; i < _inline; ++i)
      if (_first[i] == p)
        return true;
    return !_more.empty() && _more.count(p) != 0;
  }

private:
  static constexpr uint32_t INLINE = 16;
  const void *_first[INLINE];
  uint32_t _inline = 0;
  std::unordered_set<const void *> _more;
};
} // namespace SQCompilation
