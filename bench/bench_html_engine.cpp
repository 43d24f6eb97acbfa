// The launcher's HTML engine under Xvfb, loaded by path as the launcher loads it: a generated page of 500
// styled elements with text and an image from its bytes to its first frame in the window, and one frame of
// script work (100 text changes, 100 state changes, 1,000 id lookups, relayout and redraw). Peer: litehtml alone
// with the engine's own document container, drawing into a Cairo image surface, doing the same work. Then pages
// that are costly to lay out or decode (deep tables, long selectors, many attributes, huge images, big markup,
// huge table spans, long lists with markers past their style's range),
// each side in a child process of its own with a deadline and a memory cap, bytes to first frame and peak memory.
#include "bench_process.h"
#include "bench_ratio.h"
#include <heContainer.h>
#include <heMasterCss.h>
#include <htmlEngineApi.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <dlfcn.h>
#include <malloc.h>
#include <gtk/gtk.h>
#include <litehtml/el_text.h>
#include <sys/resource.h>
#include <zlib.h>
#include <chrono>
#include <fstream>
#include <string.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
// What every image request gets: the small logo, or a case's image.
const std::string *servedImage = &PNG;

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
    // A data: URI is left to the engine to decode, as the launcher leaves it.
    if (std::u16string_view(ld->uri, ld->uriLength).substr(0, 5) == u"data:")
      return 0;
    api->dataReady(n->window, ld->uri, reinterpret_cast<const uint8_t *>(servedImage->data()),
                   uint32_t(servedImage->size()));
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
      images[url] = htmlengine::image_decode(reinterpret_cast<const uint8_t *>(servedImage->data()),
                                             servedImage->size());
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

  void load(const std::string &page = PAGE)
  {
    host.images.clear();
    doc = litehtml::document::createFromUTF8(page.c_str(), &container, &htmlengine::master_context());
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

// ---- costly pages: one child process a side and case

// A case that is not drawn within the deadline is killed and shown as over it; the memory cap keeps a huge image
// from taking the machine (an allocation past it fails, as on a machine that has no more).
const double CASE_DEADLINE_S = 30;
const rlim_t CASE_MEMORY_CAP = rlim_t(6) << 30;
const char *const CASE_CHILD = "--html-case-child";

std::string repeat(const std::string &piece, size_t count)
{
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; i++)
    out += piece;
  return out;
}

void png_chunk(std::string &png, const char *type, const std::string &data)
{
  auto be32 = [&](uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    png.append(b, 4);
  };
  be32(uint32_t(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  be32(uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

// A one-bit palette PNG of one colour: `rows` rows of pixel data under a header that says width x height (fewer
// rows than the height: a header that promises more than the file holds).
std::string flat_png(uint32_t width, uint32_t height, uint32_t rows)
{
  std::string png = "\x89PNG\r\n\x1A\n";
  const char ihdr[13] = {char(width >> 24), char(width >> 16), char(width >> 8), char(width), char(height >> 24),
                         char(height >> 16), char(height >> 8), char(height), 1, 3, 0, 0, 0};
  png_chunk(png, "IHDR", std::string(ihdr, sizeof ihdr));
  png_chunk(png, "PLTE", std::string("\x30\x70\xC0", 3));
  const std::string row(1 + (width + 7) / 8, '\0');
  z_stream z{};
  deflateInit(&z, 6);
  std::string packed;
  char out[65536];
  for (uint32_t r = 0; r <= rows; r++)
  {
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.data()));
    z.avail_in = r < rows ? uInt(row.size()) : 0;
    const int flush = r < rows ? Z_NO_FLUSH : Z_FINISH;
    do
    {
      z.next_out = reinterpret_cast<Bytef *>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", "");
  return png;
}

std::string in_body(const std::string &body) { return "<html><body>" + body + "</body></html>"; }

const char *const NEWS_PAGE = "<html><body><div id=side><div id=news><p>old news</p></div></div></body></html>";

// Loads the news page in our window, after its first frame; its news element.
HELEMENT load_news_page()
{
  const int before = frames;
  api->loadHtml(window, reinterpret_cast<const uint8_t *>(NEWS_PAGE), uint32_t(strlen(NEWS_PAGE)), nullptr);
  while (frames == before)
    gtk_main_iteration();
  HELEMENT root = nullptr;
  api->getRootElement(window, &root);
  return find_ours(root, "news");
}

struct HtmlCase
{
  const char *name;
  std::function<std::string()> html;
  std::function<std::string()> image;  // what image requests get; none: the logo
  bool fragment = false;              // set into the news element of a loaded page, as the news text is
};

std::string nested_tables(int levels)
{
  return in_body(repeat("<table><tr><td>", levels) + "deep" + repeat("</td></tr></table>", levels));
}

std::string long_selector(int compounds)
{
  return "<html><head><style>" + repeat("div ", compounds - 1) + "p { color: red }</style></head><body><div><p>x"
         "</p></div></body></html>";
}

// A descendant selector of two compounds more than the page's nested divs: it fails on the innermost paragraph
// only after trying the divs' ways to stand for its compounds.
std::string near_miss_selector(int depth)
{
  return "<html><head><style>" + repeat("div ", size_t(depth) + 1) + "p { color: red }</style></head><body>" +
         repeat("<div>", size_t(depth)) + "<p>x</p></body></html>";
}

std::string not_nest(int depth)
{
  return "<html><head><style>p" + repeat(":not(", depth) + "b" + repeat(")", depth) +
         " { color: red }</style></head><body><p>x</p></body></html>";
}

std::string many_attributes(int count)
{
  std::string div = "<div";
  for (int i = 0; i < count; i++)
    div += " a" + std::to_string(i) + "=" + std::to_string(i);
  return in_body(div + ">x</div>");
}

std::string paragraphs(int count) { return repeat("<p>news line</p>", count); }

// A table of `rows` rows, each of one cell with these attributes.
std::string spanned_rows(const std::string &attributes, int rows)
{
  return "<table>" + repeat("<tr><td " + attributes + ">x</td></tr>", size_t(rows)) + "</table>";
}

std::string ordered_list(const std::string &attributes, int items)
{
  return "<ol " + attributes + ">" + repeat("<li>item</li>", size_t(items)) + "</ol>";
}

// 40 different images, each at the pixel budget (64 MB decoded).
std::string forty_images()
{
  std::string body;
  for (int i = 0; i < 40; i++)
    body += "<img style='width:20px; height:20px' src='big" + std::to_string(i) + ".png'>";
  return in_body(body);
}

const std::vector<HtmlCase> &html_cases()
{
  static const std::vector<HtmlCase> cases = {
    {"tables_10", [] { return nested_tables(10); }, nullptr},
    {"tables_14", [] { return nested_tables(14); }, nullptr},
    {"tables_18", [] { return nested_tables(18); }, nullptr},
    {"tables_40", [] { return nested_tables(40); }, nullptr},
    {"selector_5000", [] { return long_selector(5000); }, nullptr},
    {"selector_20000", [] { return long_selector(20000); }, nullptr},
    {"selector_near_miss_24", [] { return near_miss_selector(24); }, nullptr},
    {"selector_near_miss_30", [] { return near_miss_selector(30); }, nullptr},
    {"not_5000", [] { return not_nest(5000); }, nullptr},
    {"not_50000", [] { return not_nest(50000); }, nullptr},
    {"media_paren",
     [] { return std::string("<html><head><style>@media ( { p { color: red } } p { color: blue }</style></head>"
                             "<body><p>x</p></body></html>"); },
     nullptr},
    {"attributes_30000", [] { return many_attributes(30000); }, nullptr},
    {"attributes_100000", [] { return many_attributes(100000); }, nullptr},
    {"png_header_65535", [] { return in_body("<img src='logo.png'>"); }, [] { return flat_png(65535, 65535, 1); }},
    {"png_20000", [] { return in_body("<img src='logo.png'>"); }, [] { return flat_png(20000, 20000, 20000); }},
    {"images_40_at_budget", [] { return forty_images(); }, [] { return flat_png(4096, 4096, 4096); }},
    {"paragraphs_100000_page", [] { return in_body(paragraphs(100000)); }, nullptr},
    {"paragraphs_100000_fragment", [] { return paragraphs(100000); }, nullptr, true},
    {"word_5mb", [] { return in_body("<p>" + std::string(5 << 20, 'w') + "</p>"); }, nullptr},
    {"colspan_2147483647", [] { return in_body(spanned_rows("colspan=2147483647", 1)); }, nullptr},
    {"colspan_1000000_fragment", [] { return spanned_rows("colspan=1000000", 1); }, nullptr, true},
    {"colspan_1000_rows_5000", [] { return in_body(spanned_rows("colspan=1000", 5000)); }, nullptr},
    {"colspan_1000_rows_499", [] { return in_body(spanned_rows("colspan=1000", 499)); }, nullptr},
    {"colspan_1000_cells_400_in_6_tables",
     [] {
       return in_body(repeat("<table><tr><td>", 6) + "<table><tr>" + repeat("<td colspan=1000>x</td>", 400) +
                      "</tr></table>" + repeat("</td></tr></table>", 6));
     },
     nullptr},
    {"rowspan_2147483647_rows_3000", [] { return in_body(spanned_rows("rowspan=2147483647", 3000)); }, nullptr},
    {"roman_list_20000",
     [] { return in_body(ordered_list("start=2147483647 style='list-style-type: lower-roman'", 20000)); }, nullptr},
    {"decimal_list_20000", [] { return in_body(ordered_list("", 20000)); }, nullptr},
    {"small_tables_7000_fragment", [] { return repeat("<table><tr><td>x</td></tr></table>", 7000); }, nullptr, true},
  };
  return cases;
}

long peak_rss_kib()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return atol(line.c_str() + 6);
  return -1;
}

// The child's answer, and its end: tearing down a huge document is not part of the case.
[[noreturn]] void child_says(const std::string &line)
{
  printf("%s\n", line.c_str());
  fflush(stdout);
  _exit(0);
}

// The child's part: one case on one side, then "ok SECONDS PEAK_KIB" on its output, "refused SECONDS PEAK_KIB"
// when the engine refuses the page, or "threw SECONDS PEAK_KIB WHAT" when litehtml alone throws.
int run_case_child(const std::string &side, const std::string &name)
{
  const rlimit cap{CASE_MEMORY_CAP, CASE_MEMORY_CAP};
  setrlimit(RLIMIT_AS, &cap);
  const HtmlCase *c = nullptr;
  for (const HtmlCase &k : html_cases())
    c = k.name == name ? &k : c;
  if (!c)
    return 2;
  const std::string html = c->html();
  const std::string image = c->image ? c->image() : PNG;
  servedImage = &image;
  // The peer's fragment is the news page with the fragment in its news element.
  const std::string page = c->fragment ? "<html><body><div id=side><div id=news>" + html + "</div></div></body></html>"
                                       : html;
  // Both sides decode images into surfaces for the display, as the launcher does.
  int argc = 0;
  if (!gtk_init_check(&argc, nullptr))
    return 1;
  std::chrono::steady_clock::time_point start;
  auto figures = [&] {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::to_string(seconds) + " " + std::to_string(peak_rss_kib());
  };
  if (side == "ours")
  {
    if (!open_engine())
      return 1;
    const HELEMENT news = c->fragment ? load_news_page() : nullptr;
    start = std::chrono::steady_clock::now();
    if (c->fragment)
    {
      if (api->setElementHtml(news, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()),
                              HE_SIH_REPLACE_CONTENT) != HE_OK)
        child_says("refused " + figures());
      run_events();  // the frame is drawn in the idle step
    }
    else
    {
      const int before = frames;
      if (!api->loadHtml(window, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), nullptr))
        child_says("refused " + figures());
      while (frames == before)
        gtk_main_iteration();
    }
  }
  else
  {
    Peer peer;
    start = std::chrono::steady_clock::now();
    try
    {
      peer.load(page);
    }
    catch (const std::exception &e)
    {
      child_says("threw " + figures() + " " + e.what());
    }
  }
  child_says("ok " + figures());
}

// The cases the run's filter took, on either side.
std::set<std::string> casesRun;

void BM_HtmlCase(benchmark::State &state, const std::string &side, const std::string &name)
{
  casesRun.insert(name);
  for (auto _ : state)
  {
    std::string out;
    bool over = false;
    int status = 0;
    const bool ran =
      bench_program_output_within({"/proc/self/exe", CASE_CHILD, side, name}, CASE_DEADLINE_S, out, over, status);
    double seconds = 0;
    long kib = 0;
    if (over)
      return state.SkipWithError("over the 30 s deadline");
    char what[256] = "";
    if (ran && (sscanf(out.c_str(), "refused %lf %ld", &seconds, &kib) == 2 ||
                sscanf(out.c_str(), "threw %lf %ld %255[^\n]", &seconds, &kib, what) == 3))
    {
      char text[400];
      snprintf(text, sizeof text, "%s%s after %.0f ms, peak %.0f MB", *what ? "litehtml threw " : "refused", what,
               seconds * 1000, double(kib) / 1024);
      return state.SkipWithError(text);
    }
    if (!ran && status >= 0 && WIFSIGNALED(status))
      return state.SkipWithError((std::string("ended by ") + strsignal(WTERMSIG(status))).c_str());
    if (!ran || sscanf(out.c_str(), "ok %lf %ld", &seconds, &kib) != 2)
      return state.SkipWithError("the child failed");
    state.SetIterationTime(seconds);
    state.counters["peak_MB"] = double(kib) / 1024;
  }
  state.SetItemsProcessed(state.iterations());
}

// The name of a case's benchmark on one side ("Engine" or "Litehtml"), as registered and as reported.
std::string case_benchmark(const std::string &side, const HtmlCase &c, bool reported)
{
  return "BM_Html" + side + "Case/" + c.name + (reported ? "/iterations:1/manual_time" : "");
}

void register_cases()
{
  for (const HtmlCase &c : html_cases())
    for (const std::string side : {"Engine", "Litehtml"})
      benchmark::RegisterBenchmark(case_benchmark(side, c, false).c_str(), BM_HtmlCase,
                                   side == "Engine" ? "ours" : "peer", std::string(c.name))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// One line a case: the peer's time over ours (higher is better) and our peak memory over the peer's (lower is
// better), or what kept a side from a figure.
void print_case_ratios(const BenchRatioReporter &reporter)
{
  for (const HtmlCase &c : html_cases())
  {
    if (!casesRun.count(c.name))
      continue;
    const std::string ours = case_benchmark("Engine", c, true), peer = case_benchmark("Litehtml", c, true);
    const double r = reporter.ratio(ours.c_str(), peer.c_str());
    const double oursMb = reporter.counterOf(ours.c_str(), "peak_MB"), peerMb = reporter.counterOf(peer.c_str(), "peak_MB");
    if (r > 0)
      printf("ratio html_case_%s %.2f (peak memory %.0f MB against %.0f MB, ratio %.2f)\n", c.name, r, oursMb, peerMb,
             oursMb / peerMb);
    else if (reporter.figureOf(ours.c_str()) > 0 || reporter.figureOf(peer.c_str()) > 0)
      printf("ratio html_case_%s - (%s has no figure; see its row)\n", c.name,
             reporter.figureOf(ours.c_str()) > 0 ? "litehtml" : "the engine");
    else
      printf("ratio html_case_%s - (neither side has a figure; see the rows)\n", c.name);
  }
}
// ---- news set again and again: the heap in use after 10,000 sets over that after 100, and the time of a set

const char *const NEWS_CHILD = "--html-news-child";
const int NEWS_EARLY = 100, NEWS_SETS = 10000;

struct NewsCase
{
  const char *name;
  std::string (*news)(int n);  // the news text of set number n
};

const NewsCase NEWS_CASES[] = {
  {"news_sheet", [](int n) {
     return "<style>p.k { padding: 1px } .n" + std::to_string(n) + " { color: red }</style><p class=k>x</p>";
   }},
  {"news_data_image", [](int n) {
     // The logo, decoded by the engine from the URI and held while the news shows it; the parameter makes each
     // URI new.
     static const std::string png = [] {
       const std::string bytes = make_png();
       gchar *b64 = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
       const std::string text = b64;
       g_free(b64);
       return text;
     }();
     return "<img src='data:image/png;v=" + std::to_string(n) + ";base64," + png + "'>";
   }},
};

// Heap blocks in use, and the large ones the C library maps for themselves (decoded images among them).
size_t heap_in_use()
{
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The child's part: "ok EARLY_BYTES LATE_BYTES EARLY_MS_A_SET LATE_MS_A_SET".
int run_news_child(const std::string &name)
{
  const NewsCase *c = nullptr;
  for (const NewsCase &k : NEWS_CASES)
    c = k.name == name ? &k : c;
  int argc = 0;
  if (!c || !gtk_init_check(&argc, nullptr) || !open_engine())
    return 1;
  const HELEMENT news = load_news_page();
  size_t early = 0;
  double earlyMs = 0, lateMs = 0;
  auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= NEWS_SETS; n++)
  {
    const std::string html = c->news(n);
    if (api->setElementHtml(news, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()),
                            HE_SIH_REPLACE_CONTENT) != HE_OK)
      return 1;
    if (n % 20 == 0)
      run_events();  // the frames the window draws meanwhile
    if (n == NEWS_EARLY || n == NEWS_SETS)
    {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      (n == NEWS_EARLY ? earlyMs : lateMs) = ms / NEWS_EARLY;
      if (n == NEWS_EARLY)
        early = heap_in_use();
    }
    if (n == NEWS_SETS - NEWS_EARLY)
      start = std::chrono::steady_clock::now();
  }
  run_events();
  printf("ok %zu %zu %f %f\n", early, heap_in_use(), earlyMs, lateMs);
  fflush(stdout);
  _exit(0);
}

void BM_HtmlNewsRepeat(benchmark::State &state, const std::string &name)
{
  for (auto _ : state)
  {
    std::string out;
    bool over = false;
    int status = 0;
    size_t early = 0, late = 0;
    double earlyMs = 0, lateMs = 0;
    if (!bench_program_output_within({"/proc/self/exe", NEWS_CHILD, name}, 600, out, over, status) ||
        sscanf(out.c_str(), "ok %zu %zu %lf %lf", &early, &late, &earlyMs, &lateMs) != 4)
      return state.SkipWithError(over ? "over the deadline" : "the child failed");
    state.SetIterationTime(lateMs / 1000);
    state.counters["heap_MB_after_100"] = double(early) / (1 << 20);
    state.counters["heap_MB_after_10000"] = double(late) / (1 << 20);
    state.counters["ms_a_set_first_100"] = earlyMs;
    state.counters["ms_a_set_last_100"] = lateMs;
  }
}

void register_news_cases()
{
  for (const NewsCase &c : NEWS_CASES)
    benchmark::RegisterBenchmark((std::string("BM_HtmlEngineNews/") + c.name).c_str(), BM_HtmlNewsRepeat,
                                 std::string(c.name))
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// One line a case: the heap in use after 10,000 sets over that after 100 (1 is flat), and a set's time at the end
// over its time at the start.
void print_news_ratios(const BenchRatioReporter &reporter)
{
  for (const NewsCase &c : NEWS_CASES)
  {
    const std::string row = std::string("BM_HtmlEngineNews/") + c.name + "/iterations:1/manual_time";
    const double early = reporter.counterOf(row.c_str(), "heap_MB_after_100");
    if (early <= 0)
      continue;
    const double late = reporter.counterOf(row.c_str(), "heap_MB_after_10000");
    const double earlyMs = reporter.counterOf(row.c_str(), "ms_a_set_first_100");
    const double lateMs = reporter.counterOf(row.c_str(), "ms_a_set_last_100");
    printf("ratio html_%s_10000 %.2f (heap %.1f MB after 10,000 sets against %.1f MB after 100; a set %.3f ms at the "
           "end against %.3f ms at the start)\n",
           c.name, late / early, late, early, lateMs, earlyMs);
  }
}
} // namespace

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], CASE_CHILD) == 0)
    return run_case_child(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], NEWS_CHILD) == 0)
    return run_news_child(argv[2]);
  XvfbDisplay display;
  if (!getenv("DISPLAY") && XvfbDisplay::available())
    display.start(1280, 1024, 24);
  if (gtk_init_check(&argc, &argv) && !open_engine())
    api = nullptr;
  register_cases();
  register_news_cases();
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;
  const BenchRatio pairs[] = {{"html_bytes_to_first_frame", "BM_EngineBytesToFirstFrame/real_time",
                               "BM_LitehtmlBytesToFirstFrame/real_time"},
                              {"html_frame_of_script_work", "BM_EngineFrameOfScriptWork/real_time",
                               "BM_LitehtmlFrameOfScriptWork/real_time"}};
  for (const BenchRatio &p : pairs)
    if (const double r = reporter.ratio(p.ours, p.peer))
      printf("ratio %s %.2f\n", p.name, r);
  print_case_ratios(reporter);
  print_news_ratios(reporter);
  fflush(stdout);
  return 0;
}
