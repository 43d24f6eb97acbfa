// One loaded page: its litehtml document, the engine's record of every element, its style sheets, resources,
// timers and the pointer's and focus's state.
#pragma once
#include "heContainer.h"
#include "heLayoutBounds.h"
#include "heValue.h"
#include <htmlEngineApi.h>
#include <litehtml.h>
#include <glib.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct GumboInternalOutput;

namespace htmlengine
{
class Window;
class Selector;

enum class Control
{
  None,
  Host,  // a behaviour attached by the host
  Edit,
  Button,
  CheckBox,
  Radio,
  Select,
};

struct Handler
{
  HeElementProc *proc;
  void *tag;
  uint32_t subscription;
};

// What the engine keeps of one element of a page.
struct ElementData
{
  std::weak_ptr<litehtml::element> self;
  uintptr_t handle = 0;  // 0 until the element is first handed out
  uint32_t state = 0;
  std::string behavior;           // the cascaded `behavior` value the handlers and control come from
  std::vector<Handler> handlers;  // behaviours attached by the host
  Control control = Control::None;
  Value value;               // a value set by the host (undefined: the control's own)
  std::u16string editText;   // single-line edit
  size_t caret = 0;
};

// A style sheet of the page, in the order the page gives them. It lives as long as the style or link element it
// came from (none: as long as the page).
struct SheetText
{
  std::string text, baseUrl, media;
  std::weak_ptr<litehtml::element> owner;
  const litehtml::element *ownerKey = nullptr;
  bool own = false;  // one of the sheets the page came with
  std::vector<std::string> imports;  // the sheets it imports
};

// What a page holds, for its owner's accounts.
struct PageHeld
{
  size_t sheets = 0, resources = 0, resourceBytes = 0, images = 0, imageBytes = 0;
};

class Page final : public IContainerHost
{
public:
  Page(Window &window, Container &container);
  ~Page();
  Page(const Page &) = delete;
  Page &operator=(const Page &) = delete;

  Window &window;
  Container &container;
  litehtml::document::ptr doc;
  litehtml::context context;
  bool loading = false;
  bool retired = false;

  // Builds the page's document; false when it does not parse into one.
  bool load(const std::string &html, const std::string &baseUrl);
  // Attaches the behaviours of a loaded page; false when that retired it.
  bool start();
  // Drops every element's handlers (with their detach calls), timers and handles; the document stays alive
  // until the page is deleted.
  void retire();

  // ---- elements (hePage.cpp)
  ElementData *data(const litehtml::element *el);
  ElementData *data(const litehtml::element::ptr &el) { return data(el.get()); }
  bool isElement(const litehtml::element *el) { return data(el) != nullptr; }
  HELEMENT handleOf(const litehtml::element::ptr &el);
  litehtml::element::ptr root();
  litehtml::element::ptr parentOf(const litehtml::element::ptr &el);
  // Element children, looking through litehtml's anonymous boxes.
  void childrenOf(const litehtml::element::ptr &el, std::vector<litehtml::element::ptr> &out);
  // Every element below `el` (not `el` itself), in document order.
  void descendantsOf(const litehtml::element::ptr &el, std::vector<litehtml::element::ptr> &out);
  // `el` when it is an element, then every element below it.
  std::vector<litehtml::element::ptr> subtreeOf(const litehtml::element::ptr &el);
  unsigned depthOf(const litehtml::element::ptr &el);
  // Levels of the tree from `el` down to its deepest node (1 for a leaf).
  unsigned heightOf(const litehtml::element::ptr &el);
  std::string tagOf(const litehtml::element::ptr &el);
  std::string attribute(const litehtml::element::ptr &el, const std::string &name, bool *present = nullptr);
  // False when litehtml cannot take the value: the attribute then keeps the one it had.
  bool setAttribute(const litehtml::element::ptr &el, const std::string &name, const std::string *value);
  // The element's text content.
  std::string textOf(const litehtml::element::ptr &el);
  // Every element below `scope` that matches, in document order, until `each` answers true.
  void select(const litehtml::element::ptr &scope, const Selector &selector,
              const std::function<bool(const litehtml::element::ptr &)> &each);

  // ---- structure (heDom.cpp)
  // Parses HTML into new nodes for `parent` (not yet inserted); false, with no nodes, when litehtml cannot take it.
  bool parseFragment(const std::string &html, const litehtml::element::ptr &parent,
                     std::vector<litehtml::element::ptr> &nodes);
  // Puts new nodes into `parent` before its litehtml child `before` (null: at the end) and styles them; the
  // children `leaving` go out of the page for them. False when litehtml cannot style them: then the new nodes
  // are gone, the sheets they brought too, and `parent` holds what it held.
  bool insertNodes(const litehtml::element::ptr &parent, const std::vector<litehtml::element::ptr> &nodes,
                   const litehtml::element::ptr &before, const std::vector<litehtml::element::ptr> &leaving = {});
  // Moves an element of this page to another place (its styles follow its new place).
  void moveElement(const litehtml::element::ptr &el, const litehtml::element::ptr &parent,
                   const litehtml::element::ptr &before);
  // The litehtml child of `parent` in front of which the element child number `index` stands (null: the end).
  litehtml::element::ptr childSlot(const litehtml::element::ptr &parent, uint32_t index);
  // Takes a node out of the page: its elements' handlers get their detach calls and their handles die.
  void removeNode(const litehtml::element::ptr &node);
  void removeChildren(const litehtml::element::ptr &el);
  // The litehtml children of `el` that are its content (not generated by its style).
  std::vector<litehtml::element::ptr> contentOf(const litehtml::element::ptr &el);
  void setText(const litehtml::element::ptr &el, const std::string &text);

  // ---- styles, state and behaviours (heStyle.cpp)
  void setState(const litehtml::element::ptr &el, uint32_t set, uint32_t clear);
  bool setStyleProperty(const litehtml::element::ptr &el, const std::string &name, const std::string &value);
  std::string styleProperty(const litehtml::element::ptr &el, const std::string &name);
  // Style sheets: the page's own while it loads, late ones afterwards; `owner` is the element it comes from.
  void addSheet(const std::string &text, const std::string &baseUrl, const std::string &media,
                const litehtml::element::ptr &owner = nullptr);
  void linkSheet(const std::string &href, const std::string &media, const litehtml::element::ptr &owner);
  // Re-applies styles to an element and what is below it.
  // False when litehtml could not style it (the element keeps what styles it had).
  bool restyle(const litehtml::element::ptr &el);
  // Brings styles, behaviours and layout up to date for the current width.
  void update();
  void layout(int width);
  // The window's size changed: the page is laid out again, its tree and styles are as they were.
  void invalidateLayout() { sizeDirty = true; }
  // Attaches the behaviours named by the cascaded `behavior` of every element in the subtree.
  void attachBehaviors(const litehtml::element::ptr &top);
  void detachBehaviors(ElementData &d, const litehtml::element::ptr &el);

  // ---- events (heEvents.cpp)
  bool dispatch(const litehtml::element::ptr &target, uint32_t group, void *params);
  void pointerMoved(int x, int y, uint32_t buttons, uint32_t alt);
  void pointerLeft();
  void buttonPressed(int x, int y, uint32_t button, uint32_t alt);
  void buttonReleased(int x, int y, uint32_t button, uint32_t alt);
  void keyPressed(uint32_t keyval, uint32_t unicode, uint32_t alt);
  void keyReleased(uint32_t keyval, uint32_t alt);
  litehtml::element::ptr focused();
  // Moves the focus after asking the handlers (by mouse or Tab); false when a handler refused.
  bool requestFocus(const litehtml::element::ptr &el, bool byMouse);
  void setFocusBits(const litehtml::element::ptr &el);
  litehtml::element::ptr hitTest(int x, int y);
  // The content box in page coordinates.
  litehtml::position contentBox(const litehtml::element::ptr &el);
  litehtml::position borderBox(const litehtml::element::ptr &el);

  // ---- controls (heControls.cpp)
  void createControl(ElementData &d, Control kind, const litehtml::element::ptr &el);
  // A click on a control (the control or something inside it); false when it is no control click.
  bool controlClick(const litehtml::element::ptr &target, const litehtml::element::ptr &released);
  bool controlKey(const litehtml::element::ptr &el, uint32_t keyval, uint32_t unicode);
  void fireBehavior(const litehtml::element::ptr &target, const litehtml::element::ptr &source, uint32_t cmd,
                    uint32_t reason);
  bool getValue(const litehtml::element::ptr &el, Value &out);
  bool setValue(const litehtml::element::ptr &el, const Value &v);
  litehtml::element::ptr controlOf(const litehtml::element::ptr &el);

  // ---- timers (heTimers.cpp)
  void setTimer(const litehtml::element::ptr &el, uint32_t ms, uintptr_t id);
  void dropTimers(const litehtml::element *el);
  void dropAllTimers();

  // ---- resources (heResources.cpp)
  // Data for a URI the page asked for; false when nothing waits for it.
  bool dataReady(const std::string &uri, const uint8_t *bytes, size_t size);
  struct Resource;
  // Releases the images and style sheets that no element or sheet of the page uses any more (but `keep`).
  void releaseUnused(const Resource *keep = nullptr);
  PageHeld held() const;

  // IContainerHost
  litehtml::element::ptr createElement(const char *tag, const litehtml::string_map &attributes,
                                       const std::shared_ptr<litehtml::document> &doc) override;
  void requestImage(const std::string &url) override;
  const Image *findImage(const std::string &url) override;
  void importCss(const std::string &url, std::string &text) override;
  void clientSize(int &width, int &height) override;
  void setCursor(const char *cursor) override;

  // A resource the page asked for.
  struct Resource
  {
    uint32_t type = HE_RT_STYLE;
    bool ready = false, failed = false;
    bool inRequest = false;   // the host is being asked right now
    bool sheetWaits = false;  // a link or an import takes the text as a style sheet when it comes
    std::string media;
    // The element that waits for the sheet (a link, or the style or link whose sheet imports it): the sheet goes
    // with it. An import without one, or waited for by two, lives with the page.
    std::weak_ptr<litehtml::element> sheetOwner;
    bool ownerWaits = false;
    std::string text;
    std::unique_ptr<Image> image;
  };

  // A GLib timer of an element.
  struct Timer
  {
    Page *page = nullptr;
    std::weak_ptr<litehtml::element> el;
    const litehtml::element *key = nullptr;
    uintptr_t id = 0;
    guint source = 0;
    bool firing = false, cancelled = false;
    ~Timer();
  };

private:
  static gboolean on_timer(gpointer timer);
  void removeTimer(std::map<std::pair<const litehtml::element *, uintptr_t>, std::unique_ptr<Timer>>::iterator it);
  void registerElement(const litehtml::element::ptr &el, const litehtml::string_map &attributes);
  void forget(const litehtml::element::ptr &node);
  void buildFragment(const GumboInternalOutput *out, std::vector<litehtml::element::ptr> &top);
  // One log line when the words of what was parsed since the last call were cut into pieces for measuring.
  void reportLongWords(const char *what);
  void styleNewNodes(const std::vector<litehtml::element::ptr> &nodes);
  // Takes the sheets added since the last call into the page's styles; false when litehtml could not parse one
  // (then none of them is taken).
  bool applyLateSheets();
  // Parses sheets [from, to) into `css`, each with its media evaluated for the window as it is (or without media).
  void parseSheets(litehtml::css &css, size_t from, size_t to, bool withMedia = true);
  // Drops the sheets of the elements in `gone`; the page is styled again without them at its next update.
  void dropSheetsOf(const std::vector<litehtml::element::ptr> &gone);
  // Matches every element against the master sheet and the page's sheets afresh.
  void restyleSheets();
  const litehtml::css &authorCss();
  bool request(const std::string &url, uint32_t type, const litehtml::element::ptr &principal);
  void hoverTo(const litehtml::element::ptr &el, int x, int y, uint32_t buttons, uint32_t alt);
  void fillMouse(HeMouseParams &m, uint32_t cmd, const litehtml::element::ptr &target, int x, int y,
                 uint32_t buttons, uint32_t alt);

  std::unordered_map<const litehtml::element *, ElementData> elements;
  // Elements by id, for the lookups that name one id and nothing else.
  std::unordered_map<std::string, std::vector<const litehtml::element *>> ids;
  void indexId(const litehtml::element *el, const char *id, bool add);
  bool creating = false;  // inside litehtml's own element creation
  litehtml::document *loadingDoc = nullptr;

  std::vector<SheetText> sheets;
  size_t appliedSheets = 0;  // sheets already in the page's styles
  bool sheetsDropped = false;  // the elements' styles still hold rules of sheets gone since
  std::unique_ptr<litehtml::css> author;
  size_t authorSheets = 0;
  int insertDepth = 0;

  std::map<std::string, std::unique_ptr<Resource>> resources;
  void eraseResource(std::map<std::string, std::unique_ptr<Resource>>::iterator it);
  // What the resources hold: their keys and texts (a data URI's key is its payload) and decoded images.
  size_t resourceBytes = 0, imageBytes = 0;
  // The unused ones are looked for when the resources have grown by a share since the last look, so that what
  // the look costs stays in proportion to what was asked for.
  size_t releaseAtCount = 64, releaseAtBytes = size_t(4) << 20;
  bool imagesRefused = false;  // an image was missing for the budget of held images (logged once)
  // Elements left the tree or were styled again since the last release: an image past the budget of held
  // images looks for room only then, so that each one refused does not cost a walk over the whole tree.
  bool usesChanged = true;
  size_t parsingSheet = SIZE_MAX;  // the sheet being parsed, which takes the imports given meanwhile
  // Sheets handed to imports since the outermost style sheet parse began: a sheet asked for again there gets no
  // text, or a sheet importing itself (or a cycle of them) would be parsed within itself without end.
  std::unordered_set<std::string> importsGiven;
  bool importsRefused = false;  // one parse asked for more imports than the budget allows
  int sheetParses = 0;
  struct SheetParse
  {
    explicit SheetParse(Page &p) : page(p)
    {
      if (page.sheetParses++ == 0)
      {
        page.importsGiven.clear();
        page.importsRefused = false;
      }
    }
    ~SheetParse() { page.sheetParses--; }
    SheetParse(const SheetParse &) = delete;
    SheetParse &operator=(const SheetParse &) = delete;
    Page &page;
  };
  std::map<std::pair<const litehtml::element *, uintptr_t>, std::unique_ptr<Timer>> timers;

  bool stylesDirty = false;
  bool layoutDirty = true;  // the tree or its styles changed since the last layout
  bool sizeDirty = false;
  int layoutWidth = -1;
  LayoutBounds layoutBounds;
  LayoutBound layoutCut;  // what the last layout laid out flat

  std::vector<std::weak_ptr<litehtml::element>> hoverChain;  // outermost first
  std::weak_ptr<litehtml::element> focus, pressed;
  uint32_t pressedButton = 0;
};

// Page elements of the engine's own: the built-in input control, and script, style and link elements.
litehtml::element::ptr elements_make_input(Page &page, const std::shared_ptr<litehtml::document> &doc);
litehtml::element::ptr elements_make_raw(Page &page, const std::shared_ptr<litehtml::document> &doc,
                                         const char *tag, const litehtml::string_map &attributes);
litehtml::element::ptr elements_make_link(Page &page, const std::shared_ptr<litehtml::document> &doc);
// The text and attributes of a script or style element; false for other nodes.
bool elements_raw_text(const litehtml::element::ptr &el, std::string &text, const litehtml::string_map **attributes);
// The attributes of a tag element (null for text and other nodes).
const litehtml::string_map *elements_attributes(const litehtml::element::ptr &el);
void elements_erase_attribute(const litehtml::element::ptr &el, const std::string &name);
bool elements_is_tag(const litehtml::element::ptr &el);
bool elements_is_generated(const litehtml::element::ptr &el);
// Forgets the selectors that `top` and every tag below it matched, so that sheets applied next match afresh.
void styles_forget_matches(const litehtml::element::ptr &top);

// The bytes a data: URI holds, base64 or percent-encoded as it says; false for another URI or one without its comma.
bool data_uri_decode(std::string_view uri, std::string &bytes);

// Whether `e` is `outer` or stands below it.
inline bool tree_contains(const litehtml::element::ptr &outer, litehtml::element::ptr e)
{
  for (; e; e = e->parent())
    if (e == outer)
      return true;
  return false;
}

// Visits the nodes below `top` in document order, without recursion; `visit` answers whether to go below a node.
template <class Visit>
void tree_walk(const litehtml::element::ptr &top, Visit &&visit)
{
  std::vector<std::pair<litehtml::element::ptr, size_t>> stack{{top, 0}};
  while (!stack.empty())
  {
    auto &[node, i] = stack.back();
    if (i >= node->get_children_count())
    {
      stack.pop_back();
      continue;
    }
    litehtml::element::ptr c = node->get_child(int(i++));
    if (c && visit(c) && c->get_children_count())
      stack.push_back({std::move(c), 0});
  }
}
} // namespace htmlengine
