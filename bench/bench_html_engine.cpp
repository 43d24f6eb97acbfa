// The launcher's HTML engine under Xvfb, loaded by path as the launcher loads it: a generated page of 500
// styled elements with text and an image from its bytes to its first frame in the window, and one frame of
// script work (100 text changes, 100 state changes, 1,000 id lookups, relayout and redraw). Peer: litehtml alone
// with the engine's own document container, drawing into a Cairo image surface, doing the same work.
#include "bench_ratio.h"
#include <heContainer.h>
#include <heMasterCss.h>
#include <htmlEngineApi.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <litehtml/el_text.h>
#include <map>
#include <memory>
#include <string>

namespace
{
const int WIDTH = 800, HEIGHT = 600;

std::string make_png()
{
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  gdk_pixbuf_fill(pb, 0x3070c0ff);
  gchar *buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr);
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

std::string make_page()
{
  std::string html = "<html><head><style>body { margin: 8px; font-size: 13px }"
                     " .row { padding: 2px 4px; margin: 1px 0; border: 1px solid #c0c8d0; border-radius: 3px }"
                     " .c0 { background-color: #f4f8ff } .c1 { background-color: #fff8f0 } .c2 { color: #204060 }"
                     " .c3 { font-weight: bold } .c4 { text-decoration: underline } .c5 { width: 45%; float: left }"
                     " .c6 { width: 45%; float: right } .c7 { clear: both } .c8 { font-style: italic }"
                     " .c9 { text-align: right } .row:checked { background-color: #d0ffd0 } b { color: #802020 }"
                     "</style></head><body><img src='logo.png' width=64 height=64>";
  for (int i = 0; i < 500; i++)
    html += "<div id=e" + std::to_string(i) + " class='row c" + std::to_string(i % 10) + "'>Item " +
            std::to_string(i) + " with <b>some</b> words of text</div>";
  return html + "</body></html>";
}

const std::string PAGE = make_page();
const std::string PNG = make_png();

// ---- ours: the engine library, opened by path

const HtmlEngineApi *api = nullptr;
HWINDOW window = nullptr;
int frames = 0;

uint32_t host(HeNotification *n, void *)
{
  if (n->code == HE_NOTIFY_FIRST_FRAME)
    frames++;
  else if (n->code == HE_NOTIFY_LOAD_DATA)
  {
    auto *ld = reinterpret_cast<HeLoadDataNotification *>(n);
    api->dataReady(n->window, ld->uri, reinterpret_cast<const uint8_t *>(PNG.data()), uint32_t(PNG.size()));
  }
  return 0;
}

void run_events()
{
  while (gtk_events_pending())
    gtk_main_iteration();
}

bool open_engine()
{
  void *lib = dlopen(HTML_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  auto *entry = lib ? reinterpret_cast<HtmlEngineEntry *>(dlsym(lib, "SciterAPI")) : nullptr;
  api = entry ? entry() : nullptr;
  if (!api || api->version != HTML_ENGINE_API_VERSION)
    return false;
  const HeRect frame{0, 0, WIDTH, HEIGHT};
  window = api->createWindow(HE_WF_TITLEBAR | HE_WF_CONTROLS, &frame, nullptr, nullptr, nullptr);
  if (!window)
    return false;
  api->setHostCallback(window, host, nullptr);
  gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window))));
  const std::string blank = "<body></body>";
  api->loadHtml(window, reinterpret_cast<const uint8_t *>(blank.data()), uint32_t(blank.size()), nullptr);
  for (int i = 0; i < 2000 && !frames; i++)
  {
    run_events();
    g_usleep(1000);
  }
  return frames > 0;
}

void load_ours()
{
  const int before = frames;
  api->loadHtml(window, reinterpret_cast<const uint8_t *>(PAGE.data()), uint32_t(PAGE.size()), nullptr);
  while (frames == before)
    gtk_main_iteration();
}

HELEMENT find_ours(HELEMENT root, const std::string &id)
{
  HELEMENT found = nullptr;
  api->selectElements(
    root, ("[id='" + id + "']").c_str(),
    [](HELEMENT he, void *p) {
      *static_cast<HELEMENT *>(p) = he;
      return 1;
    },
    &found);
  return found;
}

void BM_EngineBytesToFirstFrame(benchmark::State &state)
{
  if (!api)
    return state.SkipWithError("no engine or display");
  for (auto _ : state)
    load_ours();
  state.SetItemsProcessed(state.iterations());
}

void BM_EngineFrameOfScriptWork(benchmark::State &state)
{
  if (!api)
    return state.SkipWithError("no engine or display");
  load_ours();
  HELEMENT root = nullptr;
  api->getRootElement(window, &root);
  int round = 0;
  for (auto _ : state)
  {
    round++;
    for (int i = 0; i < 1000; i++)
      benchmark::DoNotOptimize(find_ours(root, "e" + std::to_string((i * 7 + round) % 500)));
    for (int i = 0; i < 100; i++)
    {
      HELEMENT e = find_ours(root, "e" + std::to_string(i * 5));
      const std::u16string text = u"Changed " + std::u16string(1, char16_t(u'a' + (round + i) % 26));
      api->setElementText(e, text.data(), uint32_t(text.size()));
      HELEMENT s = find_ours(root, "e" + std::to_string(i * 5 + 1));
      if (round % 2)
        api->setElementState(s, HE_STATE_CHECKED, 0, 1);
      else
        api->setElementState(s, 0, HE_STATE_CHECKED, 1);
    }
    api->updateElement(root, 1);
    run_events();  // the frame is drawn in the idle step
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- peer: litehtml alone, with the same container, into an image surface

class PeerHost final : public htmlengine::IContainerHost
{
public:
  litehtml::element::ptr createElement(const char *, const litehtml::string_map &,
                                       const std::shared_ptr<litehtml::document> &) override
  {
    return nullptr;
  }
  void requestImage(const std::string &url) override
  {
    if (!images.count(url))
      images[url] = htmlengine::image_decode(reinterpret_cast<const uint8_t *>(PNG.data()), PNG.size());
  }
  const htmlengine::Image *findImage(const std::string &url) override
  {
    auto it = images.find(url);
    return it == images.end() ? nullptr : it->second.get();
  }
  void importCss(const std::string &, std::string &text) override { text.clear(); }
  void clientSize(int &w, int &h) override { w = WIDTH, h = HEIGHT; }
  void setCursor(const char *) override {}

  std::map<std::string, std::unique_ptr<htmlengine::Image>> images;
};

struct Peer
{
  Peer() { container.setHost(&host); }
  ~Peer() { cairo_surface_destroy(surface); }

  void load()
  {
    host.images.clear();
    doc = litehtml::document::createFromUTF8(PAGE.c_str(), &container, &htmlengine::master_context());
    doc->render(WIDTH);
    draw();
  }
  void draw()
  {
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    container.setTarget(cr);
    const litehtml::position clip(0, 0, WIDTH, HEIGHT);
    doc->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
    container.setTarget(nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }

  PeerHost host;
  htmlengine::Container container;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
  litehtml::document::ptr doc;
};

void BM_LitehtmlBytesToFirstFrame(benchmark::State &state)
{
  Peer peer;
  for (auto _ : state)
    peer.load();
  state.SetItemsProcessed(state.iterations());
}

void BM_LitehtmlFrameOfScriptWork(benchmark::State &state)
{
  Peer peer;
  peer.load();
  litehtml::element::ptr root = peer.doc->root();
  int round = 0;
  for (auto _ : state)
  {
    round++;
    for (int i = 0; i < 1000; i++)
      benchmark::DoNotOptimize(root->select_one("#e" + std::to_string((i * 7 + round) % 500)));
    for (int i = 0; i < 100; i++)
    {
      litehtml::element::ptr e = root->select_one("#e" + std::to_string(i * 5));
      while (e->get_children_count())
        e->removeChild(e->get_child(0));
      auto text = std::make_shared<litehtml::el_text>(
        ("Changed " + std::string(1, char('a' + (round + i) % 26))).c_str(), peer.doc);
      e->appendChild(text);
      text->parse_styles(false);
      root->select_one("#e" + std::to_string(i * 5 + 1))->set_pseudo_class("checked", round % 2 != 0);
    }
    litehtml::position::vector boxes;
    root->find_styles_changes(boxes, 0, 0);
    peer.doc->render(WIDTH);
    peer.draw();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EngineBytesToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LitehtmlBytesToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineFrameOfScriptWork)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LitehtmlFrameOfScriptWork)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
  XvfbDisplay display;
  if (!getenv("DISPLAY") && XvfbDisplay::available())
    display.start(1280, 1024, 24);
  if (gtk_init_check(&argc, &argv) && !open_engine())
    api = nullptr;
  return bench_main_with_ratios(argc, argv,
                                {{"html_bytes_to_first_frame", "BM_EngineBytesToFirstFrame/real_time",
                                  "BM_LitehtmlBytesToFirstFrame/real_time"},
                                 {"html_frame_of_script_work", "BM_EngineFrameOfScriptWork/real_time",
                                  "BM_LitehtmlFrameOfScriptWork/real_time"}});
}
