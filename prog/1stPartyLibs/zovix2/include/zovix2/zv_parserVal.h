// The SDK's dynamic document value (null, integer, float, bool, byte string, dictionary, array) and the
// common base of its readers.
//
// A holder owns at most one polymorphic payload; an empty holder answers every query through the static
// base payload ZvParserVal::null. Scalars are copied; string bytes, dictionaries and arrays live in
// reference-counted storage shared by copies. String bytes are copied on write: assigning new text to a
// holder never changes what other holders of the same storage see. Dictionaries and arrays stay shared:
// inserting or removing members through one holder is seen by every holder of that storage.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <zovix2/zv_valueStorage.h>

class ZvParserVal
{
public:
  using Bytes = zv::vector<char>;
  using Dict = zv::vector_map<zv::string, ZvParserVal>; // key order: unsigned bytes, a prefix first
  using Array = zv::vector<ZvParserVal>;
  using BytesPtr = zv::shared_ptr<Bytes>;
  using DictPtr = zv::shared_ptr<Dict>;
  using ArrayPtr = zv::shared_ptr<Array>;

  // Nesting bound of every reader, writer, dump and destruction of a tree.
  static constexpr int MAX_DEPTH = 512;

  class Value;
  class ValueI;
  class ValueF;
  class ValueB;
  class ValueS;
  class ValueD;
  class ValueA;

  static const Value null;

  ZvParserVal() = default;
  ZvParserVal(const ZvParserVal &other) { assign(other); }
  ZvParserVal(ZvParserVal &&other) noexcept : val(other.val) { other.val = nullptr; }
  ZvParserVal &operator=(const ZvParserVal &other)
  {
    assign(other);
    return *this;
  }
  ZvParserVal &operator=(ZvParserVal &&other) noexcept;
  ~ZvParserVal()
  {
    if (val)
      clear();
  }

  bool isInt() const;
  bool isFloat() const;
  bool isBool() const;
  bool isString() const;
  bool isDict() const;
  bool isObject() const;
  bool isArray() const;
  bool isList() const;
  bool isNull() const;
  int64_t i() const;
  float f() const;
  bool b() const;
  zv::string s() const;
  const Bytes &t() const;
  const Dict &d() const;
  const Dict &o() const;
  const Array &a() const;
  const Array &l() const;
  bool in(const zv::string &key) const;
  const ZvParserVal &at(const zv::string &key) const;
  void unset(const zv::string &key);
  // Makes the holder a dictionary when it is not one, then finds or inserts the member.
  ZvParserVal &at(const zv::string &key);

  void assign(const ZvParserVal &other);
  void assign(int64_t v);
  void assign(int v) { assign((int64_t)v); }
  void assign(float v);
  void assign(bool v);
  void assign(const zv::string &v);
  void assign(const char *s) { assign(s, s ? strLen(s) : 0); }
  void assign(const Bytes &v);
  void assign(const char *data, size_t length);
  void assign(const BytesPtr &v);
  void assign(const Dict &v);
  void assign(const DictPtr &v);
  void assign(const Array &v);
  void assign(const ArrayPtr &v);
  // The same as the const forms; storage handed over is taken without another count on it.
  void assign(DictPtr &&v);
  void assign(ArrayPtr &&v);
  void clear();

private:
  friend class ZvValueTree; // the readers' payloads
  static size_t strLen(const char *s);
  const Value &v() const;
  void replace(Value *p);

  Value *val = nullptr;
};

class ZvParserVal::Value
{
public:
  constexpr Value() = default;
  Value(const Value &) = delete;
  Value &operator=(const Value &) = delete;
  virtual ~Value() = default;
  // Payloads are small and made by the million when a document is read: they come from the value pool.
  static void *operator new(size_t size);
  static void operator delete(void *p, size_t size) noexcept;

  virtual bool isInt() const { return false; }
  virtual bool isFloat() const { return false; }
  virtual bool isBool() const { return false; }
  virtual bool isString() const { return false; }
  virtual bool isDict() const { return false; }
  virtual bool isObject() const { return isDict(); }
  virtual bool isArray() const { return false; }
  virtual bool isList() const { return isArray(); }
  virtual bool isNull() const { return true; }
  virtual int64_t i() const { return 0; }
  virtual float f() const { return 0.f; }
  virtual bool b() const { return false; }
  virtual zv::string s() const { return zv::string(); }
  virtual const Bytes &t() const;
  virtual const Dict &d() const;
  virtual const Dict &o() const { return d(); }
  virtual const Array &a() const;
  virtual const Array &l() const { return a(); }
  virtual bool in(const zv::string &) const { return false; }
  virtual const ZvParserVal &at(const zv::string &) const;
  virtual void unset(const zv::string &) {}
  virtual ZvParserVal &at(const zv::string &);
  virtual bool set(const Value *) { return false; }
  virtual void set(int64_t) {}
  virtual void set(float) {}
  virtual void set(bool) {}
  virtual void set(const zv::string &) {}
  virtual void set(const Bytes &) {}
  virtual void set(const char *, size_t) {}
  virtual void set(const BytesPtr &) {}
  virtual void set(const Dict &) {}
  virtual void set(const DictPtr &) {}
  virtual void set(const Array &) {}
  virtual void set(const ArrayPtr &) {}

protected:
  static const ZvParserVal &nullHolder();
};

class ZvParserVal::ValueI final : public Value
{
public:
  explicit ValueI(int64_t v) : value(v) {}
  bool isInt() const override { return true; }
  bool isNull() const override { return false; }
  int64_t i() const override { return value; }
  float f() const override { return (float)value; }
  bool b() const override { return value != 0; }
  zv::string s() const override;
  bool set(const Value *other) override;
  void set(int64_t v) override { value = v; }

private:
  int64_t value;
};

class ZvParserVal::ValueF final : public Value
{
public:
  explicit ValueF(float v) : value(v) {}
  bool isFloat() const override { return true; }
  bool isNull() const override { return false; }
  int64_t i() const override;
  float f() const override { return value; }
  zv::string s() const override;
  bool set(const Value *other) override;
  void set(float v) override { value = v; }

private:
  float value;
};

// A bool also answers isInt (callers test numbers that way), with i() 0 for both truths.
class ZvParserVal::ValueB final : public Value
{
public:
  explicit ValueB(bool v) : value(v) {}
  bool isInt() const override { return true; }
  bool isBool() const override { return true; }
  bool isNull() const override { return false; }
  bool b() const override { return value; }
  bool set(const Value *other) override;
  void set(bool v) override { value = v; }

private:
  bool value;
};

class ZvParserVal::ValueS final : public Value
{
public:
  explicit ValueS(BytesPtr v) : value(std::move(v)) {}
  bool isString() const override { return true; }
  bool isNull() const override { return false; }
  int64_t i() const override;
  float f() const override;
  zv::string s() const override { return zv::string(value->begin(), value->end()); }
  const Bytes &t() const override { return *value; }
  bool set(const Value *other) override;
  void set(const zv::string &v) override { set(v.data(), v.size()); }
  void set(const Bytes &v) override { set(v.data(), v.size()); }
  void set(const char *data, size_t length) override;
  void set(const BytesPtr &v) override;

private:
  friend class ZvParserVal;
  BytesPtr value;
};

class ZvParserVal::ValueD final : public Value
{
public:
  explicit ValueD(DictPtr v) : value(std::move(v)) {}
  bool isDict() const override { return true; }
  bool isNull() const override { return false; }
  const Dict &d() const override { return *value; }
  bool in(const zv::string &key) const override { return value->find(key) != value->end(); }
  const ZvParserVal &at(const zv::string &key) const override;
  void unset(const zv::string &key) override { value->erase(key); }
  ZvParserVal &at(const zv::string &key) override { return (*value)[key]; }
  bool set(const Value *other) override;
  void set(const Dict &v) override;
  void set(const DictPtr &v) override { value = v; }

private:
  friend class ZvParserVal;
  DictPtr value;
};

class ZvParserVal::ValueA final : public Value
{
public:
  explicit ValueA(ArrayPtr v) : value(std::move(v)) {}
  bool isArray() const override { return true; }
  bool isNull() const override { return false; }
  const Array &a() const override { return *value; }
  bool set(const Value *other) override;
  void set(const Array &v) override;
  void set(const ArrayPtr &v) override { value = v; }

private:
  friend class ZvParserVal;
  ArrayPtr value;
};

// Common base of the readers: decodes a document into root from a string, a byte vector or a file.
// Decoding never clears root first: a failed decode, or one that finds no value, keeps what root held.
class ZvParser
{
public:
  using Bytes = ZvParserVal::Bytes;

  ZvParser() = default;
  ZvParser(const ZvParser &) = delete;
  ZvParser &operator=(const ZvParser &) = delete;
  virtual ~ZvParser() { root.clear(); }

  bool decode(const zv::string &text);
  bool decode(const Bytes &data) { return decodeBytes(data.data(), data.size()); }
  // Inputs of 4 GiB and more are refused: the readers count in 32 bits.
  bool decode(const ZvPath &path);

  void debugVal(const ZvParserVal &value, int depth) const;
  void dumpDebug() const { debugVal(root, 0); }

  ZvParserVal root;

protected:
  // Reads one value at cursor with remaining bytes available; on success cursor and remaining stand behind it.
  virtual bool doDecode(const char *&cursor, unsigned int &remaining, ZvParserVal &out) = 0;

private:
  bool decodeBytes(const char *data, size_t length);
};
