// Launcher plug-ins: signed zip archives in "launcher_plug" beside the executable, mounted into the launcher's
// file space and kept current through the manifest-master update service; the script learns how each was
// mounted (a MountMode) through a function or an event. Also the development folder mount and the hand-over of
// a game manifest's zip sections to its download project.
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
// The first argument is the game folder, the second the project name.
void zvp_section_zip_handler(const char *folder, const char *project, const char *section, const char *mountName,
  Sqbind::Object callback, bool checkSign);
bool zvp_handle_zip_section(const char *folder, const char *project);
