// The container and string types of the SDK. Every SDK header includes this one and names these
// types through the zv namespace, so the whole SDK changes its containers in one place.
#pragma once
#include <deque>
#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <stdint.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv
{
using string = std::string;
using string16 = std::u16string; // UCS-2 code units
using string_view = std::string_view;

template <typename T>
using vector = std::vector<T>;
template <typename T>
using list = std::list<T>;
template <typename T>
using deque = std::deque<T>;
template <typename K, typename Less = std::less<K>>
using set = std::set<K, Less>;
template <typename K, typename V, typename Less = std::less<K>>
using map = std::map<K, V, Less>;
template <typename T>
using shared_ptr = std::shared_ptr<T>;
template <typename T>
using unique_ptr = std::unique_ptr<T>;
template <typename Sig>
using function = std::function<Sig>;
template <typename A, typename B>
using pair = std::pair<A, B>;

// Sorted-vector map: (key, value) pairs kept in key order, keys unique; lookups are binary searches,
// inserts and removals shift the tail. Iterators and references are invalidated by every insert and removal.
template <typename K, typename V, typename Less = std::less<K>>
class vector_map
{
public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using storage_type = std::vector<value_type>;
  using iterator = typename storage_type::iterator;
  using const_iterator = typename storage_type::const_iterator;
  using size_type = size_t;

  iterator begin() { return items.begin(); }
  iterator end() { return items.end(); }
  const_iterator begin() const { return items.begin(); }
  const_iterator end() const { return items.end(); }
  size_type size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  void clear() { items.clear(); }
  void reserve(size_type n) { items.reserve(n); }
  value_type &back() { return items.back(); }
  const value_type &back() const { return items.back(); }

  template <typename Key>
  iterator lower_bound(const Key &k)
  {
    return std::lower_bound(items.begin(), items.end(), k, KeyLess{});
  }
  template <typename Key>
  const_iterator lower_bound(const Key &k) const
  {
    return std::lower_bound(items.begin(), items.end(), k, KeyLess{});
  }
  template <typename Key>
  iterator find(const Key &k)
  {
    iterator it = lower_bound(k);
    return it != items.end() && !Less{}(k, it->first) ? it : items.end();
  }
  template <typename Key>
  const_iterator find(const Key &k) const
  {
    const_iterator it = lower_bound(k);
    return it != items.end() && !Less{}(k, it->first) ? it : items.end();
  }
  template <typename Key>
  size_type count(const Key &k) const
  {
    return find(k) != end() ? 1 : 0;
  }

  // The member of the key, inserted with a default value at its sorted place when absent.
  template <typename Key>
  V &operator[](const Key &k)
  {
    iterator it = lower_bound(k);
    if (it == items.end() || Less{}(k, it->first))
      it = items.emplace(it, K(k), V());
    return it->second;
  }
  // Inserts or, when the key is present, replaces the value.
  iterator insert_or_assign(K &&k, V &&v)
  {
    if (items.empty() || Less{}(items.back().first, k)) // keys that arrive in order are appended
    {
      items.emplace_back(std::move(k), std::move(v));
      return items.end() - 1;
    }
    iterator it = lower_bound(k);
    if (it != items.end() && !Less{}(k, it->first))
      it->second = std::move(v);
    else
      it = items.emplace(it, std::move(k), std::move(v));
    return it;
  }
  // Appends the member made in place from args (as a pair is made); its key must sort after every present key.
  template <typename... A>
  value_type &emplace_last(A &&...args)
  {
    return items.emplace_back(std::forward<A>(args)...);
  }
  iterator erase(const_iterator it) { return items.erase(it); }
  template <typename Key>
  size_type erase(const Key &k)
  {
    iterator it = find(k);
    if (it == items.end())
      return 0;
    items.erase(it);
    return 1;
  }

private:
  struct KeyLess
  {
    template <typename Key>
    bool operator()(const value_type &a, const Key &b) const
    {
      return Less{}(a.first, b);
    }
  };
  storage_type items;
};

using bytes = vector<char>; // file contents, bodies, digests
using string_vector = vector<string>;
using string_list = list<string>;
using string_set = set<string>;
using string_map = map<string, string>;
} // namespace zv
