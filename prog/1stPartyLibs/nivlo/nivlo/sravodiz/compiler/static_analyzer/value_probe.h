// A window on the value flow for tests: while a probe is installed, every call of a function with the
// probe's name (a plain identifier as the callee) shows the probe, for each identifier argument, the
// record the name has at that point and whether the expression may be null. The walk itself is not changed.
// One probe for the process; install it only while no analysis runs on another thread.
#pragma once
#include <sravodiz.h>

namespace SQCompilation
{
class CallExpr;
class Id;
struct ValueRef;

class IValueProbe
{
public:
  virtual const char *probeName() const = 0;
  // v is null when the name has no record; muted: the first, silent pass over a loop body.
  virtual void onProbe(const char *sourceName, const CallExpr *call, const Id *argument, const ValueRef *v,
    bool nullable, bool muted) = 0;

protected:
  ~IValueProbe() = default;
};

// The installed probe, or null.
IValueProbe *valueProbe();
// Installs a probe (null removes it); the previous one is returned.
IValueProbe *setValueProbe(IValueProbe *probe);
} // namespace SQCompilation
