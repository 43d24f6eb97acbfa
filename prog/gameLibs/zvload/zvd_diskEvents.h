// Events of a project's storage for its download action, which drains them beside the session's alerts.
#pragma once
#include <stdint.h>
#include <mutex>
#include <zovix2/zv_types.h>

struct ZvdDiskEvent
{
  enum Type
  {
    FILE_COMPLETE,
  };
  Type type;
  int32_t storageIndex; // -1 when the manifest file has no storage file
};

class ZvdDiskEvents
{
public:
  void push(const ZvdDiskEvent &e)
  {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back(e);
  }
  zv::vector<ZvdDiskEvent> drain()
  {
    std::lock_guard<std::mutex> g(mutex);
    zv::vector<ZvdDiskEvent> out;
    out.swap(events);
    return out;
  }

private:
  std::mutex mutex;
  zv::vector<ZvdDiskEvent> events;
};
