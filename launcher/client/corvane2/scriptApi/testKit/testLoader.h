// The process-wide downloader of the launcher's tests: one loader that keeps to this machine, made on first
// use and set as the launcher's zvload. It lives until the process ends, as the projects registered with it do.
#pragma once

class IZovix2Downloader;

namespace launchertest
{
IZovix2Downloader *use_local_loader();
} // namespace launchertest
