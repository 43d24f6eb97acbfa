// The window's functions in the launcher's window seam: the one AppWindow object and its page behaviours.
#pragma once

bool app_window_create(int width, int height, const char *skin);
void *app_window_handle();
void app_window_exit(int code);
void app_window_act_slides();
