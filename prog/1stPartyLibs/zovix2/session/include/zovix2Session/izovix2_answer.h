// Read-only view of a request's decoded JSON answer; it belongs to its action and is never freed by callers.
#pragma once
#include <zovix2Session/zovix2_sessionTypes.h>

class IZovix2AnswerValue;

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
