#include "zv_largeBytes.h"
#include "zv_valuePool.h"
#include "zv_valueTree.h"
#include <zovix2/zv_parserVal.h>
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <util/tmv_cLocale.h>
#include <charconv>

using Value = ZvParserVal::Value;
using Tree = ZvValueTree;

const Value ZvParserVal::null;

namespace
{
// Payloads are deleted through here so that destroying a deep tree never recurses more than MAX_DEPTH
// levels: payloads met deeper are parked and deleted by the outermost call, one after another.
// The parking list is a plain pointer so that holders destroyed after the thread's own objects still work.
struct Reaper
{
  int depth;
  zv::vector<Value *> *parked;
};
thread_local Reaper reaper = {0, nullptr};

// Out of line: the common case below stays a few instructions (a tree's release passes there once a value).
__attribute__((noinline)) void park_payload(Reaper &r, Value *p)
{
  if (!r.parked)
    r.parked = new zv::vector<Value *>;
  r.parked->push_back(p);
}

__attribute__((noinline)) void delete_parked(Reaper &r)
{
  while (!r.parked->empty())
  {
    Value *next = r.parked->back();
    r.parked->pop_back();
    ++r.depth;
    delete next;
    --r.depth;
  }
  delete r.parked;
  r.parked = nullptr;
}

inline void destroy_payload(Value *p)
{
  Reaper &r = reaper;
  if (__builtin_expect(r.depth >= ZvParserVal::MAX_DEPTH, 0))
  {
    park_payload(r, p);
    return;
  }
  ++r.depth;
  delete p;
  --r.depth;
  if (__builtin_expect(r.depth == 0 && r.parked != nullptr, 0))
    delete_parked(r);
}

// What a holder letting go of p deletes: p, or a shared payload with its last holder (nullptr before that).
inline Value *payload_let_go(Value *p)
{
  if (!Tree::isShared(p))
    return p;
  Tree::Shared *s = Tree::shared(p);
  return s->dropRef() ? s : nullptr;
}

// A holder's reference to its payload goes.
inline void release_payload(Value *p)
{
  if (Value *gone = payload_let_go(p))
    destroy_payload(gone);
}

// Bytes held alone written in place; data may point into them.
void overwrite_bytes(ZvParserVal::Bytes &bytes, const char *data, size_t length)
{
  if (length && data >= bytes.data() && data < bytes.data() + bytes.size())
  {
    ZvParserVal::Bytes copy(data, data + length);
    bytes.swap(copy);
    return;
  }
  bytes.assign(data, data + length);
}

ZvParserVal::BytesPtr bytes_or_empty(const ZvParserVal::BytesPtr &v)
{
  return v ? v : zv_pool::make_shared<ZvParserVal::Bytes>();
}
ZvParserVal::DictPtr dict_or_empty(const ZvParserVal::DictPtr &v) { return v ? v : zv_pool::make_shared<ZvParserVal::Dict>(); }
ZvParserVal::ArrayPtr array_or_empty(const ZvParserVal::ArrayPtr &v)
{
  return v ? v : zv_pool::make_shared<ZvParserVal::Array>();
}
} // namespace

// Shared empty answers of the base kind.

const ZvParserVal::Bytes &Value::t() const
{
  static const Bytes empty;
  return empty;
}
const ZvParserVal::Dict &Value::d() const
{
  static const Dict empty;
  return empty;
}
const ZvParserVal::Array &Value::a() const
{
  static const Array empty;
  return empty;
}
const ZvParserVal &Value::nullHolder()
{
  static const ZvParserVal holder;
  return holder;
}
const ZvParserVal &Value::at(const zv::string &) const { return nullHolder(); }
ZvParserVal &Value::at(const zv::string &)
{
  static ZvParserVal holder;
  return holder;
}

// Scalars.

zv::string ZvParserVal::ValueI::s() const
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", (long long)value);
  return buf;
}
bool ZvParserVal::ValueI::set(const Value *other)
{
  // A bool answers isInt too, but an integer payload never takes one over.
  if (!other || !other->isInt() || other->isBool())
    return false;
  value = other->i();
  return true;
}

int64_t ZvParserVal::ValueF::i() const
{
  if (isnan(value))
    return 0;
  if (value >= 9223372036854775808.f)
    return INT64_MAX;
  if (value < -9223372036854775808.f)
    return INT64_MIN;
  return (int64_t)value;
}
zv::string ZvParserVal::ValueF::s() const
{
  // "%g" in the "C" locale: a dot whatever locale the process has.
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), (double)value, std::chars_format::general, 6);
  return zv::string(buf, r.ptr);
}
bool ZvParserVal::ValueF::set(const Value *other)
{
  if (!other || !other->isFloat())
    return false;
  value = other->f();
  return true;
}

bool ZvParserVal::ValueB::set(const Value *other)
{
  if (!other || !other->isBool())
    return false;
  value = other->b();
  return true;
}

// Strings.

int64_t zv_value::text_int(const char *p, size_t length)
{
  const char *end = p + length;
  while (p < end && *p && isspace((unsigned char)*p))
    ++p;
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+'))
    neg = *p++ == '-';
  uint64_t limit = neg ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  uint64_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
  {
    unsigned digit = *p - '0';
    n = n > (limit - digit) / 10 ? limit : n * 10 + digit;
  }
  return neg ? (int64_t)(0 - n) : (int64_t)n;
}
float zv_value::text_float(const char *p, size_t n)
{
  if (!n)
    return 0.f;
  zv::string text(p, n); // c_str() ends at the first NUL byte as strtod expects
  return (float)tmv_strtod_c(text.c_str(), nullptr);
}
int64_t ZvParserVal::ValueS::i() const { return zv_value::text_int(value->data(), value->size()); }
float ZvParserVal::ValueS::f() const { return zv_value::text_float(value->data(), value->size()); }
bool ZvParserVal::ValueS::set(const Value *other)
{
  if (!other || !other->isString())
    return false;
  if (other != this)
    value = static_cast<const ValueS *>(other)->value;
  return true;
}
void ZvParserVal::ValueS::set(const char *data, size_t length)
{
  // Copy on write: storage that other holders share is left to them.
  if (value.use_count() != 1)
  {
    value = zv_pool::make_shared<ZvParserVal::Bytes>(data, data + length);
    return;
  }
  overwrite_bytes(*value, data, length);
}

static_assert(sizeof(ZvValueTree::Text) == 24, "the inline bytes follow a 24-byte payload");

namespace
{
// n bytes from src to dst; up to 32 (names, folder names, keys: most texts of a document) by two overlapping
// fixed-size copies each, with no call of memcpy.
inline void copy_short(char *dst, const char *src, size_t n)
{
  const auto two = [&](auto word) {
    decltype(word) a, b;
    memcpy(&a, src, sizeof a);
    memcpy(&b, src + n - sizeof b, sizeof b);
    memcpy(dst, &a, sizeof a);
    memcpy(dst + n - sizeof b, &b, sizeof b);
  };
  struct Wide
  {
    uint64_t lo, hi;
  };
  if (n > 32)
    memcpy(dst, src, n);
  else if (n >= 16)
    two(Wide{});
  else if (n >= 8)
    two(uint64_t{});
  else if (n >= 4)
    two(uint32_t{});
  else if (n)
  {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}
} // namespace

ZvParserVal::Bytes *ZvValueTree::Text::newBytes(const char *data, size_t length)
{
  void *mem = zv_pool::alloc(sizeof(Bytes));
  try
  {
    return ::new (mem) Bytes(data, data + length);
  }
  catch (...)
  {
    zv_pool::release(mem, sizeof(Bytes));
    throw;
  }
}

ZvValueTree::Text *ZvValueTree::Text::make(const char *data, size_t length)
{
  if (length <= zv_pool::MAX_SIZE - sizeof(Text))
  {
    Text *text = ::new (zv_pool::alloc(sizeof(Text) + length)) Text((uint16_t)length);
    copy_short(text->area(), data, length);
    text->inlineLength = (uint16_t)length;
    return text;
  }
  void *mem = zv_pool::alloc(sizeof(Text) + sizeof(Bytes));
  Bytes *bytes = ::new (static_cast<char *>(mem) + sizeof(Text)) Bytes();
  try
  {
    // Reserved first (the capacity the range would give), so that a large buffer is advised before it is filled.
    bytes->reserve(length);
    if (length >= zv_value::LARGE_BYTES)
      zv_value::advise_huge_pages(bytes->data(), length);
    bytes->assign(data, data + length);
  }
  catch (...)
  {
    bytes->~Bytes();
    zv_pool::release(mem, sizeof(Text) + sizeof(Bytes));
    throw;
  }
  Text *text = ::new (mem) Text((uint16_t)sizeof(Bytes));
  text->view.store(bytes, std::memory_order_relaxed);
  return text;
}

void ZvValueTree::Text::operator delete(Text *p, std::destroying_delete_t)
{
  const size_t block = sizeof(Text) + p->capacity;
  p->~Text();
  zv_pool::release(p, block);
}

ZvValueTree::Text::~Text()
{
  Bytes *v = view.load(std::memory_order_relaxed);
  if (!v)
    return;
  v->~Bytes();
  if (v != reinterpret_cast<Bytes *>(area())) // a view made later has a block of its own
    zv_pool::release(v, sizeof(Bytes));
}

const ZvParserVal::Bytes &ZvValueTree::Text::makeView() const
{
  Bytes *mine = newBytes(area(), inlineLength);
  Bytes *expected = nullptr;
  if (view.compare_exchange_strong(expected, mine, std::memory_order_acq_rel, std::memory_order_acquire))
    return *mine;
  mine->~Bytes();
  zv_pool::release(mine, sizeof(Bytes));
  return *expected;
}

void ZvValueTree::Text::overwrite(const char *data, size_t length)
{
  Bytes *v = view.load(std::memory_order_relaxed);
  if (inlineLength == LONG)
  {
    overwrite_bytes(*v, data, length);
    return;
  }
  if (length > capacity)
  {
    // Too long for the room behind the payload: the view holds the bytes from now on.
    if (v)
      overwrite_bytes(*v, data, length);
    else
      view.store(newBytes(data, length), std::memory_order_relaxed);
    inlineLength = LONG;
    return;
  }
  // data may point into the inline bytes or the view: the inline bytes first, then the view from them.
  if (length)
    memmove(area(), data, length);
  inlineLength = (uint16_t)length;
  if (v)
    v->assign(area(), area() + length);
}
void ZvParserVal::ValueS::set(const BytesPtr &v)
{
  if (v != value)
    value = bytes_or_empty(v);
}

// Containers.

const ZvParserVal &ZvParserVal::ValueD::at(const zv::string &key) const
{
  Dict::const_iterator it = value->find(key);
  return it != value->end() ? it->second : nullHolder();
}
// A reader's containers let their holders' payloads go in one pass, without a call of each holder's clear; the
// holders left empty are destroyed after. The pass is release_payload of each holder, with destroy_payload's
// depth taken once for all of them: each is deleted one level below the container, as there, and the parked
// ones are deleted once the outermost call is done.
template <typename Range, typename Holder>
inline void release_holders(Range &range, Holder holder)
{
  Reaper &r = reaper;
  if (__builtin_expect(r.depth >= ZvParserVal::MAX_DEPTH, 0))
  {
    for (auto &item : range)
      if (Value *p = Tree::take(holder(item)))
        release_payload(p); // parked, as deep as this
    return;
  }
  ++r.depth;
  for (auto &item : range)
    if (Value *p = Tree::take(holder(item)))
      if (Value *gone = payload_let_go(p))
        delete gone;
  --r.depth;
  if (__builtin_expect(r.depth == 0 && r.parked != nullptr, 0))
    delete_parked(r);
}
ZvValueTree::Dict::~Dict()
{
  release_holders(members, [](std::pair<zv::string, ZvParserVal> &member) -> ZvParserVal & { return member.second; });
}
ZvValueTree::Array::~Array()
{
  release_holders(elements, [](ZvParserVal &element) -> ZvParserVal & { return element; });
}
const ZvParserVal &ZvValueTree::Dict::at(const zv::string &key) const
{
  ZvParserVal::Dict::const_iterator it = members.find(key);
  return it != members.end() ? it->second : nullHolder();
}
bool ZvParserVal::ValueD::set(const Value *other)
{
  if (!other || !other->isDict())
    return false;
  if (other != this)
    value = static_cast<const ValueD *>(other)->value;
  return true;
}
void ZvParserVal::ValueD::set(const Dict &v) { value = zv_pool::make_shared<ZvParserVal::Dict>(v); }

bool ZvParserVal::ValueA::set(const Value *other)
{
  if (!other || !other->isArray())
    return false;
  if (other != this)
    value = static_cast<const ValueA *>(other)->value;
  return true;
}
void ZvParserVal::ValueA::set(const Array &v) { value = zv_pool::make_shared<ZvParserVal::Array>(v); }

// The holder.

size_t ZvParserVal::strLen(const char *s) { return strlen(s); }

const Value &ZvParserVal::v() const { return val ? *Tree::untag(val) : null; }

void ZvParserVal::replace(Value *p)
{
  Value *old = val;
  val = p;
  if (old)
    release_payload(old);
}

ZvParserVal &ZvParserVal::operator=(ZvParserVal &&other) noexcept
{
  if (this != &other)
  {
    Value *p = other.val;
    other.val = nullptr;
    replace(p);
  }
  return *this;
}

void ZvParserVal::clear()
{
  // Every holder's destruction comes here: the release without the detour through replace.
  if (Value *old = val)
  {
    val = nullptr;
    release_payload(old);
  }
}

bool ZvParserVal::isInt() const { return v().isInt(); }
bool ZvParserVal::isFloat() const { return v().isFloat(); }
bool ZvParserVal::isBool() const { return v().isBool(); }
bool ZvParserVal::isString() const { return v().isString(); }
bool ZvParserVal::isDict() const { return v().isDict(); }
bool ZvParserVal::isObject() const { return v().isObject(); }
bool ZvParserVal::isArray() const { return v().isArray(); }
bool ZvParserVal::isList() const { return v().isList(); }
bool ZvParserVal::isNull() const { return v().isNull(); }
int64_t ZvParserVal::i() const { return v().i(); }
float ZvParserVal::f() const { return v().f(); }
bool ZvParserVal::b() const { return v().b(); }
zv::string ZvParserVal::s() const { return v().s(); }
const ZvParserVal::Bytes &ZvParserVal::t() const { return v().t(); }
const ZvParserVal::Dict &ZvParserVal::d() const { return v().d(); }
const ZvParserVal::Dict &ZvParserVal::o() const { return v().o(); }
const ZvParserVal::Array &ZvParserVal::a() const { return v().a(); }
const ZvParserVal::Array &ZvParserVal::l() const { return v().l(); }
bool ZvParserVal::in(const zv::string &key) const { return v().in(key); }
const ZvParserVal &ZvParserVal::at(const zv::string &key) const { return v().at(key); }

void ZvParserVal::unset(const zv::string &key)
{
  if (val)
    Tree::untag(val)->unset(key);
}

ZvParserVal &ZvParserVal::at(const zv::string &key)
{
  if (!val || !Tree::untag(val)->isDict())
    replace(new ValueD(zv_pool::make_shared<ZvParserVal::Dict>()));
  return Tree::untag(val)->at(key);
}

void ZvParserVal::assign(const ZvParserVal &other)
{
  if (&other == this)
    return;
  if (!other.val)
  {
    clear();
    return;
  }
  if (Tree::isShared(other.val))
  {
    // The payload itself is shared, as the storage of the other kinds is.
    if (val != other.val)
    {
      Tree::shared(other.val)->addRef();
      replace(other.val);
    }
    return;
  }
  // A shared payload is never changed in place: the holder gets a new one.
  if (val && !Tree::isShared(val) && val->set(other.val))
    return;
  // The new payload is made before the old one goes: other may live inside the old payload's tree.
  const Value &o = *other.val;
  Value *p = nullptr;
  if (o.isBool())
    p = new ValueB(o.b());
  else if (o.isInt())
    p = new ValueI(o.i());
  else if (o.isFloat())
    p = new ValueF(o.f());
  else if (o.isString())
    p = new ValueS(static_cast<const ValueS &>(o).value);
  else if (o.isDict())
    p = new ValueD(static_cast<const ValueD &>(o).value);
  else if (o.isArray())
    p = new ValueA(static_cast<const ValueA &>(o).value);
  replace(p);
}

void ZvParserVal::assign(int64_t v)
{
  if (val && !Tree::isShared(val) && val->isInt() && !val->isBool())
    val->set(v);
  else
    replace(new ValueI(v));
}

void ZvParserVal::assign(float v)
{
  if (val && !Tree::isShared(val) && val->isFloat())
    val->set(v);
  else
    replace(new ValueF(v));
}

void ZvParserVal::assign(bool v)
{
  if (val && !Tree::isShared(val) && val->isBool())
    val->set(v);
  else
    replace(new ValueB(v));
}

void ZvParserVal::assign(const zv::string &v) { assign(v.data(), v.size()); }
void ZvParserVal::assign(const Bytes &v) { assign(v.data(), v.size()); }

void ZvParserVal::assign(const char *data, size_t length)
{
  if (!data)
    length = 0;
  if (val && Tree::isShared(val))
  {
    Tree::Shared *s = Tree::shared(val);
    if (s->isString() && s->alone())
    {
      static_cast<Tree::Text *>(s)->overwrite(data, length);
      return;
    }
  }
  else if (val && val->isString())
  {
    val->set(data, length);
    return;
  }
  replace(new ValueS(zv_pool::make_shared<ZvParserVal::Bytes>(data, data + length)));
}

void ZvParserVal::assign(const BytesPtr &v)
{
  if (val && !Tree::isShared(val) && val->isString())
    val->set(v);
  else
    replace(new ValueS(bytes_or_empty(v)));
}

void ZvParserVal::assign(const Dict &v)
{
  if (val && !Tree::isShared(val) && val->isDict())
    val->set(v);
  else
    replace(new ValueD(zv_pool::make_shared<ZvParserVal::Dict>(v)));
}

void ZvParserVal::assign(const DictPtr &v)
{
  if (val && !Tree::isShared(val) && val->isDict())
    val->set(dict_or_empty(v));
  else
    replace(new ValueD(dict_or_empty(v)));
}

void ZvParserVal::assign(DictPtr &&v)
{
  if (!v || (val && !Tree::isShared(val) && val->isDict()))
    assign(static_cast<const DictPtr &>(v));
  else
    replace(new ValueD(std::move(v)));
}

void ZvParserVal::assign(const Array &v)
{
  if (val && !Tree::isShared(val) && val->isArray())
    val->set(v);
  else
    replace(new ValueA(zv_pool::make_shared<ZvParserVal::Array>(v)));
}

void ZvParserVal::assign(const ArrayPtr &v)
{
  if (val && !Tree::isShared(val) && val->isArray())
    val->set(array_or_empty(v));
  else
    replace(new ValueA(array_or_empty(v)));
}

void *Value::operator new(size_t size) { return zv_pool::alloc(size); }
void Value::operator delete(void *p, size_t size) noexcept { zv_pool::release(p, size); }

void ZvParserVal::assign(ArrayPtr &&v)
{
  if (!v || (val && !Tree::isShared(val) && val->isArray()))
    assign(static_cast<const ArrayPtr &>(v));
  else
    replace(new ValueA(std::move(v)));
}
