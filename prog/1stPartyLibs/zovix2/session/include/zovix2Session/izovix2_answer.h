// Read-only views of a request's decoded JSON answer; they belong to their action and are never freed by callers.
#pragma once
#include <zovix2Session/zovix2_sessionTypes.h>

// Value types reported by IZovix2AnswerValue::getType.
enum : int32_t
{
  ZOVIX2_VALUE_NULL = 0,
  ZOVIX2_VALUE_STRING = 1,
  ZOVIX2_VALUE_INT = 2,
  ZOVIX2_VALUE_FLOAT = 3,
  ZOVIX2_VALUE_BOOL = 4,
  ZOVIX2_VALUE_OBJECT = 5,
  ZOVIX2_VALUE_ARRAY = 6,
};

class IZovix2AnswerValue
{
public:
  virtual int32_t getType() const = 0;
  // Valid until the next getString on this view or until the view moves on.
  virtual const char *getString() = 0;
  virtual int64_t getInt() const = 0;
  virtual float getFloat() const = 0;
  virtual bool getBool() const = 0;
  // The next member of an object and its name; null (and *key null) after the last or for another value.
  virtual IZovix2AnswerValue *iterateKey(const char **key) = 0;
  // The next element of an array and its index; null (and *index 0xFFFFFFFF) after the last or for another value.
  virtual IZovix2AnswerValue *iterateIdx(uint32_t *index) = 0;

protected:
  ~IZovix2AnswerValue() = default;
};

class IZovix2Answer
{
public:
  // True when there is no root or the root is null.
  virtual bool empty() const = 0;
  // The next member of an object root and its name; null (and *key null) after the last or for another root.
  virtual IZovix2AnswerValue *iterateKey(const char **key) = 0;

protected:
  ~IZovix2Answer() = default;
};
