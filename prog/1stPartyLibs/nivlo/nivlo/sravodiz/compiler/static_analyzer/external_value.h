// Host values inside the analysis: the real values a host handed over (bindings, imported modules, the
// modules a require resolved to), each with the place it was met for reports. The table holds one reference
// of every value it made a record for and gives them back when it goes.
#pragma once
#include <sravodiz.h>
#include <stdint.h>
#include <vector>

class Arena;

namespace SQCompilation
{
struct ExternalValue
{
  tagSQObject value;
  int32_t line;
  int32_t column;
  int32_t width;
};

class ExternalValueTable
{
public:
  explicit ExternalValueTable(Arena *arena) : _arena(arena) {}
  ~ExternalValueTable();
  ExternalValueTable(const ExternalValueTable &) = delete;
  ExternalValueTable &operator=(const ExternalValueTable &) = delete;

  // A record in the arena with a copy of the value (one reference more when it is counted).
  ExternalValue *make(const tagSQObject &value, int32_t line, int32_t column, int32_t width);
  const std::vector<ExternalValue *> &records() const { return _records; }

private:
  Arena *_arena;
  std::vector<ExternalValue *> _records;
};

// A table with a slot "__dynamic_content__", whatever its value: its fields are not known in advance.
bool hasDynamicContent(const tagSQObject &value);
} // namespace SQCompilation
