// The payloads the readers build: a string, dictionary or array whose storage lives inside the payload, and
// the payload itself is shared by the copies of its holder (a count in the payload). They answer every query
// as ValueS, ValueD and ValueA do; a holder marks such a payload by the low bit of its pointer. A decoded
// document is millions of these, and one block with one count per value is what makes and frees it cheaply.
//
// Sharing the payload is the sharing the public kinds have through their storage: copies see in-place
// changes of a dictionary or array; a shared string is never written in place (the holder takes a new one).
#pragma once
#include <zovix2/zv_parserVal.h>
#include <ext/atomicity.h>
#include <atomic>
#include <new>
#include <stdint.h>
#include <utility>

namespace zv_value
{
int64_t text_int(const char *p, size_t n);
float text_float(const char *p, size_t n);
} // namespace zv_value

class ZvValueTree
{
public:
  using Value = ZvParserVal::Value;

  class Shared : public Value
  {
  public:
    void addRef() const { __gnu_cxx::__atomic_add_dispatch(&refs, 1); }
    // True when this was the last holder's reference.
    bool dropRef() const
    {
      return __atomic_load_n(&refs, __ATOMIC_ACQUIRE) == 1 || __gnu_cxx::__exchange_and_add_dispatch(&refs, -1) == 1;
    }
    bool alone() const { return __atomic_load_n(&refs, __ATOMIC_ACQUIRE) == 1; }

  private:
    mutable _Atomic_word refs = 1;
  };

  // A short text's bytes stand in the payload itself; its public view (t()'s vector, a block of the C heap)
  // is made the first time someone asks for it. A longer text is held in that vector from the start.
  class Text final : public Shared
  {
  public:
    static constexpr size_t INLINE_MAX = 24;

    Text(const char *data, size_t length);
    ~Text() override
    {
      if (viewState.load(std::memory_order_relaxed) == VIEW_READY)
        view()->~Bytes();
    }
    bool isString() const override { return true; }
    bool isNull() const override { return false; }
    int64_t i() const override { return zv_value::text_int(data(), size()); }
    float f() const override { return zv_value::text_float(data(), size()); }
    zv::string s() const override { return zv::string(data(), size()); }
    const ZvParserVal::Bytes &t() const override
    {
      if (viewState.load(std::memory_order_acquire) != VIEW_READY)
        makeView();
      return *view();
    }
    const char *data() const { return inlineLength != LONG ? inlineBytes : view()->data(); }
    size_t size() const { return inlineLength != LONG ? inlineLength : view()->size(); }
    // Only while no other holder shares the payload.
    void overwrite(const char *data, size_t length);

  private:
    using Bytes = ZvParserVal::Bytes;
    enum : uint8_t
    {
      VIEW_NONE,
      VIEW_BUILDING,
      VIEW_READY
    };
    static constexpr uint8_t LONG = 0xff; // inlineLength of a text held in the view

    Bytes *view() const { return std::launder(reinterpret_cast<Bytes *>(viewStorage)); }
    void makeView() const;

    // Holders on other threads may ask for the view at once: one makes it, the others wait for it.
    mutable std::atomic<uint8_t> viewState{VIEW_NONE};
    uint8_t inlineLength = LONG;
    alignas(Bytes) mutable unsigned char viewStorage[sizeof(Bytes)];
    char inlineBytes[INLINE_MAX];
  };

  class Dict final : public Shared
  {
  public:
    bool isDict() const override { return true; }
    bool isNull() const override { return false; }
    const ZvParserVal::Dict &d() const override { return members; }
    bool in(const zv::string &key) const override { return members.find(key) != members.end(); }
    const ZvParserVal &at(const zv::string &key) const override;
    void unset(const zv::string &key) override { members.erase(key); }
    ZvParserVal &at(const zv::string &key) override { return members[key]; }

    ZvParserVal::Dict members;
  };

  class Array final : public Shared
  {
  public:
    template <typename It>
    Array(It first, It last) : elements(first, last)
    {}
    bool isArray() const override { return true; }
    bool isNull() const override { return false; }
    const ZvParserVal::Array &a() const override { return elements; }

  private:
    ZvParserVal::Array elements;
  };

  static constexpr uintptr_t SHARED_BIT = 1;

  static bool isShared(const Value *p) { return (uintptr_t)p & SHARED_BIT; }
  static Value *untag(Value *p) { return reinterpret_cast<Value *>((uintptr_t)p & ~SHARED_BIT); }
  static Shared *shared(Value *p) { return static_cast<Shared *>(untag(p)); }
  static Value *tag(Shared *p) { return reinterpret_cast<Value *>((uintptr_t)static_cast<Value *>(p) | SHARED_BIT); }

  static bool empty(const ZvParserVal &v) { return !v.val; }
  // The text a reader's holder shares (one made by adopt from a Text).
  static const Text *textOf(const ZvParserVal &v) { return static_cast<const Text *>(shared(v.val)); }
  // The bytes of a string holder, as t() has them, without making a short text's public view.
  static std::pair<const char *, size_t> bytes(const ZvParserVal &v)
  {
    if (v.val && isShared(v.val) && untag(v.val)->isString()) // the one shared kind that is a string
    {
      const Text *text = static_cast<const Text *>(untag(v.val));
      return {text->data(), text->size()};
    }
    const ZvParserVal::Bytes &b = v.t();
    return {b.data(), b.size()};
  }
  // The holder takes p (made by the reader, one reference) in place of what it held.
  static void adopt(ZvParserVal &out, Shared *p) { out.replace(tag(p)); }
};
