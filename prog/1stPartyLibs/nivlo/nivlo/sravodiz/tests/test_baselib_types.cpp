// Constructors of the built-in classes, the shared methods, the number parser and the "types" library.
#include "baselib_fixture.h"
#include <sqclass.h>
#include <math.h>
#include <testLocale/decimal_comma_locale.h>
#include <optional>

// Calls the VM's built-in classes and methods from C++ and compares the answers as text, so one
// table can mix values and failures: an expected string that starts with "!" is the error of a
// refused call. Where text cannot tell two objects apart, the tests compare raw pointers. The
// class objects come from the shared state, and a later test checks that the registered library
// hands out the same ones. The last test goes through script source, which covers method lookup
// and chaining too.
class VmBaseTypes : public VmBaseFixture
{
protected:
  // Calls the class value itself, as a script does to construct, and folds the result or the error
  // into one string. It suits arguments written in place.
  std::string make(const SQObjectPtr &cls, std::initializer_list<SQObjectPtr> args)
  {
    return outcome(call_value(v, cls, args));
  }
};

TEST_F(VmBaseTypes, Constructors)
{
  const SQObjectPtr Integer = ss->_integer_default_type_methods, Float = ss->_float_default_type_methods,
                    Bool = ss->_bool_default_type_methods, String = ss->_string_default_type_methods,
                    Table = ss->_table_default_type_methods, Array = ss->_array_default_type_methods,
                    Null = ss->_null_default_type_methods;
  // Counts in the error messages include the hidden `this`, so no arguments reads as "1 passed". A
  // float base is cut to an integer (16.7 acts as 16), true fails as base 1 does, and a string
  // base leaves 10 in force. "1e3" is a float in base 10, hence 1000, but in base 16 the e is a
  // digit: 256 + 14 * 16 + 3 = 483. NaN, infinity and 1e30 become the lowest 64-bit integer, a
  // negative number, which fits their refusal as array sizes.
  const std::vector<std::tuple<SQObjectPtr, std::vector<SQObjectPtr>, std::string>> cases = {
    {Null, {}, "null"},
    {Null, {I(1), I(2), I(3)}, "null"},
    {Integer, {}, "0"},
    {Integer, {B(true)}, "1"},
    {Integer, {I(-5)}, "-5"},
    {Integer, {F(-7.9f)}, "-7"},
    {Integer, {F(NAN)}, "-9223372036854775808"},
    {Integer, {F(INFINITY)}, "-9223372036854775808"},
    {Integer, {F(1e30f)}, "-9223372036854775808"},
    {Integer, {S("0x1F"), I(16)}, "31"},
    {Integer, {S("1e3")}, "1000"},
    {Integer, {S("1e3"), I(16)}, "483"},
    {Integer, {S(" 12abc")}, "12"},
    {Integer, {S("ff"), F(16.7f)}, "255"},
    {Integer, {S("11"), B(true)}, "!cannot convert string to Integer"},
    {Integer, {S("11"), S("2")}, "11"},
    {Integer, {S("0x10"), I(0)}, "16"},
    {Integer, {S("abc")}, "!cannot convert string to Integer"},
    {Integer, {S("")}, "!cannot convert string to Integer"},
    {Integer, {S("12"), I(1)}, "!cannot convert string to Integer"},
    {Integer, {S("12"), I(37)}, "!cannot convert string to Integer"},
    {Integer, {S("12"), I(-2)}, "!cannot convert string to Integer"},
    {Integer, {A({})}, "!cannot convert to Integer"},
    {Integer, {N()}, "!cannot convert to Integer"},
    {Float, {}, "0f"},
    {Float, {B(true)}, "1f"},
    {Float, {B(false)}, "0f"},
    {Float, {I(3)}, "3f"},
    {Float, {F(2.25f)}, "2.25f"},
    {Float, {S("2.5kg")}, "2.5f"},
    {Float, {S("  -1e2")}, "-100f"},
    {Float, {S("")}, "!cannot convert string to Float"},
    {Float, {S("kg")}, "!cannot convert string to Float"},
    {Float, {T({})}, "!cannot convert to Float"},
    {Bool, {}, "false"},
    {Bool, {F(0.0f)}, "false"},
    {Bool, {I(0)}, "false"},
    {Bool, {N()}, "false"},
    {Bool, {S("")}, "true"},
    {Bool, {F(0.5f)}, "true"},
    {String, {I(12)}, "\"12\""},
    {String, {F(1.5f)}, "\"1.5\""},
    {String, {S("x")}, "\"x\""},
    {String, {N()}, "\"null\""},
    {String, {}, "!wrong number of parameters passed to native closure 'constructor' (1 passed, 2 required)"},
    {Table, {}, "{}"},
    {Table, {I(1)}, "!wrong number of parameters passed to native closure 'constructor' (2 passed, 1 required)"},
    {Array, {I(3)}, "[null, null, null]"},
    {Array, {F(2.9f), S("x")}, "[\"x\", \"x\"]"},
    {Array, {I(0)}, "[]"},
    {Array, {I(-1)}, "!array size must be non-negative"},
    {Array, {F(NAN)}, "!array size must be non-negative"},
    {Array, {F(-INFINITY)}, "!array size must be non-negative"},
    {Array, {F(1e30f)}, "!array size must be non-negative"},
    {Array, {S("3")}, "!parameter 1 of 'constructor' has an invalid type 'string' ; expected: 'integer|float'"},
    {Array, {}, "!wrong number of parameters passed to native closure 'constructor' (1 passed, at least 2 required)"},
  };
  for (size_t i = 0; i < cases.size(); i++)
  {
    const auto &[cls, args, expect] = cases[i];
    // A call must leave the stack at the height it found, whether it succeeds or raises; otherwise
    // leftover slots would pile up from row to row.
    const SQInteger top = sq_gettop(v);
    EXPECT_EQ(outcome(call_value(v, cls, args.data(), args.size())), expect) << "case " << i;
    EXPECT_EQ(sq_gettop(v), top);
  }
  // An array made with a default holds that value in every slot.
  const MethodResult r = call_value(v, Array, {I(2), T({})});
  ASSERT_TRUE(r.ok);
  // Raw values are compared because two separate empty tables would render alike. Equal pointers
  // show that the default is shared, not cloned, so a change through one slot is visible through
  // the other.
  EXPECT_EQ(_rawval(_array(r.value)->_values[0]), _rawval(_array(r.value)->_values[1]));
  // WeakRef: a weak reference to a counted value, a plain value as it is.
  const SQObjectPtr t = T({});
  const MethodResult w = call_value(v, ss->_weakref_default_type_methods, {t});
  ASSERT_TRUE(w.ok);
  // Fatal check, since the next line reads the value's union as a weak reference and would misread
  // another type.
  ASSERT_EQ(sq_type(w.value), OT_WEAKREF);
  EXPECT_EQ(_weakref(w.value)->_obj._unVal.pTable, _table(t));
  EXPECT_EQ(make(ss->_weakref_default_type_methods, {I(4)}), "4");
  // Classes without a constructor.
  EXPECT_EQ(make(ss->_closure_default_type_methods, {}), "!built-in type 'function' has no constructor");
}

TEST_F(VmBaseTypes, SharedMethods)
{
  const SQObjectPtr t = T({{S("a"), I(1)}});
  // tochar keeps the low byte: 321 = 256 + 65 gives "A", -1 gives \xff, and NaN gives \x00 because
  // the lowest integer ends in zero bits. "1.5" is read as a float even with base 1, while "12"
  // needs a valid base. The literal "12\0" "34" is split so that C++ does not take \034 as one
  // octal character; parsing stops at the zero byte, yet len counts such bytes.
  runCases({
    {I(5), "tointeger", {}, "5"},
    {F(-7.9f), "tointeger", {}, "-7"},
    {F(NAN), "tointeger", {}, "-9223372036854775808"},
    {F(-1e30f), "tointeger", {}, "-9223372036854775808"},
    {B(true), "tointeger", {}, "1"},
    {S("7.9"), "tointeger", {}, "7"},
    {S("ff"), "tointeger", {I(16)}, "255"},
    {S("-12"), "tointeger", {F(10.5f)}, "-12"},
    {S("12"), "tointeger", {I(1)}, "!cannot convert the string to integer"},
    {S("12"), "tointeger", {I(37)}, "!cannot convert the string to integer"},
    {S("12"), "tointeger", {I(-1)}, "!cannot convert the string to integer"},
    {S("1.5"), "tointeger", {I(1)}, "1"},
    {S("x"), "tointeger", {}, "!cannot convert the string to integer"},
    {S("12\0" "34", 5), "tointeger", {}, "12"},
    {I(5), "tointeger", {I(16)}, "!wrong number of parameters passed to native closure 'tointeger' (2 passed, 1 required)"},
    {I(3), "tofloat", {}, "3f"},
    {B(true), "tofloat", {}, "1f"},
    {F(1.5f), "tofloat", {}, "1.5f"},
    {S("2.5e1x"), "tofloat", {}, "25f"},
    {S("x"), "tofloat", {}, "!cannot convert the string to float"},
    {I(65), "tochar", {}, "\"A\""},
    {I(321), "tochar", {}, "\"A\""},
    {I(0), "tochar", {}, "\"\\x00\""},
    {I(-1), "tochar", {}, "\"\\xff\""},
    {F(66.9f), "tochar", {}, "\"B\""},
    {F(NAN), "tochar", {}, "\"\\x00\""},
    {F(1e30f), "tochar", {}, "\"\\x00\""},
    {B(true), "tochar", {}, "\"\\x01\""},
    {I(12), "tostring", {}, "\"12\""},
    {B(false), "tostring", {}, "\"false\""},
    {S("s"), "tostring", {}, "\"s\""},
    {S("abc"), "len", {}, "3"},
    {S("a\0b", 3), "len", {}, "3"},
    {A({I(1), I(2)}), "len", {}, "2"},
    {t, "len", {}, "1"},
    {I(7), "weakref", {}, "7"},
    {I(7), "clone", {}, "7"},
    {S("s"), "clone", {}, "\"s\""},
    {A({I(1)}), "is_frozen", {}, "false"},
    {frozen(A({I(1)})), "is_frozen", {}, "true"},
    {frozen(t), "is_frozen", {}, "true"},
    {N(), "tostring", {}, "!no member 'tostring'"},
  });
  // clone makes a new container; weakref of a counted value refers to it.
  const SQObjectPtr a = A({I(1)});
  const MethodResult c = call(a, "clone");
  ASSERT_TRUE(c.ok);
  EXPECT_NE(_array(c.value), _array(a));
  EXPECT_EQ(render(c.value), "[1]");
  const MethodResult w = call(a, "weakref");
  ASSERT_EQ(sq_type(w.value), OT_WEAKREF);
  EXPECT_EQ(_weakref(w.value)->_obj._unVal.pArray, _array(a));
}

TEST_F(VmBaseTypes, ParseIntReadsNumbersWhateverTheLocale)
{
  // Base 0 takes the base from the prefix, so 017 is octal, 8 + 7 = 15. "1e5" depends on whether e
  // is a digit: base 16 gives 256 + 224 + 5 = 485, but base 13 has digits only up to c, so the
  // text is read as a float, 100000. A number too large is clamped to the highest 64-bit integer
  // instead of wrapping.
  const std::vector<std::tuple<const char *, SQInteger, std::string>> cases = {{"12px", 10, "12"}, {"  -5", 10, "-5"},
    {"0x1F", 16, "31"}, {"0x1F", 0, "31"}, {"017", 0, "15"}, {"1e5", 16, "485"}, {"1e5", 13, "100000f"},
    {"1.5", 16, "1.5f"}, {"z", 36, "35"}, {"9", 8, "<none>"}, {"", 10, "<none>"}, {"-", 10, "<none>"},
    {"e", 10, "<none>"}, {".", 10, "<none>"}, {"3", 1, "<none>"}, {"3", 37, "<none>"}, {"3", -1, "<none>"},
    {"99999999999999999999", 10, "9223372036854775807"}, {"0.1", 10, "0.1f"}};
  // A host's locale with a decimal comma does not change what scripts read.
  for (const bool comma : {false, true})
  {
    // The optional builds the locale object only in the second pass and destroys it when that pass
    // ends. The plain rows come first, so they are already checked when the comma locale is
    // demanded.
    std::optional<testlocale::DecimalCommaLocale> locale;
    if (comma)
    {
      locale.emplace();
      TMV_REQUIRE_DECIMAL_COMMA(*locale);
    }
    for (const auto &[text, base, expect] : cases)
    {
      SQObjectPtr out;
      const bool ok = sq_parse_int(text, text + strlen(text), out, base);
      EXPECT_EQ(ok ? render(out) : "<none>", expect)
        << text << " in base " << base << (comma ? " (decimal comma)" : "");
    }
  }
}

TEST_F(VmBaseTypes, TypesLibraryAndClassof)
{
  sq_newtable(v);
  EXPECT_EQ(sq_registertypeslib(v), 0);
  const SQObjectPtr lib = v->Top();
  sq_poptop(v);
  // Order matters: after classof at index 0, name i + 1 belongs to entry i of the classes array
  // below, so "Integer" at 1 pairs with entry 0. A new class needs the same place in both arrays,
  // and the counts 15 and 14 raised.
  const char *names[] = {"classof", "Integer", "Float", "Bool", "String", "Array", "Table", "Function", "Generator",
    "Thread", "Class", "Instance", "WeakRef", "UserData", "Null"};
  EXPECT_EQ(_table(lib)->CountUsed(), 15);
  SQObjectPtr got;
  const SQObjectPtr *classes[] = {&ss->_integer_default_type_methods, &ss->_float_default_type_methods,
    &ss->_bool_default_type_methods, &ss->_string_default_type_methods, &ss->_array_default_type_methods,
    &ss->_table_default_type_methods, &ss->_closure_default_type_methods, &ss->_generator_default_type_methods,
    &ss->_thread_default_type_methods, &ss->_class_default_type_methods, &ss->_instance_default_type_methods,
    &ss->_weakref_default_type_methods, &ss->_userdata_default_type_methods, &ss->_null_default_type_methods};
  for (int i = 0; i < 14; i++)
  {
    ASSERT_TRUE(_table(lib)->Get(str(names[i + 1]), got)) << names[i + 1];
    // Pointer equality proves that the library exposes the shared state's own class object and not
    // a copy.
    EXPECT_EQ(_rawval(got), _rawval(*classes[i])) << names[i + 1];
  }
  SQObjectPtr classof;
  ASSERT_TRUE(_table(lib)->Get(str("classof"), classof));
  ASSERT_EQ(sq_type(classof), OT_NATIVECLOSURE);
  EXPECT_TRUE(_nativeclosure(classof)->_purefunction);
  // Two parameters means `this` plus the value, which is why the call without arguments further
  // down reports one passed and two required.
  EXPECT_EQ(_nativeclosure(classof)->_nparamscheck, 2);

  sq_newclass(v, SQFalse);
  const SQObjectPtr cls = v->Top();
  sq_createinstance(v, -1);
  const SQObjectPtr inst = v->Top();
  sq_settop(v, 0);
  const SQObjectPtr closure = script("return @(a) a");
  // The second member is a pointer so that the instance row can expect the local cls: an instance
  // answers with its own class, a class value with the shared built-in one. Native and script
  // closures both map to the function class.
  const std::vector<std::pair<SQObjectPtr, const SQObjectPtr *>> cases = {{I(1), &ss->_integer_default_type_methods},
    {F(1), &ss->_float_default_type_methods}, {B(true), &ss->_bool_default_type_methods},
    {S("s"), &ss->_string_default_type_methods}, {A({}), &ss->_array_default_type_methods},
    {T({}), &ss->_table_default_type_methods}, {classof, &ss->_closure_default_type_methods},
    {closure, &ss->_closure_default_type_methods}, {cls, &ss->_class_default_type_methods},
    {inst, &cls}, {N(), &ss->_null_default_type_methods}};
  for (const auto &[value, expect] : cases)
  {
    const MethodResult r = call_value(v, classof, {value});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(_rawval(r.value), _rawval(*expect)) << render(value);
  }
  int marker = 0;
  // A type without a built-in class gives null, also where a script uses the answer.
  EXPECT_EQ(outcome(call_value(v, classof, {SQObjectPtr(static_cast<SQUserPointer>(&marker))})), "null");
  EXPECT_EQ(outcome(call_value(v, classof, {})),
    "!wrong number of parameters passed to native closure 'classof' (1 passed, 2 required)");
}

TEST_F(VmBaseTypes, ScriptsCallTheMethodsOfValues)
{
  // The chained rows also pin what a method returns: sort must hand back the array for map to
  // follow. split keeps the empty field between two commas, and adding an integer to a string
  // joins them, "A" and 1 giving "A1".
  const std::vector<std::pair<const char *, std::string>> cases = {
    {"return \"a,b,,c\".split(\",\")", "[\"a\", \"b\", \"\", \"c\"]"},
    {"return [3, 1, 2].sort().map(@(v) v * 2)", "[2, 4, 6]"},
    {"return \"{0}-{1}\".subst(1, \"x\").toupper()", "\"1-X\""},
    {"return (65).tochar() + (1.5).tointeger()", "\"A1\""},
    {"return [[\"k\", 1]].totable()", "{\"k\": 1}"},
    {"return \" x \".strip().len()", "1"},
  };
  for (const auto &[src, expect] : cases)
    EXPECT_EQ(render(script(src)), expect) << src;
}
