// The launcher's side of the HTML engine: the API table it loaded, event handlers with their dispatcher, the list
// of behaviour factories, and values. Header-only; the engine itself is loaded at run time.
#pragma once
#include <htmlEngineApi.h>
#include <string.h>
#include <string>

namespace sciter
{
// The engine's table, set once by the loader before any other call here.
inline const HtmlEngineApi *&api_slot()
{
  static const HtmlEngineApi *table = nullptr;
  return table;
}
inline void set_api(const HtmlEngineApi *table) { api_slot() = table; }
inline const HtmlEngineApi *api() { return api_slot(); }

// Records this engine never reports; the slots that take them keep their places for handlers written for them.
struct scroll_params
{
  uint32_t cmd;
  HELEMENT target;
  int32_t pos;
  int32_t vertical;
};
struct draw_params
{
  uint32_t cmd;
  void *gfx;
  HeRect area;
};
struct method_params
{
  uint32_t methodID;
};
struct data_arrived_params
{
  HELEMENT initiator;
  const uint8_t *data;
  uint32_t dataSize;
  uint32_t dataType;
  uint32_t status;
  const char16_t *uri;
};
struct scripting_method_params
{
  const char *name;
  const HeValue *argv;
  uint32_t argc;
  HeValue result;
};

// An event handler: attached to the window or, as a behaviour, to elements. Every slot ignores its event unless
// overridden; the handle_ slots call the matching on_ slot.
class event_handler
{
public:
  virtual ~event_handler() = default;

  // The event groups wanted (HeEventGroup bits); the default is every group.
  virtual bool subscription(HELEMENT, uint32_t &event_groups)
  {
    event_groups = ~0u;
    return true;
  }
  virtual void attached(HELEMENT) {}
  virtual void detached(HELEMENT) {}

  virtual bool handle_mouse(HELEMENT he, HeMouseParams &p)
  {
    return on_mouse(he, p.target, p.cmd, p.pos, p.buttonState, p.altState);
  }
  virtual bool handle_key(HELEMENT he, HeKeyParams &p) { return on_key(he, p.target, p.cmd, p.keyCode, p.altState); }
  virtual bool handle_focus(HELEMENT he, HeFocusParams &p) { return on_focus(he, p.target, p.cmd); }
  // Answer true to keep the timer running.
  virtual bool handle_timer(HELEMENT he, HeTimerParams &p)
  {
    return p.timerId ? on_timer(he, p.timerId) : on_timer(he);
  }
  virtual void handle_size(HELEMENT he) { on_size(he); }
  virtual bool handle_scroll(HELEMENT, scroll_params &) { return false; }
  virtual bool handle_draw(HELEMENT, draw_params &) { return false; }
  virtual bool handle_method_call(HELEMENT, method_params &) { return false; }
  virtual bool handle_data_arrived(HELEMENT, data_arrived_params &) { return false; }
  virtual bool handle_event(HELEMENT he, HeBehaviorEventParams &p) { return on_event(he, p.target, p.cmd, p.reason); }
  virtual bool handle_scripting_call(HELEMENT, scripting_method_params &) { return false; }

  virtual bool on_mouse(HELEMENT, HELEMENT, uint32_t, HePoint, uint32_t, uint32_t) { return false; }
  virtual bool on_key(HELEMENT, HELEMENT, uint32_t, uint32_t, uint32_t) { return false; }
  virtual bool on_focus(HELEMENT, HELEMENT, uint32_t) { return false; }
  virtual bool on_timer(HELEMENT) { return false; }
  virtual bool on_timer(HELEMENT, uintptr_t) { return false; }
  virtual void on_size(HELEMENT) {}
  virtual bool on_event(HELEMENT, HELEMENT, uint32_t, uint32_t) { return false; }
};

// The element procedure the engine calls: one handler object is its tag.
inline int element_proc(void *tag, HELEMENT he, uint32_t group, void *params)
{
  auto *h = static_cast<event_handler *>(tag);
  if (!h)
    return 0;
  switch (group)
  {
    case HE_SUBSCRIPTIONS_REQUEST: return h->subscription(he, *static_cast<uint32_t *>(params));
    case HE_HANDLE_INITIALIZATION:
    {
      const auto *p = static_cast<const HeInitParams *>(params);
      if (p->cmd == HE_BEHAVIOR_ATTACH)
        h->attached(he);
      else if (p->cmd == HE_BEHAVIOR_DETACH)
        h->detached(he);
      return 1;
    }
    case HE_HANDLE_MOUSE: return h->handle_mouse(he, *static_cast<HeMouseParams *>(params));
    case HE_HANDLE_KEY: return h->handle_key(he, *static_cast<HeKeyParams *>(params));
    case HE_HANDLE_FOCUS: return h->handle_focus(he, *static_cast<HeFocusParams *>(params));
    case HE_HANDLE_TIMER: return h->handle_timer(he, *static_cast<HeTimerParams *>(params));
    case HE_HANDLE_SIZE: h->handle_size(he); return 0;
    case HE_HANDLE_BEHAVIOR_EVENT: return h->handle_event(he, *static_cast<HeBehaviorEventParams *>(params));
    default: return 0;
  }
}

// Attaches a handler to every element of a window for the given groups.
inline int attach_window_handler(HWINDOW window, event_handler *h, uint32_t subscription)
{
  return api()->windowAttachEventHandler(window, element_proc, h, subscription);
}
inline int detach_window_handler(HWINDOW window, event_handler *h)
{
  return api()->windowDetachEventHandler(window, element_proc, h);
}

// A named behaviour: constructing one puts it at the head of the list the window searches.
class behavior_factory
{
public:
  explicit behavior_factory(const char *name) : name(name), next(head()) { head() = this; }
  // The handler for an element, or null.
  virtual event_handler *create(HELEMENT he) = 0;

  static behavior_factory *&head()
  {
    static behavior_factory *first = nullptr;
    return first;
  }
  // The first factory whose name equals `name` exactly.
  static behavior_factory *find(const char *name)
  {
    for (behavior_factory *f = head(); f && name; f = f->next)
      if (strcmp(f->name, name) == 0)
        return f;
    return nullptr;
  }
  // Answers a behaviour notification: fills its procedure and tag and returns true when a factory gives one.
  static bool attach(HeBehaviorNotification *n)
  {
    behavior_factory *f = find(n->behaviorName);
    event_handler *h = f ? f->create(n->element) : nullptr;
    if (!h)
      return false;
    n->proc = element_proc;
    n->tag = h;
    return true;
  }

  const char *name;
  behavior_factory *next;

protected:
  ~behavior_factory() = default;
};

// A value of the engine, released with it.
class value
{
public:
  value() { api()->valueInit(&v); }
  value(bool b) : value() { api()->valueIntDataSet(&v, b, HE_T_BOOL, 0); }
  value(int32_t i) : value() { api()->valueIntDataSet(&v, i, HE_T_INT, 0); }
  value(double d) : value() { api()->valueFloatDataSet(&v, d, HE_T_FLOAT, 0); }
  value(const char16_t *s) : value(s, s ? uint32_t(std::char_traits<char16_t>::length(s)) : 0u) {}
  value(const char16_t *s, uint32_t length) : value() { api()->valueStringDataSet(&v, s ? s : u"", length, 0); }
  value(const value &o) : value() { copy(o.v); }
  value &operator=(const value &o)
  {
    if (this != &o)
      copy(o.v);
    return *this;
  }
  ~value() { api()->valueClear(&v); }

  HeValue *raw() { return &v; }
  const HeValue *raw() const { return &v; }
  uint32_t type() const { return v.t; }
  bool is_undefined() const { return v.t == HE_T_UNDEFINED; }
  bool is_bool() const { return v.t == HE_T_BOOL; }
  bool is_int() const { return v.t == HE_T_INT; }
  bool is_float() const { return v.t == HE_T_FLOAT; }
  bool is_string() const { return v.t == HE_T_STRING; }

  // The integer data (of a bool or an integer), or `def`.
  int32_t get(int32_t def) const
  {
    int32_t i = 0;
    return api()->valueIntData(&v, &i) == HE_V_OK ? i : def;
  }
  double get(double def) const
  {
    double d = 0;
    return api()->valueFloatData(&v, &d) == HE_V_OK ? d : def;
  }
  bool get(bool def) const
  {
    int32_t i = 0;
    return api()->valueIntData(&v, &i) == HE_V_OK ? i != 0 : def;
  }
  // The string, or empty when the value is no string.
  std::u16string get_chars() const
  {
    const char16_t *s = nullptr;
    uint32_t n = 0;
    return api()->valueStringData(&v, &s, &n) == HE_V_OK ? std::u16string(s, n) : std::u16string();
  }

private:
  void copy(const HeValue &o)
  {
    switch (o.t)
    {
      case HE_T_BOOL:
      case HE_T_INT: api()->valueIntDataSet(&v, int32_t(uint32_t(o.d)), o.t, o.u); break;
      case HE_T_FLOAT:
      {
        double d = 0;
        api()->valueFloatData(&o, &d);
        api()->valueFloatDataSet(&v, d, HE_T_FLOAT, o.u);
        break;
      }
      case HE_T_STRING:
      {
        const char16_t *s = nullptr;
        uint32_t n = 0;
        api()->valueStringData(&o, &s, &n);
        api()->valueStringDataSet(&v, s, n, o.u);
        break;
      }
      default:
        api()->valueClear(&v);
        v.t = o.t;
    }
  }

  HeValue v;
};
} // namespace sciter
