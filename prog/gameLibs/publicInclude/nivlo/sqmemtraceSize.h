// How much memory a script value and everything reachable from it occupies: one walk of the value graph
// into a histogram, reported as a script table, as text or as a size test; and the entry points of the
// per-VM allocation statistics, which this build does not keep.
#pragma once
#include <sravodiz.h>
#include <stdint.h>
#include <map>
#include <string>

namespace sqmemtrace
{
// The kinds of value as the size-kind bits number them.
enum class ValueKind : uint8_t
{
  Null,
  Integer,
  Float,
  Bool,
  String,
  Table,
  Array,
  Userdata,
  Closure,
  FuncProto,
  Outer,
  NativeClosure,
  Generator,
  UserPointer,
  Thread,
  Class,
  Instance,
  WeakRef,
  Unknown,
  Count,
};
// The name of each kind in the size-kind bits' order.
const char *size_kind_name(ValueKind kind);

// The result of one measurement; made fresh for each.
struct ObjectSizeHistogram
{
  std::map<uint64_t, uint64_t> sizeHistogram; // cost in bytes -> objects charged that cost
  std::map<uint64_t, uint32_t> sizeKinds;     // cost in bytes -> bit set of the kinds charged that cost
  std::map<std::string, uint64_t> typeCount;  // kind name -> values met
  std::map<std::string, uint64_t> typeSize;   // kind name -> bytes charged
  std::map<uint64_t, uint64_t> tableAllocatedNodes; // node count -> tables and class member tables
  std::map<uint64_t, uint64_t> tableUsedNodes;
  std::map<uint64_t, uint64_t> stringLengths; // length -> strings met
  std::map<uint64_t, uint64_t> arrayLengths;  // length -> arrays charged
  uint64_t totalSize = 0;
  uint64_t uniqueStrings = 0;
  uint64_t totalStrings = 0;
  bool recursionDetected = false;
};

// Measures value (the top value) and everything reachable from it. With a limit above 0 the walk stops as
// soon as the total exceeds it. The walk keeps its own work stack, so graphs of any depth are measured; the
// VM stack is left as it was.
void measure_object(HSRAVODIZVM vm, const HSQOBJECT &value, ObjectSizeHistogram &result, uint64_t limit = 0);
// Pushes the table form of a result: "size", "size_histogram", "table_nodes_histogram",
// "string_lengths_histogram", "array_lengths_histogram", "type_count_histogram", "type_size_histogram".
void push_object_size_table(HSRAVODIZVM vm, const ObjectSizeHistogram &result);
// The text report of a result.
std::string format_object_size(const ObjectSizeHistogram &result);

// Native functions over the value at stack index 2: the table, the text report, and (with the integer limit
// at index 3, which must be positive) whether the value occupies more than the limit.
SQInteger get_nivlo_object_size(HSRAVODIZVM vm);
SQInteger get_nivlo_object_size_as_string(HSRAVODIZVM vm);
SQInteger is_nivlo_object_larger_than(HSRAVODIZVM vm);

// The allocation statistics of a tracing build: here each only logs that tracing is compiled out.
void reset_statistics_for_current_vm(HSRAVODIZVM vm);
void reset_all();
void dump_statistics_for_current_vm(HSRAVODIZVM vm, int num_top);
void dump_all(const char *text, int num_top);
} // namespace sqmemtrace
