// The Steam loader: when the launcher was started from Steam, the Steam client library beside the executable is
// opened and initialised on a background job, so that the overlay's notifications can be put at the top right;
// it is shut down when the launcher exits. Every failure is only logged. Main thread, but for the job.
#pragma once

namespace SteamPopupAsync
{
// True when the initialisation job was started.
bool init();
// Now when initialised, else as soon as the initialisation has ended (once, however often it is asked).
void setTopRight();
bool overlayNeedRedraw();
void shutdown();
// Waits until the last started initialisation has ended, either way; true when it has (for tools and tests).
bool waitInitEnded(int ms);
} // namespace SteamPopupAsync

// Whether some environment entry begins with "SteamAppId".
bool is_launched_from_steam();
