// One launcher at a time in a launcher folder: the first holds a lock file there, a later one hands over to it.
#pragma once
#include <zovix2/zv_path.h>
#include <string>

// The lock file in the launcher's folder.
constexpr const char *LAUNCHER_LOCK_FILE = ".launcher.lock";

enum class InstanceLock
{
  TAKEN,   // this launcher holds the folder
  RUNNING, // another launcher holds it; it was asked to bring its window up
  NONE,    // the folder cannot be locked (a read-only folder, a file system without locks): the launcher goes on
};

// Takes the lock of `folder` for this process, or asks the launcher that holds it to bring its window up. The
// holder's process id is in the file; the request is SIGUSR1, which the holder takes on its main loop from the
// moment its id is written. Nothing in the folder changes when another launcher holds it. It runs before the log
// exists: `note` gets the line to tell ("Launcher is already running in ..." for RUNNING, the reason for NONE).
InstanceLock launcher_take_instance_lock(const ZvPath &folder, std::string &note);
// Lets the folder go: before a new instance of the launcher is started, or at the exit.
void launcher_release_instance_lock();
