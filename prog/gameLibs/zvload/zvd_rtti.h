// A minimal run-time type check: cast(id) answers the object itself when it is of the type id names.
#pragma once

using ZvdTypeId = int;

enum : ZvdTypeId
{
  ZVD_TYPE_DOWNLOAD = 0,      // the download action
  ZVD_TYPE_PROGRESS_POLL = 1, // the progress message of a polled project
};

class ZvdRtti
{
public:
  virtual void *cast(ZvdTypeId id) = 0;

protected:
  ~ZvdRtti() = default;
};
