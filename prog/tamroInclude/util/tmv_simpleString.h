// SimpleString: the owner of one strmem copy of a text (null for none).
#pragma once
#include <generic/tmv_containerAlloc.h>
#include <string.h>

class SimpleString
{
public:
  SimpleString() = default;
  SimpleString(const char *s) { setStr(s); }
  SimpleString(const SimpleString &o) { setStr(o.mStr); }
  SimpleString(SimpleString &&o) noexcept : mStr(o.mStr) { o.mStr = nullptr; }
  ~SimpleString();
  SimpleString &operator=(const char *s)
  {
    setStr(s);
    return *this;
  }
  SimpleString &operator=(const SimpleString &o)
  {
    if (this != &o)
      setStr(o.mStr);
    return *this;
  }
  SimpleString &operator=(SimpleString &&o) noexcept
  {
    if (this != &o)
      std::swap(mStr, o.mStr);
    return *this;
  }

  // Frees the former copy and keeps a new one, or none for a null or empty text.
  void setStr(const char *s);
  const char *str() const { return mStr ? mStr : ""; }
  const char *c_str() const { return str(); }
  int length() const { return mStr ? int(strlen(mStr)) : 0; }
  bool empty() const { return !mStr || !*mStr; }
  bool operator==(const char *s) const { return strcmp(str(), s ? s : "") == 0; }
  bool operator==(const SimpleString &s) const { return strcmp(str(), s.str()) == 0; }

private:
  char *mStr = nullptr;
};

namespace tmv
{
template <>
struct is_trivially_relocatable<SimpleString> : std::true_type
{};
} // namespace tmv
