// Events of a project's storage for its download action. While a torrent runs they go through a sink into
// the torrent's alert queue, so that the action sees them in order with the session's alerts; otherwise they
// wait here.
#pragma once
#include <stdint.h>
#include <functional>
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
  using Sink = std::function<void(const ZvdDiskEvent &)>;

  void push(const ZvdDiskEvent &e)
  {
    std::lock_guard<std::mutex> g(mutex);
    if (sink)
      sink(e);
    else
      events.push_back(e);
  }
  zv::vector<ZvdDiskEvent> drain()
  {
    std::lock_guard<std::mutex> g(mutex);
    zv::vector<ZvdDiskEvent> out;
    out.swap(events);
    return out;
  }
  // An empty sink detaches; a push running on another thread finishes before this returns.
  void setSink(Sink s)
  {
    std::lock_guard<std::mutex> g(mutex);
    sink = std::move(s);
  }

private:
  std::mutex mutex;
  Sink sink;
  zv::vector<ZvdDiskEvent> events;
};
