// The start-up benchmark's peer: a GTK 3 window that shows a page through WebKitGTK 4.1 and prints "first frame"
// on stdout when its first frame after the load is on the screen, then stays open until it is ended.
//   webkit_page URI X Y RRGGBB     (a point of the page, in the window, and the colour the page paints there)
// Built without WebKit (WEBKIT_PAGE_LABEL) it is the bare fallback: the same window with one label, "first frame"
// at its first draw, for machines where WebKitGTK cannot show a page.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#ifndef WEBKIT_PAGE_LABEL
#include <webkit2/webkit2.h>
#endif

namespace
{
bool reported = false;

void report_frame()
{
  reported = true;
  printf("first frame\n");
  fflush(stdout);
}

#ifdef WEBKIT_PAGE_LABEL
// Runs after the label has drawn itself into the window.
gboolean on_draw(GtkWidget *, cairo_t *, gpointer)
{
  if (!reported)
    report_frame();
  return FALSE;
}
#else
bool loaded = false;

// WebKit offers no first-paint signal of its own, and FINISHED (the document's load event) comes well before the
// web process has painted anything: the view's next draw still shows the empty window (on the benchmark's
// machine the page appeared 1.5 to 3 s later). So after FINISHED the window's pixel at the probe point is read back from the X server every
// millisecond, and the first frame is the one that shows the page's colour there.
int probe_x = 0, probe_y = 0;
guint32 probe_rgb = 0;

gboolean probe_pixel(gpointer view)
{
  GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkPixbuf *pixel = window ? gdk_pixbuf_get_from_window(window, probe_x, probe_y, 1, 1) : nullptr;
  if (!pixel)
    return G_SOURCE_CONTINUE;
  const guchar *p = gdk_pixbuf_read_pixels(pixel);
  const guint32 rgb = guint32(p[0]) << 16 | guint32(p[1]) << 8 | p[2];
  g_object_unref(pixel);
  if (rgb != probe_rgb)
    return G_SOURCE_CONTINUE;
  report_frame();
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer)
{
  if (event == WEBKIT_LOAD_FINISHED && !loaded)
  {
    loaded = true;
    g_timeout_add(1, probe_pixel, view);
  }
}

gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error, gpointer)
{
  fprintf(stderr, "webkit_page: cannot load %s: %s\n", uri, error->message);
  gtk_main_quit();
  return TRUE;
}

void on_web_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason, gpointer)
{
  fprintf(stderr, "webkit_page: the web process ended\n");
  gtk_main_quit();
}
#endif
} // namespace

int main(int argc, char **argv)
{
  if (!gtk_init_check(&argc, &argv))
  {
    fprintf(stderr, "webkit_page: no display\n");
    return 1;
  }
#ifndef WEBKIT_PAGE_LABEL
  if (argc != 5)
  {
    fprintf(stderr, "usage: webkit_page URI X Y RRGGBB\n");
    return 2;
  }
  probe_x = atoi(argv[2]);
  probe_y = atoi(argv[3]);
  probe_rgb = guint32(strtoul(argv[4], nullptr, 16));
#endif
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
#ifndef WEBKIT_PAGE_LABEL
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
#else
  GtkWidget *view = gtk_label_new("first frame");
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
#endif
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_main();
  return reported ? 0 : 1;
}
