// A stand-in of the Steam client library, built in variants: with SteamUtils (FAKE_STEAM_UTILS), with only the
// client interface and the pipe (FAKE_STEAM_INTERNAL), whose initialisation fails (FAKE_STEAM_INIT_FALSE), and
// without any entry point (FAKE_STEAM_NO_SYMBOLS). Each call is appended as one line to the file that
// FAKE_STEAM_RECORD names; FAKE_STEAM_INIT_DELAY_MS holds the initialisation back.
#include <steamApi.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{
void record(const char *line)
{
  const char *path = getenv("FAKE_STEAM_RECORD");
  if (!path)
    return;
  if (FILE *f = fopen(path, "a"))
  {
    fprintf(f, "%s\n", line);
    fclose(f);
  }
}

class FakeUtils final : public ISteamUtils
{
public:
  void SetOverlayNotificationPosition(SteamNotificationPosition position) override
  {
    char line[64];
    snprintf(line, sizeof(line), "position %d", int(position));
    record(line);
  }
  bool BOverlayNeedsPresent() override
  {
    record("needs present");
    return true;
  }
} utils;

[[maybe_unused]] class FakeClient final : public ISteamClient
{
public:
  ISteamUtils *GetISteamUtils(HSteamPipe pipe, const char *version) override
  {
    char line[128];
    snprintf(line, sizeof(line), "utils for pipe %d %s", int(pipe), version);
    record(line);
    return &utils;
  }
} client;
} // namespace

extern "C"
{
#if !defined(FAKE_STEAM_NO_SYMBOLS)
  __attribute__((visibility("default"))) bool SteamAPI_Init()
  {
    if (const char *delay = getenv("FAKE_STEAM_INIT_DELAY_MS"))
      usleep(useconds_t(atoi(delay)) * 1000);
    record("init");
#if defined(FAKE_STEAM_INIT_FALSE)
    return false;
#else
    return true;
#endif
  }

  __attribute__((visibility("default"))) void SteamAPI_Shutdown() { record("shutdown"); }
#endif

#if defined(FAKE_STEAM_UTILS) || defined(FAKE_STEAM_INIT_FALSE)
  __attribute__((visibility("default"))) ISteamUtils *SteamUtils() { return &utils; }
#endif

#if defined(FAKE_STEAM_INTERNAL)
  __attribute__((visibility("default"))) void *SteamInternal_CreateInterface(const char *version)
  {
    char line[128];
    snprintf(line, sizeof(line), "create %s", version);
    record(line);
    return static_cast<ISteamClient *>(&client);
  }
  __attribute__((visibility("default"))) HSteamPipe SteamAPI_GetHSteamPipe() { return 7; }
#endif
}
