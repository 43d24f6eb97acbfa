// Launcher plug-ins: signed zip archives in "launcher_plug" beside the executable, mounted into the launcher's
// file space and kept current through the manifest-master update service; the script learns how each was
// mounted (a MountMode) through a function or an event. Also the development folder mount.
#pragma once
#include <sqbind/sqbind.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_path.h>

// The plug-in's archive path, its folder created when needed; empty when the folder cannot be made.
ZvPath plugin_archive_path(const zv::string &pluginName);
// Sends {mode, files} on the event bus; listeners run before it returns on the main thread, in the next frame
// from any other.
void send_mount_event(const zv::string &eventName, int mode, const ZvPathSet &files);

// Script functions.
bool mount_dir(const char *mountName, const char *folder);
void mount_plugin(const char *mountName, const char *pluginName, bool mountLocalFirst, Sqbind::Object callback);
