// Values inside the engine, and the table's value calls over HeValue.
#pragma once
#include <htmlEngineApi.h>
#include <string>

namespace htmlengine
{
struct Value
{
  uint32_t type = HE_T_UNDEFINED;
  uint32_t units = 0;
  int32_t i = 0;
  double f = 0;
  std::u16string s;

  static Value boolean(bool b);
  static Value integer(int32_t v);
  static Value real(double v);
  static Value string(std::u16string v);
  bool undefined() const { return type == HE_T_UNDEFINED; }
};

// Copies into a table value (which is cleared first); a string gets storage of its own.
void value_store(const Value &v, HeValue *out);
// Reads a table value; false for a type the engine does not know.
bool value_load(const HeValue *in, Value &out);

uint32_t value_init(HeValue *value);
uint32_t value_clear(HeValue *value);
uint32_t value_int_data(const HeValue *value, int32_t *out);
uint32_t value_int_data_set(HeValue *value, int32_t data, uint32_t type, uint32_t units);
uint32_t value_float_data(const HeValue *value, double *out);
uint32_t value_float_data_set(HeValue *value, double data, uint32_t type, uint32_t units);
uint32_t value_string_data(const HeValue *value, const char16_t **chars, uint32_t *length);
uint32_t value_string_data_set(HeValue *value, const char16_t *chars, uint32_t length, uint32_t units);
} // namespace htmlengine
