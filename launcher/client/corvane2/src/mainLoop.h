// The launcher's main loop on the main thread and the one way it stops.
#pragma once
#include <zovix2/zv_path.h>

class ZvTimer;

constexpr unsigned LAUNCHER_TICK_MS = 3000;
constexpr unsigned LAUNCHER_PASS_SLEEP_MS = 50;

// Ends the loop after the current pass, once the scripts heard "onApplicationExit".
void stopLoop();
// Closes the window (which stops the loop through its "destroy" signal), or stops the loop when there is none.
void exit_launcher();
// Starts the restart-marker timer unless the launcher runs without its start app.
void init_restart_marker_timer(ZvTimer &timer);
// One pass: script frame work, delayed actions, queued callbacks and downloader messages, GTK events, the
// 3-second tick, the restart marker, the slide shows, the sleep.
void main_loop_pass(ZvTimer &tick, ZvTimer &restart_timer, const ZvPath &restart_marker);
// Passes until stopLoop.
void run_main_loop(ZvTimer &tick, ZvTimer &restart_timer, const ZvPath &restart_marker);
