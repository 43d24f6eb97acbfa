// Resources of a page: every style sheet and image is asked of the host (notification 1) and comes back through
// dataReady, during that call or later; a data: URI the host leaves to the engine is decoded here. Images are
// held within a budget of bytes, and those that no element uses any more are released.
#include "heCssScreen.h"
#include "hePage.h"
#include "heText.h"
#include "heWindow.h"
#include <litehtml/el_image.h>
#include <algorithm>
#include <stdio.h>
#include <unordered_set>

namespace htmlengine
{
namespace
{
// Reaches html_tag's background, which litehtml keeps protected.
struct BackgroundAccess : litehtml::html_tag
{
  static const litehtml::background &of(const litehtml::html_tag &t) { return t.*(&BackgroundAccess::m_bg); }
};

bool is_data_uri(std::string_view uri) { return uri.size() >= 5 && ascii_iequals(uri.substr(0, 5), "data:"); }

int hex_digit(char c) { return g_ascii_isxdigit(c) ? g_ascii_xdigit_value(c) : -1; }
} // namespace

bool data_uri_decode(std::string_view uri, std::string &bytes)
{
  bytes.clear();
  const size_t comma = uri.find(',');
  if (!is_data_uri(uri) || comma == std::string_view::npos)
    return false;
  const std::string_view head = uri.substr(5, comma - 5), payload = uri.substr(comma + 1);
  const bool base64 = head.size() >= 7 && ascii_iequals(head.substr(head.size() - 7), ";base64");
  // Percent escapes first: a base64 payload may carry them too.
  std::string text;
  text.reserve(payload.size());
  for (size_t i = 0; i < payload.size(); i++)
  {
    const int hi = payload[i] == '%' && i + 2 < payload.size() ? hex_digit(payload[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit(payload[i + 2]) : -1;
    if (lo < 0)
    {
      text += payload[i];
      continue;
    }
    text += char(hi << 4 | lo);
    i += 2;
  }
  if (!base64)
  {
    bytes = std::move(text);
    return true;
  }
  // Three bytes for every four characters, and room for the last group; what is no base64 is passed over.
  bytes.resize(text.size() / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  bytes.resize(g_base64_decode_step(text.data(), text.size(), reinterpret_cast<guchar *>(bytes.data()), &state, &save));
  return true;
}

bool Page::request(const std::string &url, uint32_t type, const litehtml::element::ptr &principal)
{
  if (auto found = resources.find(url); found != resources.end())
    return found->second->ready;
  if (resources.size() >= releaseAtCount || resourceBytes >= releaseAtBytes)
    releaseUnused();
  Resource &r = *resources.emplace(url, std::make_unique<Resource>()).first->second;
  resourceBytes += url.size();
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
  // A data: URI the host gave nothing for is the engine's own to decode, as if the host had handed its bytes.
  if (answer == HE_LOAD_DEFAULT && !r.ready && !r.failed && is_data_uri(url))
  {
    std::string bytes;
    if (data_uri_decode(url, bytes))
      dataReady(url, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    else
    {
      fprintf(stderr, "htmlEngine: resource %.200s refused: a data URI without its comma\n", url.c_str());
      r.failed = true;
    }
  }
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
    bool pastRoom = false;
    r.image = image_decode(bytes, size, uri.c_str(), IMAGE_MAX_HELD_BYTES - imageBytes, &pastRoom);
    if (pastRoom && usesChanged)
    {
      // Images of elements gone or styled again meanwhile may make room.
      releaseUnused(&r);
      pastRoom = false;
      r.image = image_decode(bytes, size, uri.c_str(), IMAGE_MAX_HELD_BYTES - imageBytes, &pastRoom);
    }
    if (pastRoom && !imagesRefused)
      fprintf(stderr,
              "htmlEngine: image %.200s missing: the page's images hold %zu bytes, past the budget of %zu bytes "
              "(this one and those that do not fit after it are missing)\n",
              uri.c_str(), imageBytes, IMAGE_MAX_HELD_BYTES);
    imagesRefused = imagesRefused || pastRoom;
    r.ready = r.image != nullptr;
    r.failed = !r.ready;
    if (r.image)
      imageBytes += r.image->bytes;
    if (r.ready && !r.inRequest)
    {
      // The image's size may change the layout.
      layoutDirty = true;
      window.queuePaint();
    }
    return true;
  }
  r.text = utf8_repair(std::string_view(reinterpret_cast<const char *>(bytes), bytes ? size : 0));
  resourceBytes += r.text.size();
  r.ready = true;
  if (r.sheetWaits && !r.inRequest)
  {
    // An owner gone meanwhile takes no sheet; an import's sheet without one lives with the page.
    const litehtml::element::ptr owner = r.sheetOwner.lock();
    if (owner || !r.ownerWaits)
      addSheet(r.text, uri, r.media, owner);
  }
  return true;
}

void Page::eraseResource(std::map<std::string, std::unique_ptr<Resource>>::iterator it)
{
  resourceBytes -= it->first.size() + it->second->text.size();
  if (it->second->image)
    imageBytes -= it->second->image->bytes;
  resources.erase(it);
}

void Page::releaseUnused(const Resource *keep)
{
  litehtml::element::ptr top = root();
  if (!top)
    return;
  usesChanged = false;
  // Every image an element of the page draws: its source, its background and its list marker, resolved as the
  // container resolves them when litehtml asks; every sheet a link names, and those the page's sheets came from
  // and imported.
  std::unordered_set<std::string> used;
  auto use = [&](const std::string &src, const char *base) {
    if (!src.empty())
      used.insert(url_resolve(src, container.baseFor(base)));
  };
  auto mark = [&](const litehtml::element::ptr &e) {
    if (dynamic_cast<litehtml::el_image *>(e.get()))
      if (const char *src = e->get_attr("src", nullptr))
        use(src, nullptr);
    if (auto *tag = dynamic_cast<litehtml::html_tag *>(e.get()))
    {
      const litehtml::background &bg = BackgroundAccess::of(*tag);
      use(bg.m_image, bg.m_baseurl.c_str());
      if (const char *list = tag->get_style_property("list-style-image", true, nullptr); list && *list)
      {
        std::string url;
        litehtml::css::parse_css_url(list, url);
        use(url, tag->get_style_property("list-style-image-baseurl", true, nullptr));
      }
      if (const char *href = tag->get_attr("href", nullptr); href && ascii_iequals(tagOf(e), "link"))
        used.insert(url_resolve(href, container.pageBase()));
    }
    return true;
  };
  mark(top);
  tree_walk(top, mark);
  for (const SheetText &s : sheets)
  {
    used.insert(s.baseUrl);
    used.insert(s.imports.begin(), s.imports.end());
  }
  for (auto it = resources.begin(); it != resources.end();)
  {
    const Resource &r = *it->second;
    // An import that waits for its sheet with no owner keeps it: the sheet comes to the page as a whole.
    const bool unused = !r.inRequest && &r != keep && !(r.sheetWaits && !r.ownerWaits) && !used.count(it->first);
    if (unused)
      eraseResource(it++);
    else
      ++it;
  }
  releaseAtCount = std::max<size_t>(64, 2 * resources.size());
  releaseAtBytes = std::max<size_t>(size_t(4) << 20, 2 * resourceBytes);
}

PageHeld Page::held() const
{
  PageHeld h;
  h.sheets = sheets.size();
  h.resources = resources.size();
  h.resourceBytes = resourceBytes;
  h.imageBytes = imageBytes;
  for (const auto &[url, r] : resources)
    h.images += r->image != nullptr;
  return h;
}

void Page::requestImage(const std::string &url) { request(url, HE_RT_IMAGE, nullptr); }

const Image *Page::findImage(const std::string &url)
{
  auto it = resources.find(url);
  return it != resources.end() && it->second->ready ? it->second->image.get() : nullptr;
}

void Page::linkSheet(const std::string &href, const std::string &media, const litehtml::element::ptr &owner)
{
  const std::string url = url_resolve(href, container.pageBase());
  // A sheet that comes during the request is taken here, a later one by dataReady.
  if (request(url, HE_RT_STYLE, nullptr))
  {
    addSheet(resources[url]->text, url, media, owner);
    return;
  }
  auto it = resources.find(url);
  if (!retired && it != resources.end() && !it->second->failed)
  {
    it->second->sheetWaits = true;
    it->second->media = media;
    it->second->sheetOwner = owner;
    it->second->ownerWaits = true;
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
  // The sheet keeps what it imports, each name once (it imports the same ones whenever it is parsed again).
  if (parsingSheet < sheets.size())
    if (std::vector<std::string> &imports = sheets[parsingSheet].imports;
        std::find(imports.begin(), imports.end(), url) == imports.end())
      imports.push_back(url);
  if (request(url, HE_RT_STYLE, nullptr))
  {
    // litehtml parses the imported sheet within the one that imports it: it is screened as every sheet is.
    text = css_screen_sheet(resources[url]->text);
    return;
  }
  auto it = resources.find(url);
  if (retired || it == resources.end() || it->second->failed)
    return;
  Resource &r = *it->second;
  const litehtml::element::ptr owner = parsingSheet < sheets.size() ? sheets[parsingSheet].owner.lock() : nullptr;
  if (!r.sheetWaits && owner)
  {
    r.sheetOwner = owner;
    r.ownerWaits = true;
  }
  else if (!owner || r.sheetOwner.lock() != owner)
  {
    r.sheetOwner.reset();
    r.ownerWaits = false;
  }
  r.sheetWaits = true;
}
} // namespace htmlengine
