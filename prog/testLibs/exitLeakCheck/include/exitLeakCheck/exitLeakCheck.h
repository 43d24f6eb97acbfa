// The end of a test program that runs GTK: its other threads settle before the sanitizer's leak check.
// LeakSanitizer stops every thread of the process to scan it, and a thread that is starting or ending meanwhile
// can make that stop fault ("Tracer caught signal 11"). Linked into a program, this library runs the leak check
// at exit itself, once GLib's idle pool threads are stopped and the threads still ending (the desktop
// libraries' detached ones, the last tail of joined ones) are gone; GLib's workers that live as long as the
// process ("gmain", "gdbus", "pool-spawner") wait idle and stay. Without LeakSanitizer the exit is left as it is.
#pragma once
#include <string>
#include <vector>

namespace exit_leak_check
{
// The threads but the caller and GLib's lifelong workers ("name (tid)").
std::vector<std::string> running_threads();
// Stops GLib's unused pool threads and waits up to timeoutMs for every thread but the caller and GLib's
// lifelong workers to end; returns those still there ("name (tid)"), empty when all ended.
std::vector<std::string> settle_threads(int timeoutMs);
} // namespace exit_leak_check
