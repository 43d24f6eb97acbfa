// The binding tests' fixture: a VM with the print recorder, the bindings table as a handle, the sample
// classes and functions of bound_samples.cpp, and counters that tell whether every native object made for
// scripts has been destroyed and every pin given back.
#pragma once
#include <script_fixture.h>
#include <sqbind/sqbind.h>
#include <string>

// Counts the native sample objects alive.
struct Live
{
  static inline int count = 0;
  Live() { count++; }
  Live(const Live &) { count++; }
  Live &operator=(const Live &) = default;
  ~Live() { count--; }
};

// Inline storage with native fields and a property.
struct Vec
{
  Live live;
  float x = 0, y = 0;
  int tag = 0;
  double weight = 1.5;
  Vec() = default;
  Vec(float x_, float y_) : x(x_), y(y_) {}
  float length() const;
  Vec scaled(float k) const { return Vec(x * k, y * k); }
  void add(const Vec &o)
  {
    x += o.x;
    y += o.y;
  }
};

// Managed storage: a property through a data member and one through getter and setter.
struct Counter
{
  Live live;
  int value = 0;
  float rate = 0.5f;
  std::string name = "counter";
  Counter() = default;
  explicit Counter(int v) : value(v) {}
  int add(int d) { return value += d; }
  const char *getName() const { return name.c_str(); }
  void setName(const char *n) { name = n; }
  int fail(int) const;
};

// Derived from Counter, constructed by the default constructor.
struct Special : Counter
{
  int factor = 3;
  int scaledValue() const { return value * factor; }
};

// Construction allowed, cloning refused.
struct Handle
{
  Live live;
  int id = 7;
  int getId() const { return id; }
};

// Made by native code only: scripts get pointers to the nodes.
struct Node
{
  int id;
  int twice() const { return id * 2; }
};
extern Node sample_nodes[3];

// Binds the sample classes and free functions into `to`.
void bind_samples(Sqbind::TableBase &to);

class SqbindFixture : public ScriptFixture
{
protected:
  void SetUp() override;
  void TearDown() override;

  // The bindings table (the base library, the samples once bindSamples ran).
  Sqbind::Table table() { return Sqbind::Table(bindings(), v); }
  void bindSamples();
  // The outcome of a script compiled against the bindings.
  std::string run(const std::string &src) { return runSource(src, "bind.nut"); }
  // The value such a script returns, held.
  Sqbind::Object object(const std::string &src) { return Sqbind::Object(evalSource(src), v); }
  // The error raised on the VM since the last call ("" when none), and clears it.
  std::string takeLastError()
  {
    const SQInteger top = sq_gettop(v);
    sq_getlasterror(v);
    const char *text = nullptr;
    std::string r = sq_gettype(v, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -1, &text)) ? text : "";
    sq_settop(v, top);
    sq_reseterror(v);
    return r;
  }
  // How many values native code has pinned.
  SQUnsignedInteger pins() const { return ss->_refs_table._slotused; }

private:
  int liveAtStart = 0;
};
