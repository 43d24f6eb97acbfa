// InitOnDemand: the holder of an object made on first demand. Constant-initialised, so it may be used from
// any static constructor. At process exit it frees a remaining object only when
// g_destroy_init_on_demand_in_dtor is set (by default the memory is left to the process's end).
#pragma once

extern bool g_destroy_init_on_demand_in_dtor;

template <typename T>
class InitOnDemand
{
public:
  constexpr InitOnDemand() = default;
  ~InitOnDemand()
  {
    if (g_destroy_init_on_demand_in_dtor)
      demandDestroy();
  }
  InitOnDemand(const InitOnDemand &) = delete;
  InitOnDemand &operator=(const InitOnDemand &) = delete;

  T *get() const { return obj; }
  T *operator->() const { return obj; }
  T &operator*() const { return *obj; }
  explicit operator bool() const { return obj != nullptr; }

  // Makes the object when there is none and returns it. The holder takes no lock: its users serialise
  // creation and destruction against every access.
  T *demandInit()
  {
    if (!obj)
      obj = new T();
    return obj;
  }
  void demandDestroy()
  {
    T *o = obj;
    obj = nullptr;
    delete o;
  }

private:
  T *obj = nullptr;
};
