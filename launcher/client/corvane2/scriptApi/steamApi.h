// The entry points and the two interfaces of the Steam client library that the launcher uses. The library is
// never linked: it is opened at run time and these are looked up by name. The slot layout of the interfaces is
// the launcher's own (the fake library of the tests implements it); it has not been tried against the real
// library.
#pragma once
#include <stdint.h>

using HSteamPipe = int32_t;

// Where the overlay shows its notifications; the launcher asks for the top right.
enum SteamNotificationPosition : int32_t
{
  STEAM_POSITION_TOP_LEFT = 0,
  STEAM_POSITION_TOP_RIGHT = 1,
  STEAM_POSITION_BOTTOM_LEFT = 2,
  STEAM_POSITION_BOTTOM_RIGHT = 3,
};

class ISteamUtils
{
public:
  virtual void SetOverlayNotificationPosition(SteamNotificationPosition position) = 0;
  virtual bool BOverlayNeedsPresent() = 0;

protected:
  ~ISteamUtils() = default;
};

class ISteamClient
{
public:
  virtual ISteamUtils *GetISteamUtils(HSteamPipe pipe, const char *version) = 0;

protected:
  ~ISteamClient() = default;
};

constexpr const char *STEAM_CLIENT_VERSION = "SteamClient020";
constexpr const char *STEAM_UTILS_VERSION = "SteamUtils010";

extern "C"
{
  using SteamAPI_Init_fn = bool (*)();
  using SteamAPI_Shutdown_fn = void (*)();
  using SteamUtils_fn = ISteamUtils *(*)();
  using SteamInternal_CreateInterface_fn = void *(*)(const char *version);
  using SteamAPI_GetHSteamPipe_fn = HSteamPipe (*)();
}
