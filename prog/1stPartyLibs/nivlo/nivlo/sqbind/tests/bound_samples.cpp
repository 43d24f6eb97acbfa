/*
 * Supplies the native side of the binding tests: sample methods, free functions, the code that
 * binds them, and the fixture's set-up and tear-down. The functions pass numbers, text and
 * instances in and out by value, pointer and reference, and some throw. bind_samples builds the
 * class objects on the VM of the given table and then stores them and the functions in its slots.
 * The fixture compares the number of live sample objects before and after a test.
 */
#include "sqbind_fixture.h"
#include <ioSys/tmv_genIo.h>
#include <math.h>
#include <stdexcept>

Node sample_nodes[3] = {{10}, {20}, {30}};

float Vec::length() const { return sqrtf(x * x + y * y); }

int Counter::fail(int) const { throw std::runtime_error("counter failed"); }

namespace
{
int add(int a, int b) { return a + b; }
std::string greet(const char *who) { return std::string("hello ") + who; }
bool truthy(bool b) { return b; }
float half(float f) { return f / 2; }
std::string concat(std::string a, std::string_view b) { return a + "+" + std::string(b); }
int throw_save(int) { throw IGenSave::SaveException("disk full", 0); }
int throw_alloc(int) { throw std::bad_alloc(); }
Counter *echo(Counter *c) { return c; }
Vec *vec_same(Vec *p) { return p; }
int counter_value(const Counter &c) { return c.value; }
Vec make_vec(float x, float y) { return Vec(x, y); }
// Indexes 0 to 2 give pointers into the static array, so they stay valid for the whole run; 3 or
// -1 gives null.
Node *node_at(int i) { return i >= 0 && i < 3 ? &sample_nodes[i] : nullptr; }
int node_id(const Node &n) { return n.id; }
Handle *handle_same(Handle *h) { return h; }
} // namespace

void bind_samples(Sqbind::TableBase &to)
{
  HSRAVODIZVM vm = to.GetVM();

  Sqbind::Class<Vec> vec(vm, "Vec");
  // UseInlineUserdata has to come before the NativeVar calls, which are otherwise refused with a
  // report.
  vec.UseInlineUserdata()
    .Ctor<float, float>()
    .NativeVar("x", &Vec::x)
    .NativeVar("y", &Vec::y)
    .NativeVar("weight", &Vec::weight)
    .Var("tag", &Vec::tag)
    .Func("length", &Vec::length)
    .Func("scaled", &Vec::scaled)
    .Func("add", &Vec::add);

  Sqbind::Class<Counter> counter(vm, "Counter");
  counter.Ctor<int>()
    .Var("value", &Counter::value)
    .Var("rate", &Counter::rate)
    .Prop("name", &Counter::getName, &Counter::setName)
    .Func("add", &Counter::add)
    .Func("fail", &Counter::fail)
    .Func("make", [](int v) { return Counter(v); });

  // Members of Counter are not repeated here: a script reaches add on a Special through the base
  // class.
  Sqbind::DerivedClass<Special, Counter> special(vm, "Special");
  special.Func("scaledValue", &Special::scaledValue).Var("factor", &Special::factor);

  Sqbind::Class<Handle, Sqbind::NoCopy<Handle>> handle(vm, "Handle");
  handle.Func("getId", &Handle::getId);

  Sqbind::Class<Node, Sqbind::NoConstructor<Node>> node(vm, "Node");
  node.Func("twice", &Node::twice).Var("id", &Node::id);

  // A length of -1 takes the whole zero-terminated name.
  to.BindValue("Vec", -1, vec)
    .BindValue("Counter", -1, counter)
    .BindValue("Special", -1, special)
    .BindValue("Handle", -1, handle)
    .BindValue("Node", -1, node);
  to.Func("add", &add)
    .Func("greet", &greet)
    .Func("truthy", &truthy)
    .Func("half", &half)
    .Func("concat", &concat)
    .Func("throw_save", &throw_save)
    .Func("throw_alloc", &throw_alloc)
    .Func("echo", &echo)
    .Func("vec_same", &vec_same)
    .Func("counter_value", &counter_value)
    .Func("make_vec", &make_vec)
    .Func("node_at", &node_at)
    .Func("node_id", &node_id)
    .Func("handle_same", &handle_same);
}

void SqbindFixture::SetUp()
{
  ScriptFixture::SetUp();
  recordPrints();
  // Taken before the test makes any instance, so it is the level to return to.
  liveAtStart = Live::count;
}

void SqbindFixture::TearDown()
{
  // Instances still held by the VM count as alive, so the base tear-down has to run before the
  // comparison.
  ScriptFixture::TearDown();
  EXPECT_EQ(Live::count, liveAtStart) << "native objects made for scripts outlived the VM";
}

void SqbindFixture::bindSamples()
{
  Sqbind::Table t = table();
  bind_samples(t);
}
