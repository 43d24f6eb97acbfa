// The window's event handler: page elements name, in plain attributes, the script function to call or the "ui"
// event to send for each user action. It also moves the focus away from clicked buttons to a hidden input.
#pragma once
#include <sciterSdk.h>

class AppEH : public sciter::event_handler
{
public:
  ~AppEH() override = default;
  bool subscription(HELEMENT, uint32_t &event_groups) override;
  bool handle_mouse(HELEMENT he, HeMouseParams &p) override;
  bool handle_focus(HELEMENT he, HeFocusParams &p) override;
  bool handle_event(HELEMENT he, HeBehaviorEventParams &p) override;

  // Whether the element or an ancestor has a known control behaviour.
  static bool isChildOfControl(HELEMENT he);
};

extern AppEH htmlEh;
// The hidden input of the current page; forgotten (not deleted) each time the handler is attached.
void app_eh_forget_fake_focus();
