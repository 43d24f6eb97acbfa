// What the launcher needs of the Linux desktop: its window's title, size and position, starting programs,
// opening links, the user's location code and the screen's resolutions.
#pragma once
#include <zovix2/zv_types.h>
#include <set>
#include <utility>

void set_window_title(const char *title);
void get_window_size(int &width, int &height);
void set_window_size(int width, int height);
void move_window_on_center();

// Starts the program (a path, never looked up on the search path) in its own folder, with the parameter text as
// one argument when it is not empty; true when it was started.
bool linux_shell_execute(const char *file, const char *params);
// The same with each argument apart.
bool linux_shell_execute_argv(const char *file, const zv::string_vector &args);
// Opens an http or https URL with the desktop's default handler; other schemes are refused.
void linux_open_url(const char *url);
// Two lower-case letters from the message locale: the country when it names one, else the language; "en".
zv::string linux_get_location();
void linux_get_def_resolution(int &width, int &height);
void linux_get_resolutions(std::set<std::pair<int, int>> &out);
