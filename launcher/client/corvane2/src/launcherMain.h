// The launcher's main function: start-up in order, the main loop, and the ordered shutdown.
#pragma once

int TamroWinMain(int, bool);
// Stops and deletes the watchdog; registered with atexit, so it runs before the globals are destroyed.
void exitAppHandler();
