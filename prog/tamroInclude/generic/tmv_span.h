// tmv::Span: a non-owning view of a count of elements at a data pointer.
#pragma once
#include <stddef.h>
#include <span>

namespace tmv
{
template <typename T>
using Span = std::span<T>;

template <typename T>
constexpr Span<T> make_span(T *p, size_t n)
{
  return Span<T>(p, n);
}
template <typename T>
constexpr Span<const T> make_span_const(const T *p, size_t n)
{
  return Span<const T>(p, n);
}
// Any contiguous container with data() and size() (tmv::Vector, arrays, strings).
template <typename C>
constexpr auto make_span(C &c) -> Span<std::remove_pointer_t<decltype(c.data())>>
{
  return {c.data(), size_t(c.size())};
}
template <typename C>
constexpr auto make_span_const(const C &c) -> Span<const std::remove_pointer_t<decltype(c.data())>>
{
  return {c.data(), size_t(c.size())};
}
} // namespace tmv
