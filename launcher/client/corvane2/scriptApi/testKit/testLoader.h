// The process-wide downloader of the launcher's tests: one loader that keeps to this machine, made on first
// use and set as the launcher's zvload. It is freed when the tests are done, as the launcher frees it when it
// stops, before the projects registered with it go with the process.
#pragma once

class IZovix2Downloader;

namespace launchertest
{
IZovix2Downloader *use_local_loader();
} // namespace launchertest
