// Native receivers of one boolean answer of a launcher operation (a fast check, a version check).
#pragma once
#include <zovix2/zv_event.h>
#include <stdint.h>
#include <string>

class IScriptCall
{
public:
  // ok false: no answer could be obtained, and value means nothing.
  virtual void callBool(bool ok, bool value) = 0;

protected:
  ~IScriptCall() = default;
};

// Lets the caller wait for the answer: result is the value (0 or 1) when ok, else 2.
class SyncScriptCall final : public IScriptCall
{
public:
  void callBool(bool ok, bool value) override
  {
    result = ok ? int32_t(value ? 1 : 0) : 2;
    done.set();
  }

  int32_t result = 0;
  ZvEvent done;
};
