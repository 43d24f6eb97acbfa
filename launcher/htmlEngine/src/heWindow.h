// A page window: a GtkWindow holding the page widget, its current page, the host callback and the window's
// event handlers. It draws the page itself when something changes and when GTK asks for a frame.
#pragma once
#include "heContainer.h"
#include "hePage.h"
#include <gtk/gtk.h>
#include <memory>
#include <vector>

namespace htmlengine
{
class Window
{
public:
  // Null without a display (GTK not initialised) or with flags this engine does not have.
  static Window *create(uint32_t flags, const HeRect *frame);
  // The live window of a handle; null for a destroyed or unknown one.
  static Window *find(HWINDOW handle);

  HWINDOW handle() const { return area; }
  GtkWidget *widget() const { return area; }
  Page *page() const { return current.get(); }

  uint32_t notify(HeNotification *n);
  void setHostCallback(HeHostCallback *cb, void *param);
  bool load(const std::string &html, const std::string &baseUrl);
  void attachHandler(HeElementProc *proc, void *tag, uint32_t subscription);
  bool detachHandler(HeElementProc *proc, void *tag);
  const std::vector<Handler> &windowHandlers() const { return handlers; }
  uint32_t minWidth();
  uint32_t minHeight(uint32_t width);
  int width() const;
  int height() const;
  void queuePaint();
  void setCursor(const char *name);

  // Held by every entry from GTK or the table: the window and its retired pages stay allocated until the
  // outermost one ends, whatever the host does meanwhile.
  struct Busy
  {
    explicit Busy(Window &w);
    ~Busy();
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;
    Window &w;
  };

private:
  Window() = default;
  ~Window();

  void paint(cairo_t *cr, const GdkRectangle &clip);
  void paintNow();
  void frameDrawn();
  void destroyed();
  void retire();
  void settle();

  static gboolean on_draw(GtkWidget *, cairo_t *cr, gpointer self);
  static gboolean on_motion(GtkWidget *, GdkEventMotion *e, gpointer self);
  static gboolean on_button(GtkWidget *, GdkEventButton *e, gpointer self);
  static gboolean on_leave(GtkWidget *, GdkEventCrossing *e, gpointer self);
  static gboolean on_key(GtkWidget *, GdkEventKey *e, gpointer self);
  static void on_size(GtkWidget *, GdkRectangle *a, gpointer self);
  static void on_destroy(GtkWidget *, gpointer self);
  static gboolean on_paint_idle(gpointer self);

  GtkWidget *toplevel = nullptr;
  GtkWidget *area = nullptr;
  Container container;
  std::unique_ptr<Page> current;
  std::vector<std::unique_ptr<Page>> retired;
  HeHostCallback *hostCallback = nullptr;
  void *hostParam = nullptr;
  std::vector<Handler> handlers;
  int busy = 0;
  bool dead = false;
  bool loadingNow = false;
  bool firstFrameDue = false;
  guint paintSource = 0;
  std::string cursorName;
  int lastWidth = -1, lastHeight = -1;
  int frameWidth = 1, frameHeight = 1;
};
} // namespace htmlengine
