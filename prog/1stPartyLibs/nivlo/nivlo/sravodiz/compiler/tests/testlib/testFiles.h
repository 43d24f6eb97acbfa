// Small helpers of the compiler's tests: the script files of a folder, a file's text, and a piece of work
// run on a thread with a small stack.
#pragma once
#include <functional>
#include <stddef.h>
#include <string>
#include <vector>

namespace sqtest
{
// The names of the ".nut" files in dir, sorted; empty when the folder cannot be read.
std::vector<std::string> nut_files(const std::string &dir);
// The whole text of a file; empty when it cannot be read.
std::string read_text(const std::string &path);
// Runs work on a new thread with a stack of stackBytes and waits for it; false when the thread could not start.
bool run_on_small_stack(const std::function<void()> &work, size_t stackBytes = 512 * 1024);
} // namespace sqtest
