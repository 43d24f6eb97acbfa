// The launcher's one top-level window: the HTML page drawn by the engine, its resources (from the file space, or
// over https through the SDK client), element lookup by id or selector and the DOM accessors the scripts use,
// element values, modal message boxes, the caption and the hiding of children that do not fit their box.
//
// Everything runs on the main thread, except onHttpStart and onHttpResponse, which the HTTP client calls on the
// request's thread. Getters that return text return a pointer into retBuff, valid until the next such call.
#pragma once
#include <sciterSdk.h>
#include <util/tmv_string.h>
#include <zovix2/zv_httpCallback.h>
#include <zovix2/zv_types.h>
#include <stdint.h>
#include <vector>

class FileManager;

// The value of an element as getValue reads it.
struct ElementValue
{
  enum Kind : int32_t
  {
    NONE = 0,
    INTEGER = 1,
    REAL = 2,
    STRING = 3,
    BOOL = 4,
  };
  int32_t kind = NONE;
  union
  {
    int32_t i;
    float f;
    const char *s;
    bool b;
    uint64_t raw = 0;
  };
};

// The engine's strings into the window's buffers: each replaces the content of the string given as parameter.
void sciter_zvstringw_getter(const char16_t *text, uint32_t length, void *param);
void sciter_zvstring_getter(const char *text, uint32_t length, void *param);
void sciter_zvstring_getter(const uint8_t *bytes, uint32_t length, void *param);
void sciter_zvstringw_to_string_getter(const char16_t *text, uint32_t length, void *param);

class AppWindow : public IHttpCallback
{
public:
  enum class MessageKind
  {
    INFO,
    ERROR,
    QUESTION,
  };
  // Answers a message box in place of the real dialog (tests): the kind and the text give a GTK response code.
  using MessageHook = int (*)(MessageKind kind, const char *text);
  static MessageHook messageHook;

  explicit AppWindow(FileManager &file_manager);
  ~AppWindow();
  AppWindow(const AppWindow &) = delete;
  AppWindow &operator=(const AppWindow &) = delete;

  bool create(int width, int height, const char *page);
  bool loadSkin(const char *page);
  bool reloadSkin(bool resize_only);
  bool adjustWindowSize(bool);
  static int setEH();
  static int detachEH();
  static void exit(int code);
  static HWINDOW getAppWnd();
  static void setCaption(const char *text);
  static void getHtmlFreeText(const char *text, zv::string &out);
  static void updateCarousel(const char *html);
  static void recreateUi() {}
  static void getUiHtml(zv::bytes &) {}

  // Lookup.
  static HELEMENT findElement(const char *id);
  static HELEMENT findElement(const char *id, const char *parent_id);
  static void findElements(const char *selector, std::vector<HELEMENT> &out);
  static bool isElementId(const char *text);
  static void findElementsByIdOrSelector(const char *sel, std::vector<HELEMENT> &out);

  // State and DOM accessors: `sel` takes an id or a selector, `id` an id only.
  static void setControlState(const char *sel, uint32_t set, uint32_t clear);
  static void enable(const char *sel) { setControlState(sel, 0, HE_STATE_DISABLED); }
  static void disable(const char *sel) { setControlState(sel, HE_STATE_DISABLED, 0); }
  static void check(const char *sel) { setControlState(sel, HE_STATE_CHECKED, 0); }
  static void uncheck(const char *sel) { setControlState(sel, 0, HE_STATE_CHECKED); }
  static uint32_t getControlState(const char *id);
  static bool isEnabled(const char *id);
  static bool isChecked(const char *id);
  static bool isVisible(const char *id);
  static bool exists(const char *id) { return findElement(id) != nullptr; }
  // False when the engine refused the HTML (the element then keeps its content); true also when no element is found.
  static bool setHtml(const char *id, const char *html);
  static bool setOuterHtml(const char *id, const char *html);
  static const char *getHtml(const char *id, bool outer);
  static void setText(const char *id, const char *text);
  static const char *getText(const char *id);
  static void setAttribute(const char *sel, const char *name, const char *value);
  static const char *getAttribute(const char *id, const char *name);
  static void setStyleAttribute(const char *sel, const char *name, const char *value);
  static const char *getStyleAttribute(const char *id, const char *name);
  static void show(const char *sel) { setStyleAttribute(sel, "visibility", "visible"); }
  static void hide(const char *sel) { setStyleAttribute(sel, "visibility", "hidden"); }
  static void display(const char *sel, bool on) { setStyleAttribute(sel, "display", on ? "block" : "none"); }
  static void deleteElement(const char *id, bool update_parent);
  static void hidePartialOverflow(const char *id);

  // Element values.
  static void setValueInt(const char *id, int value);
  static void setValueReal(const char *id, float value);
  static void setValueBool(const char *id, bool value);
  static void setValueStr(const char *id, const char *utf8);
  template <typename T>
  static void setValue(const char *id, T value);
  static int getValueInt(const char *id, int def);
  static float getValueReal(const char *id, float def);
  static bool getValueBool(const char *id, bool def);
  template <typename T>
  static T getValue(const char *id, T def);
  static const char *getValueStr(const char *id, const char *def);
  static ElementValue getValue(const char *id);

  // Message boxes over the window; the caption is not shown.
  static void infoMessage(const char *text, const char *caption);
  static void errorMessage(const char *text, const char *caption);
  static bool questMessage(const char *text, const char *caption);

  // The engine's host callback.
  static uint32_t sciterNotify(HeNotification *notification, void *param);
  uint32_t loadData(HeLoadDataNotification *request);

  bool onHttpStart(const zv::string &url) override;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  void onHttpError(const zv::string &, int) override {}
  void onHttpEnd(const zv::string &) override {}
  void onHttpProgress(const zv::string &, int) override {}

  static zv::string retBuff;
  static zv::string16 unicodeStr;

private:
  static void freeFocusFromSelect();
  static int runMessage(MessageKind kind, const char *text);

  FileManager &fileManager;
  String skinFile;
};

// The one window object, null before its construction and after its destruction.
AppWindow *app_window();

template <>
void AppWindow::setValue<const char16_t *>(const char *id, const char16_t *value);
template <>
bool AppWindow::getValue<bool>(const char *id, bool def);
