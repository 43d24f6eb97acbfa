// The launcher's message boxes answered by the test: every box is recorded with its kind and text, and a
// question gets the answer the test set. One recorder at a time; the real dialogs come back when it goes.
#pragma once
#include <appWnd/appWindow.h>
#include <mutex>
#include <string>
#include <vector>

namespace launchertest
{
class DialogRecorder
{
public:
  struct Box
  {
    AppWindow::MessageKind kind;
    std::string text;
  };

  explicit DialogRecorder(bool answer_yes = false);
  ~DialogRecorder();
  DialogRecorder(const DialogRecorder &) = delete;
  DialogRecorder &operator=(const DialogRecorder &) = delete;

  void answer(bool yes) { answerYes = yes; }
  std::vector<Box> boxes();

private:
  static int hook(AppWindow::MessageKind kind, const char *text);

  std::mutex mutex;
  std::vector<Box> recorded;
  bool answerYes;
  AppWindow::MessageHook prev;
  static DialogRecorder *current;
};
} // namespace launchertest
