// The window's life: creation, the page load, the size, the exit, the caption, and the engine's host callback
// with its resources from the file space and over https.
#include "appWindow.h"
#include "appEH.h"
#include "appWindowSeam.h"
#include "pageBehaviors.h"
#include "windowText.h"
#include "launcherGlobals.h"
#include "mainLoop.h"
#include "startApp.h"
#include "linux/linuxHelpers.h"
#include <fetchLimits.h>
#include <fileManager.h>
#include <httpCallCb.h>
#include <localize.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_memIo.h>
#include <util/tmv_delayedAction.h>
#include <zovix2/zv_http.h>
#include <gtk/gtk.h>
#include <atomic>
#include <memory>
#include <string.h>

namespace
{
std::atomic<AppWindow *> instance{nullptr};
HWINDOW window_handle = nullptr;
// Set when GTK destroyed the window: its handle is then given to no one, so that nothing reaches a freed widget.
bool window_destroyed = false;

void on_window_destroyed(GtkWidget *, gpointer) { window_destroyed = true; }
// Counts page loads: an https body is handed over only while the page that asked for it is shown.
std::atomic<uint32_t> page_generation{0};
// The start-up measurement's mark: the first frame the window drew.
bool first_frame_logged = false;

const HtmlEngineApi *sapi() { return sciter::api(); }

bool has_prefix(const zv::string16 &uri, const char *prefix)
{
  size_t i = 0;
  for (; prefix[i]; i++)
    if (i >= uri.size() || uri[i] > 0x7f || g_ascii_tolower(char(uri[i])) != g_ascii_tolower(prefix[i]))
      return false;
  return true;
}

// Hands a fetched body to the engine on the main thread, unless the page was replaced meanwhile.
void deliver_body(const zv::string &url, const zv::bytes &body, uint32_t generation)
{
  if (!instance || !AppWindow::getAppWnd() || generation != page_generation)
  {
    logmessage(LOGLEVEL_DEBUG, "Resource %s dropped: its page is gone", url.c_str());
    return;
  }
  const zv::string16 uri = window_utf16(url);
  if (!sapi()->dataReady(window_handle, uri.c_str(), reinterpret_cast<const uint8_t *>(body.data()), uint32_t(body.size())))
    logmessage(LOGLEVEL_DEBUG, "Resource %s was not awaited", url.c_str());
}

void queue_body(const zv::string &url, const zv::bytes &body, uint32_t generation)
{
  add_delayed_action(make_delayed_action([url, body, generation] { deliver_body(url, body, generation); }),
    "sciter resource");
}

// One https resource of a page: the window's callbacks with the page it was asked for; it ends with the request.
class ResourceRequest final : public IHttpCallback
{
public:
  explicit ResourceRequest(uint32_t page) : generation(page) {}
  bool onHttpStart(const zv::string &url) override
  {
    AppWindow *w = instance;
    return w && w->onHttpStart(url);
  }
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override { queue_body(url, body, generation); }
  void onHttpError(const zv::string &, int) override {}
  void onHttpEnd(const zv::string &) override { delete this; }
  void onHttpProgress(const zv::string &, int) override {}

private:
  const uint32_t generation;
};
} // namespace

AppWindow::MessageHook AppWindow::messageHook = nullptr;
zv::string AppWindow::retBuff;
zv::string16 AppWindow::unicodeStr;

AppWindow *app_window() { return instance; }

AppWindow::AppWindow(FileManager &file_manager) : fileManager(file_manager) { instance = this; }

AppWindow::~AppWindow() { instance = nullptr; }

bool AppWindow::create(int width, int height, const char *page)
{
  if (window_handle)
    return true;
  const HeRect frame{0, 0, width, height};
  window_handle = sapi() ? sapi()->createWindow(HE_WF_TITLEBAR | HE_WF_CONTROLS, &frame, nullptr, nullptr, nullptr) : nullptr;
  if (!window_handle)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't create window");
    return false;
  }
  g_signal_connect(static_cast<GtkWidget *>(window_handle), "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  if (!loadSkin(page))
    return false;
  skinFile = page ? page : "";
  adjustWindowSize(true);
  return true;
}

bool AppWindow::loadSkin(const char *page)
{
  MemGeneralLoadCB *handle = page ? fileManager.getFileHandle(page) : nullptr;
  if (!handle)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't get skin file %s", page ? page : "");
    return false;
  }
  std::unique_ptr<InPlaceMemLoadCB> localized(localize_mem(handle, false));
  sapi()->setHostCallback(window_handle, sciterNotify, nullptr);
  const uint32_t shown = page_generation++;
  const bool loaded = localized && sapi()->loadHtml(window_handle, reinterpret_cast<const uint8_t *>(localized->data()),
                                     uint32_t(localized->size()), nullptr);
  // A page that does not load leaves the window with the one it showed, whose resources still come.
  HELEMENT root = nullptr;
  if (!loaded && sapi()->getRootElement(window_handle, &root) == HE_OK && root)
    page_generation = shown;
  logmessage(LOGLEVEL_DEBUG, loaded ? "Loaded skin %s" : "Couldn't load skin %s", page);
  setEH();
  return true;
}

bool AppWindow::reloadSkin(bool resize_only)
{
  logmessage(LOGLEVEL_DEBUG, "Reloading...");
  reload_files();
  if (resize_only)
    adjustWindowSize(false);
  else
    loadSkin(skinFile.str());
  logmessage(LOGLEVEL_DEBUG, "Reload complete");
  return true;
}

bool AppWindow::adjustWindowSize(bool)
{
  int ww = 0, wh = 0;
  get_window_size(ww, wh);
  logmessage(LOGLEVEL_DEBUG, "Window size %dx%d", ww, wh);
  const uint32_t w = sapi()->getMinWidth(window_handle);
  const uint32_t h = sapi()->getMinHeight(window_handle, w);
  logmessage(LOGLEVEL_DEBUG, "Sciter content size %ux%u", w, h);
  if (w == 0 || h == 0)
  {
    // A page that did not load, or that holds nothing, gives no size: the window keeps the one it has.
    logmessage(LOGLEVEL_DEBUG, "The page gives no window size: the window stays %dx%d", ww, wh);
    return true;
  }
  if (int(w) != ww || int(h) != wh)
  {
    set_window_size(int(w), int(h));
    logmessage(LOGLEVEL_DEBUG, "Resize window to %dx%d", int(w), int(h));
  }
  return true;
}

int AppWindow::setEH()
{
  app_eh_forget_fake_focus();
  return sciter::attach_window_handler(window_handle, &htmlEh, HE_HANDLE_MOUSE | HE_HANDLE_BEHAVIOR_EVENT);
}

int AppWindow::detachEH() { return sciter::detach_window_handler(window_handle, &htmlEh); }

void AppWindow::exit(int code)
{
  debug_flush(false);
  launcher_return_code = code;
  exit_launcher();
}

HWINDOW AppWindow::getAppWnd() { return window_destroyed ? nullptr : window_handle; }

void AppWindow::setCaption(const char *text)
{
  if (!text || !*text)
    return;
  zv::string title;
  getHtmlFreeText(text, title);
  set_window_title(title.c_str());
}

void AppWindow::getHtmlFreeText(const char *text, zv::string &out)
{
  out.clear();
  if (!text)
    return;
  const char *p = text;
  for (const char *open = strchr(p, '<'); open; open = strchr(p, '<'))
  {
    const char *close = strchr(open, '>');
    if (!close)
      break;
    out.append(p, open).push_back(' ');
    p = close + 1;
  }
  out.append(p);
}

void AppWindow::updateCarousel(const char *html)
{
  if (html && *html)
    carousel.updateHtml(html);
}

uint32_t AppWindow::sciterNotify(HeNotification *notification, void *)
{
  switch (notification->code)
  {
    case HE_NOTIFY_LOAD_DATA:
    {
      AppWindow *w = instance;
      return w ? w->loadData(reinterpret_cast<HeLoadDataNotification *>(notification)) : uint32_t(HE_LOAD_DISCARD);
    }
    case HE_NOTIFY_ATTACH_BEHAVIOR:
      return sciter::behavior_factory::attach(reinterpret_cast<HeBehaviorNotification *>(notification)) ? 1 : 0;
    case HE_NOTIFY_FIRST_FRAME:
      if (!first_frame_logged)
        logmessage(LOGLEVEL_DEBUG, "First frame drawn");
      first_frame_logged = true;
      return 0;
    default: return 0;
  }
}

uint32_t AppWindow::loadData(HeLoadDataNotification *request)
{
  const zv::string16 uri(request->uri, request->uriLength);
  if (has_prefix(uri, "sciter:"))
    return HE_LOAD_DEFAULT;
  // The engine decodes a data: URI itself, within its image budgets, when the host gives nothing for it.
  if (has_prefix(uri, "data:"))
    return HE_LOAD_DEFAULT;
  if (has_prefix(uri, "http://"))
  {
    logmessage(LOGLEVEL_DEBUG, "Resource %s refused: plain http", window_utf8(uri).c_str());
    return HE_LOAD_DISCARD;
  }
  if (has_prefix(uri, "https://"))
  {
    // The launcher's bundle is trusted for the host, as for the scripts' own requests.
    add_ca_url(ZvUrl(window_utf8(uri)));
    const uint64_t limit = request->dataType == HE_RT_IMAGE ? PAGE_IMAGE_MAX_SIZE : PAGE_RESOURCE_MAX_SIZE;
    auto *resource = new ResourceRequest(page_generation);
    if (launcher_fetch_get(window_utf8(uri).c_str(), limit, resource))
      return HE_LOAD_DEFAULT;
    delete resource;
    return HE_LOAD_DISCARD;
  }

  size_t skip = 0;
  if (has_prefix(uri, "file://"))
    skip = uri.size() > 7 && uri[7] == '/' ? 8 : 7;
  const ZvPath path(window_utf8(uri.substr(skip)));
  MemGeneralLoadCB *file = fileManager.getFileHandle(path);
  if (!file)
  {
    logmessage(LOGLEVEL_DEBUG, "Resource %s not found", path.c_str());
    return HE_LOAD_DISCARD;
  }
  sapi()->dataReady(window_handle, request->uri, reinterpret_cast<const uint8_t *>(file->data()), uint32_t(file->size()));
  return HE_LOAD_DEFAULT;
}

bool AppWindow::onHttpStart(const zv::string &) { return instance != nullptr; }

void AppWindow::onHttpResponse(const zv::string &url, const zv::bytes &body) { queue_body(url, body, page_generation); }

// The launcher's window seam.
bool app_window_create(int width, int height, const char *skin)
{
  AppWindow *w = instance;
  return w && w->create(width, height, skin);
}
void *app_window_handle() { return AppWindow::getAppWnd(); }
void app_window_exit(int code) { AppWindow::exit(code); }
void app_window_act_slides() { slides.act(); }

// The window object lives from before main to after it.
AppWindow appWnd(fileMgr);
