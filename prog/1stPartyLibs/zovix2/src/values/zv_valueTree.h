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
    void addRefs(int n) const { __gnu_cxx::__atomic_add_dispatch(&refs, n); }
    // True when this was the last holder's reference.
    bool dropRef() const
    {
      return __atomic_load_n(&refs, __ATOMIC_ACQUIRE) == 1 || __gnu_cxx::__exchange_and_add_dispatch(&refs, -1) == 1;
    }
    bool alone() const { return __atomic_load_n(&refs, __ATOMIC_ACQUIRE) == 1; }

  private:
    mutable _Atomic_word refs = 1;
  };

  // A text of up to MAX_SIZE - 24 bytes stands right behind its payload, in the same pool block, and the vector
  // that t() returns (a block of the C heap) is made the first time someone asks for it. A longer text is held
  // in such a vector from the start, itself behind the payload.
  class Text final : public Shared
  {
  public:
    static Text *make(const char *data, size_t length);
    static void operator delete(Text *p, std::destroying_delete_t);
    ~Text() override;

    bool isString() const override { return true; }
    bool isNull() const override { return false; }
    int64_t i() const override { return zv_value::text_int(data(), size()); }
    float f() const override { return zv_value::text_float(data(), size()); }
    zv::string s() const override { return zv::string(data(), size()); }
    const ZvParserVal::Bytes &t() const override
    {
      if (const Bytes *v = view.load(std::memory_order_acquire))
        return *v;
      return makeView();
    }
    const char *data() const { return inlineLength != LONG ? area() : view.load(std::memory_order_relaxed)->data(); }
    size_t size() const { return inlineLength != LONG ? inlineLength : view.load(std::memory_order_relaxed)->size(); }
    // Only while no other holder shares the payload.
    void overwrite(const char *data, size_t length);

  private:
    using Bytes = ZvParserVal::Bytes;
    static constexpr uint16_t LONG = 0xffff; // inlineLength of a text held in the view

    explicit Text(uint16_t capacity) : capacity(capacity) {}
    char *area() const { return reinterpret_cast<char *>(const_cast<Text *>(this) + 1); }
    // Holders on other threads may ask at once: the first view stored is the one all of them get.
    const Bytes &makeView() const;
    static Bytes *newBytes(const char *data, size_t length);

    uint16_t inlineLength = LONG;
    uint16_t capacity; // bytes behind the payload
    mutable std::atomic<Bytes *> view{nullptr};
  };

  class Dict final : public Shared
  {
  public:
    ~Dict() override;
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
    ~Array() override;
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
  // The holder's payload, the holder left empty (the caller lets go of the reference).
  static Value *take(ZvParserVal &v)
  {
    Value *p = v.val;
    v.val = nullptr;
    return p;
  }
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
  // Readers mostly fill empty holders: those skip the out-of-line release of what the holder held.
  static void adopt(ZvParserVal &out, Shared *p)
  {
    if (!out.val)
      out.val = tag(p);
    else
      out.replace(tag(p));
  }
  // out takes the integer, as out.assign(v) does; an empty holder (the readers' usual one) without the call.
  static void assignInt(ZvParserVal &out, int64_t v)
  {
    if (!out.val)
      out.val = new ZvParserVal::ValueI(v);
    else
      out.assign(v);
  }
  // The empty holder out shares the payload of shared (a holder that adopt filled) without a count on it: the
  // caller keeps the count and settles it with addRefs (the text share table).
  static void shareUncounted(ZvParserVal &out, const ZvParserVal &shared) { out.val = shared.val; }
  // n more (or fewer) references on the payload of v, a holder that adopt filled.
  static void addRefs(const ZvParserVal &v, int n) { ZvValueTree::shared(v.val)->addRefs(n); }
};
