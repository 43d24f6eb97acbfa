// Owning handle of a system or library object: the closer runs when the handle is reset or destroyed.
#pragma once
#include <stdio.h>
#include <utility>

struct ZvFileClose
{
  void operator()(FILE *f) const
  {
    if (f)
      fclose(f);
  }
};

template <typename T, typename Closer>
class ZvSysHandle
{
public:
  ZvSysHandle() = default;
  explicit ZvSysHandle(T h) : handle(h) {}
  ~ZvSysHandle() { reset(); }
  ZvSysHandle(const ZvSysHandle &) = delete;
  ZvSysHandle &operator=(const ZvSysHandle &) = delete;
  ZvSysHandle(ZvSysHandle &&o) noexcept : handle(o.release()) {}
  ZvSysHandle &operator=(ZvSysHandle &&o) noexcept
  {
    if (this != &o)
      reset(o.release());
    return *this;
  }

  // Closes the held object (when there is one and it differs from h) and keeps h.
  void reset(T h = T())
  {
    if (handle != h)
    {
      T old = handle;
      handle = h;
      if (old)
        Closer()(old);
    }
  }
  T release()
  {
    T h = handle;
    handle = T();
    return h;
  }
  T get() const { return handle; }
  bool valid() const { return handle != T(); }
  explicit operator bool() const { return valid(); }

private:
  T handle = T();
};

using ZvFileHandle = ZvSysHandle<FILE *, ZvFileClose>;
