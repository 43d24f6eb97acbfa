// User information and user tags: the session's operations of the same names, in this slot order.
#pragma once
#include <zovix2Session/zovix2_sessionTypes.h>

class IZovix2UserProc
{
public:
  virtual Zovix2Status getUserInfoSync(IZovix2UserInfo **info) = 0;
  virtual Zovix2Status getUserInfoAsync(Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status getBasicUserInfoSync(IZovix2UserInfo **info) = 0;
  virtual Zovix2Status getBasicUserInfoAsync(Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status addUserTagSync(const char *tag) = 0;
  virtual Zovix2Status addUserTagAsync(const char *tag, Zovix2AsyncCall *call) = 0;
  virtual Zovix2Status addUserTagsSync(const char **tags, unsigned count) = 0;
  virtual Zovix2Status addUserTagsAsync(const char **tags, unsigned count, Zovix2AsyncCall *call) = 0;

protected:
  ~IZovix2UserProc() = default;
};
