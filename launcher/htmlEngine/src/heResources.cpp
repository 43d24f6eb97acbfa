// Resources of a page: every style sheet and image is asked of the host (notification 1) and comes back through
// dataReady, during that call or later.
#include "heCssScreen.h"
#include "hePage.h"
#include "heText.h"
#include "heWindow.h"

namespace htmlengine
{
bool Page::request(const std::string &url, uint32_t type, const litehtml::element::ptr &principal)
{
  auto [it, fresh] = resources.try_emplace(url);
  if (!fresh)
    return it->second->ready;
  it->second = std::make_unique<Resource>();
  Resource &r = *it->second;
  r.type = type;
  r.inRequest = true;
  const std::u16string uri = utf8_to_utf16(url);
  HeLoadDataNotification n{};
  n.hdr.code = HE_NOTIFY_LOAD_DATA;
  n.uri = uri.c_str();
  n.uriLength = uint32_t(uri.size());
  n.dataType = type;
  n.principal = principal ? handleOf(principal) : nullptr;
  const uint32_t answer = window.notify(&n.hdr);
  if (retired)
    return false;
  r.inRequest = false;
  if (answer == HE_LOAD_DISCARD && !r.ready)
    r.failed = true;
  return r.ready;
}

bool Page::dataReady(const std::string &uri, const uint8_t *bytes, size_t size)
{
  auto it = resources.find(uri);
  if (retired || it == resources.end() || it->second->ready || it->second->failed)
    return false;
  Resource &r = *it->second;
  if (r.type == HE_RT_IMAGE)
  {
    r.image = image_decode(bytes, size, uri.c_str());
    r.ready = r.image != nullptr;
    r.failed = !r.ready;
    if (r.ready && !r.inRequest)
    {
      // The image's size may change the layout.
      layoutDirty = true;
      window.queuePaint();
    }
    return true;
  }
  r.text = utf8_repair(std::string_view(reinterpret_cast<const char *>(bytes), bytes ? size : 0));
  r.ready = true;
  if (r.sheetWaits && !r.inRequest)
    addSheet(r.text, uri, r.media);
  return true;
}

void Page::requestImage(const std::string &url) { request(url, HE_RT_IMAGE, nullptr); }

const Image *Page::findImage(const std::string &url)
{
  auto it = resources.find(url);
  return it != resources.end() && it->second->ready ? it->second->image.get() : nullptr;
}

void Page::linkSheet(const std::string &href, const std::string &media)
{
  const std::string url = url_resolve(href, container.pageBase());
  // A sheet that comes during the request is taken here, a later one by dataReady.
  if (request(url, HE_RT_STYLE, nullptr))
  {
    addSheet(resources[url]->text, url, media);
    return;
  }
  auto it = resources.find(url);
  if (!retired && it != resources.end() && !it->second->failed)
  {
    it->second->sheetWaits = true;
    it->second->media = media;
  }
}

void Page::importCss(const std::string &url, std::string &text)
{
  text.clear();
  if (importsGiven.size() >= CSS_MAX_IMPORTS)
  {
    if (!importsRefused)
      css_report(nullptr, "style import", url, "the sheets import more than " + std::to_string(CSS_MAX_IMPORTS) +
                                                  " sheets (this one and those after it are left out)");
    importsRefused = true;
    return;
  }
  if (!importsGiven.insert(url).second)
    return;
  if (request(url, HE_RT_STYLE, nullptr))
  {
    // litehtml parses the imported sheet within the one that imports it: it is screened as every sheet is.
    text = css_screen_sheet(resources[url]->text);
    return;
  }
  auto it = resources.find(url);
  if (!retired && it != resources.end() && !it->second->failed)
    it->second->sheetWaits = true;
}
} // namespace htmlengine
