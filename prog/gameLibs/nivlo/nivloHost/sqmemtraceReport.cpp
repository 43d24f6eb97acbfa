// The forms of a size measurement: the script table, the text report and the size test, as native functions.
#include <nivlo/sqmemtraceSize.h>
#include <sqstdlib/sqstdaux.h>
#include <stdarg.h>
#include <stdio.h>
#include <type_traits>

namespace sqmemtrace
{
namespace
{
// Declared apart from its definition because GCC does not accept the attribute after the parameter
// list of a definition. It has the compiler check the arguments from the third on against fmt.
void append_format(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string &out, const char *fmt, ...)
{
  char line[256];
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, not what it wrote: for 300 characters the
  // buffer holds 255 and the terminator, so 255 are appended. A negative result appends nothing.
  if (n > 0)
    out.append(line, size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1);
}

// Expects the parent table on top of the stack and leaves it there. With a key and a value pushed,
// the table to fill is at -3, both for the inner entries and for the finished histogram that goes
// into the parent.
template <class Map>
void push_histogram(HSRAVODIZVM vm, const char *name, const Map &map)
{
  sq_pushstring(vm, name, -1);
  sq_newtableex(vm, SQInteger(map.size()));
  for (const auto &[key, count] : map)
  {
    // Must be decided at compile time, as the integer conversion in the other branch does not
    // compile for a string key.
    if constexpr (std::is_same_v<typename Map::key_type, std::string>)
      sq_pushstring(vm, key.data(), SQInteger(key.size()));
    else
      sq_pushinteger(vm, SQInteger(key));
    sq_pushinteger(vm, SQInteger(count));
    sq_rawset(vm, -3);
  }
  sq_rawset(vm, -3);
}

void append_counts(std::string &out, const char *title, const std::map<uint64_t, uint64_t> &map, const char *unit)
{
  append_format(out, "\n%s:\n", title);
  for (const auto &[key, count] : map)
    append_format(out, "  %zu %s = %zu items\n", size_t(key), unit, size_t(count));
}

// Stack index 1 is the call's "this", so 2 is the first script argument. A limit of 0 lets the
// walk run to its end.
void measure_arg(HSRAVODIZVM vm, ObjectSizeHistogram &h, uint64_t limit = 0)
{
  HSQOBJECT value{};
  sq_getstackobj(vm, 2, &value);
  measure_object(vm, value, h, limit);
}
} // namespace

void push_object_size_table(HSRAVODIZVM vm, const ObjectSizeHistogram &h)
{
  // Seven slots: the size and six histograms. Used nodes, string totals and the recursion flag
  // appear only in the text report.
  sq_newtableex(vm, 7);
  sq_pushstring(vm, "size", -1);
  sq_pushinteger(vm, SQInteger(h.totalSize));
  sq_rawset(vm, -3);
  push_histogram(vm, "size_histogram", h.sizeHistogram);
  push_histogram(vm, "table_nodes_histogram", h.tableAllocatedNodes);
  push_histogram(vm, "string_lengths_histogram", h.stringLengths);
  push_histogram(vm, "array_lengths_histogram", h.arrayLengths);
  push_histogram(vm, "type_count_histogram", h.typeCount);
  push_histogram(vm, "type_size_histogram", h.typeSize);
}

std::string format_object_size(const ObjectSizeHistogram &h)
{
  std::string out;
  if (h.recursionDetected)
    out += "WARNING: Recursion detected\n";
  append_format(out, "Size = %zu\n", size_t(h.totalSize));
  out += "Size histogram:\n";
  for (const auto &[cost, count] : h.sizeHistogram)
  {
    append_format(out, "  %zu bytes = %zu items", size_t(cost), size_t(count));
    // Bit k of the mask stands for ValueKind k: a mask of 18 (2 + 16) prints " (integer, string)".
    const auto kinds = h.sizeKinds.find(cost);
    if (kinds != h.sizeKinds.end() && kinds->second)
    {
      out += " (";
      for (unsigned k = 0; k < unsigned(ValueKind::Count); k++)
        if (kinds->second & (1u << k))
          (out += size_kind_name(ValueKind(k))) += ", ";
      // Each name was followed by ", ", so the last two characters go; the mask is not zero here,
      // so there is a name.
      out.resize(out.size() - 2);
      out += ")";
    }
    out += "\n";
  }
  out += "\nType count histogram:\n";
  for (const auto &[name, count] : h.typeCount)
    append_format(out, "  %s = %zu items\n", name.c_str(), size_t(count));
  out += "\nType size histogram:\n";
  for (const auto &[name, bytes] : h.typeSize)
    append_format(out, "  %s = %zu bytes\n", name.c_str(), size_t(bytes));
  append_counts(out, "Table allocated nodes histogram", h.tableAllocatedNodes, "nodes");
  append_counts(out, "Table used nodes histogram", h.tableUsedNodes, "nodes");
  append_counts(out, "String lengths histogram", h.stringLengths, "chars");
  append_counts(out, "Array lengths histogram", h.arrayLengths, "len");
  append_format(out, "\nTotal strings = %zu\n", size_t(h.totalStrings));
  append_format(out, "Unique strings = %zu\n", size_t(h.uniqueStrings));
  return out;
}

SQInteger get_nivlo_object_size(HSRAVODIZVM vm)
{
  ObjectSizeHistogram h;
  measure_arg(vm, h);
  push_object_size_table(vm, h);
  return 1;
}

SQInteger get_nivlo_object_size_as_string(HSRAVODIZVM vm)
{
  ObjectSizeHistogram h;
  measure_arg(vm, h);
  const std::string text = format_object_size(h);
  sq_pushstring(vm, text.data(), SQInteger(text.size()));
  return 1;
}

SQInteger is_nivlo_object_larger_than(HSRAVODIZVM vm)
{
  SQInteger limit = 0;
  sq_getinteger(vm, 3, &limit);
  // Zero would mean "no limit" to the walk, and a negative value would turn into a huge unsigned
  // one.
  if (limit <= 0)
    return sqstd_throwerrorf(vm, "size limit must be positive, got %lld", (long long)limit);
  ObjectSizeHistogram h;
  measure_arg(vm, h, uint64_t(limit));
  // The walk stops once the total passes the limit, so the histogram may be partial, but the total
  // only grows and the answer holds. With a limit of 100, an array of capacity 2 costs 72 + 32 +
  // 16 = 120 and gives true before its members are visited.
  sq_pushbool(vm, h.totalSize > uint64_t(limit) ? SQTrue : SQFalse);
  return 1;
}
} // namespace sqmemtrace
