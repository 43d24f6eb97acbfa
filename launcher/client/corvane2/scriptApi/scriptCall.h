// A native receiver of one boolean answer, and the one a caller waits on.
#pragma once
#include <zovix2/zv_event.h>
#include <atomic>
#include <stdint.h>

class IScriptCall
{
public:
  // ok false: no answer could be obtained.
  virtual void callBool(bool ok, bool value) = 0;

protected:
  ~IScriptCall() = default;
};

class SyncScriptCall : public IScriptCall
{
public:
  // value (0 or 1) when ok, else 2; then done.
  void callBool(bool ok, bool value) override
  {
    result = ok ? int32_t(value) : 2;
    done.set();
  }

  std::atomic<int32_t> result{0};
  ZvEvent done;
};
