// Loads the HTML engine "libsciter-gtk.so" (beside the executable, else through the system's library search) and
// takes its API table for the window code.
#pragma once
#include <htmlEngineApi.h>

constexpr const char *HTML_ENGINE_LIBRARY = "libsciter-gtk.so";

// The table, loaded once; null after one line on standard error when the library, its entry or a table of this
// version cannot be had.
const HtmlEngineApi *load_sciter_engine();
