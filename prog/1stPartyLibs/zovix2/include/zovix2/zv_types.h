// The container and string types of the SDK. Every SDK header includes this one and names these
// types through the zv namespace, so the whole SDK changes its containers in one place.
#pragma once
#include <deque>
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

using bytes = vector<char>; // file contents, bodies, digests
using string_vector = vector<string>;
using string_list = list<string>;
using string_set = set<string>;
using string_map = map<string, string>;
} // namespace zv
