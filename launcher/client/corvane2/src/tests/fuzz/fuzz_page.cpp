// Page loading of the HTML engine under libFuzzer, in one page window on a virtual X server: an input is a page,
// then, each after a "\n%%%%\n" line, the style sheet every link and import of it gets, a selector, frames for
// the carousel as the scripts hand them in, and the image every image request gets (the launcher's logo when it
// is empty; a data URI is the engine's to decode). The page loads with the launcher's own behaviours (ext_href,
// carousel, slides) and is laid out at the window's width, as the launcher sizes its window to each page it loads
// (layout is where deep tables and big markup cost their time); the selector is run on it; every element has its
// slide time read, its slide show and carousel stepped. One input in READ_BACK_EVERY also has its markup read
// back, which must load again as a page. Before all that, the page part goes as a fragment into the news element of
// a loaded page, the way the news text from the web reaches setHtml, and that page is laid out again: a fragment
// the engine refuses must leave its element as it was.
#include <appWnd/pageBehaviors.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// The markup read-back and the second load cost several times what the readers do; they run on a share of the
// inputs picked by the input's own bytes, so a saved input replays the same way.
constexpr uint32_t READ_BACK_EVERY = 8;

XvfbDisplay *display = nullptr;
HWINDOW window = nullptr;
std::string_view sheet, inputImage;
std::string image;

[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

const HtmlEngineApi &api() { return *sciter::api(); }

// The launcher's answers: behaviours from its factories, the sheet for every style, the input's image (or the
// logo) for every image.
uint32_t host(HeNotification *n, void *)
{
  if (n->code == HE_NOTIFY_ATTACH_BEHAVIOR)
    return sciter::behavior_factory::attach(reinterpret_cast<HeBehaviorNotification *>(n)) ? 1 : 0;
  if (n->code != HE_NOTIFY_LOAD_DATA)
    return 0;
  auto *r = reinterpret_cast<HeLoadDataNotification *>(n);
  // The engine decodes a data URI itself, as the launcher leaves it to.
  if (std::u16string_view(r->uri, r->uriLength).starts_with(u"data:"))
    return HE_LOAD_DEFAULT;
  const std::string_view served = !inputImage.empty() ? inputImage : std::string_view(image);
  const std::string_view data = r->dataType == HE_RT_STYLE ? sheet
                                : r->dataType == HE_RT_IMAGE ? served
                                                             : std::string_view();
  if (data.empty())
    return HE_LOAD_DISCARD;
  api().dataReady(n->window, r->uri, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size()));
  return HE_LOAD_DEFAULT;
}

// The page laid out as the launcher sizes its window to it: its least width, then its height at that width or
// the window's.
void lay_out()
{
  const uint32_t minWidth = api().getMinWidth(window);
  (void)api().getMinHeight(window, minWidth < 800 ? 800 : minWidth);
}

void pump()
{
  while (gtk_events_pending())
    gtk_main_iteration();
}

bool load(std::string_view html)
{
  return api().loadHtml(window, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), u"res/") != 0;
}

std::vector<HELEMENT> select(HELEMENT scope, const std::string &selector, int &result)
{
  std::vector<HELEMENT> found;
  result = api().selectElements(scope, selector.c_str(), [](HELEMENT he, void *p) {
    static_cast<std::vector<HELEMENT> *>(p)->push_back(he);
    return 0;
  }, &found);
  return found;
}

bool reads_back(const uint8_t *data, size_t size)
{
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; i++)
    h = (h ^ data[i]) * 16777619u;
  return h % READ_BACK_EVERY == 0;
}

void receive_bytes(const uint8_t *bytes, uint32_t length, void *param)
{
  static_cast<std::string *>(param)->assign(reinterpret_cast<const char *>(bytes), length);
}

std::string markup_of(HELEMENT he)
{
  std::string markup;
  if (api().getElementHtml(he, 1, receive_bytes, &markup) != HE_OK)
    fail("an element's markup cannot be read");
  return markup;
}

const char *const NEWS_PAGE = "<html><head><style>.news p { margin: 2px }</style></head><body><div id=side>"
                              "<div class=news id=news><p>old news</p></div></div></body></html>";

// The fragment goes in at one of the three places setElementHtml knows, picked by the input's length.
void as_news(std::string_view html, uint32_t pick)
{
  if (!load(NEWS_PAGE))
    fail("the news page does not load");
  HELEMENT root = nullptr, news = nullptr;
  if (api().getRootElement(window, &root) != HE_OK || !root)
    fail("the news page has no root");
  int result = 0;
  const std::vector<HELEMENT> found = select(root, "#news", result);
  if (found.size() != 1)
    fail("the news page has no news element");
  news = found[0];
  static const uint32_t places[] = {HE_SIH_REPLACE_CONTENT, HE_SIH_APPEND_AFTER_LAST, HE_SIH_REPLACE_ELEMENT};
  const std::string before = markup_of(root);
  const int set = api().setElementHtml(news, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()),
                                       places[pick % 3]);
  if (set == HE_FAILED && markup_of(root) != before)
    fail("a refused fragment changed the page");
  if (set != HE_OK && set != HE_FAILED)
    fail("a fragment got an unexpected answer");
  lay_out();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  if (!XvfbDisplay::available())
    fail("Xvfb is not installed");
  display = new XvfbDisplay;
  int argc = 0;
  if (!display->start(1280, 1024, 24) || !gtk_init_check(&argc, nullptr))
    fail("no display");
  atexit([] { display->stop(); });
  sciter::set_api(SciterAPI());
  const HeRect frame{0, 0, 800, 600};
  window = api().createWindow(HE_WF_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  if (!window || api().setHostCallback(window, host, nullptr) != HE_OK)
    fail("no page window");
  FILE *f = fopen(FUZZ_PAGE_IMAGE, "rb");
  for (int c; f && (c = fgetc(f)) != EOF;)
    image += char(c);
  if (!f || image.empty())
    fail("no image " FUZZ_PAGE_IMAGE);
  fclose(f);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string_view parts[5];
  std::string_view rest(reinterpret_cast<const char *>(data), size);
  for (int i = 0; i < 5; i++)
  {
    const size_t cut = i < 4 ? rest.find("\n%%%%\n") : std::string_view::npos;
    parts[i] = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 6);
  }
  sheet = parts[1];
  inputImage = parts[4];
  const bool full = reads_back(data, size);
  as_news(parts[0], size);
  if (!load(parts[0]))
    return 0;
  lay_out();
  HELEMENT root = nullptr;
  if (api().getRootElement(window, &root) != HE_OK || !root)
    fail("a loaded page has no root");
  int result = 0;
  (void)select(root, std::string(parts[2]), result);

  const std::string frames(parts[3]);
  carousel.updateHtml(frames.c_str());
  for (HELEMENT he : select(root, "*", result))
  {
    (void)Slides::getSlideTime(he);
    slides.onTimer(he);
    // A step can take elements found here out of the page: their handles must then fail, harmlessly.
    HeTimerParams tick{Carousel::TIMER_ID};
    carousel.handle_timer(he, tick);
  }
  slides.act();
  pump();
  if (!full)
    return 0;

  std::string markup;
  if (api().getElementHtml(root, 1, receive_bytes, &markup) != HE_OK || !load(markup))
    fail("a page's own markup does not load");
  (void)api().getMinWidth(window);
  return 0;
}
