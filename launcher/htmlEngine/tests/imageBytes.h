// Test images: pictures of one colour saved in a format, and data: URIs that carry bytes.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string>

inline std::string saved(const char *type, int w, int h, guint32 rgba = 0x00ff00ff)
{
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pb, rgba);
  gchar *buf = nullptr;
  gsize size = 0;
  const bool ok = gdk_pixbuf_save_to_buffer(pb, &buf, &size, type, nullptr, nullptr);
  std::string out = ok ? std::string(buf, size) : std::string();
  g_free(buf);
  g_object_unref(pb);
  return out;
}

inline std::string data_uri(const char *mime, const std::string &bytes)
{
  gchar *b64 = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
  std::string uri = std::string("data:") + mime + ";base64," + b64;
  g_free(b64);
  return uri;
}
