/*
 * Puts a static hook in AppWindow::messageHook while the recorder lives and restores the previous
 * one afterwards; the hook reaches its recorder through current.
 */
#include "dialogRecorder.h"
#include <gtk/gtk.h>

namespace launchertest
{
DialogRecorder *DialogRecorder::current = nullptr;

DialogRecorder::DialogRecorder(bool answer_yes) : answerYes(answer_yes), prev(AppWindow::messageHook)
{
  current = this;
  AppWindow::messageHook = &hook;
}

DialogRecorder::~DialogRecorder()
{
  AppWindow::messageHook = prev;
  current = nullptr;
}

std::vector<DialogRecorder::Box> DialogRecorder::boxes()
{
  std::lock_guard<std::mutex> g(mutex);
  return recorded;
}

int DialogRecorder::hook(AppWindow::MessageKind kind, const char *text)
{
  DialogRecorder *r = current;
  if (!r)
    return GTK_RESPONSE_NONE;
  std::lock_guard<std::mutex> g(r->mutex);
  r->recorded.push_back({kind, text ? text : ""});
  // Only a QUESTION uses the set answer; other kinds return OK even when answerYes is false.
  if (kind != AppWindow::MessageKind::QUESTION)
    return GTK_RESPONSE_OK;
  return r->answerYes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO;
}
} // namespace launchertest
