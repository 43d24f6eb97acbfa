// The launcher's HTML engine: its API table, records and codes.
//
// The engine is the shared library "libsciter-gtk.so", loaded at run time; its one exported entry, `SciterAPI`,
// returns the table below. A page is a litehtml document drawn with Cairo and Pango in a GTK 3 window. Every call
// runs on the GTK main thread. Text crosses the table as UTF-8 bytes (`char`, `uint8_t`) or UTF-16 (`char16_t`);
// strings go out through receivers, which are called once, during the call, with a text that is valid only then.
//
// Element handles are checked against the live elements of every window: a handle of an element that was taken
// out of its page (detached, replaced, or dropped with its page by a new load) fails every call with
// HE_INVALID_HANDLE, and handles are never reused.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The table's layout version; a loader refuses a table of another version.
#define HTML_ENGINE_API_VERSION 1u

typedef void *HWINDOW;                 // the page widget (a GtkWidget) inside its GtkWindow
typedef struct HeElement_ *HELEMENT;   // an element of a page

// Results of the element and window calls.
enum HeResult
{
  HE_OK = 0,
  HE_INVALID_HANDLE = 1,    // stale or unknown element or window
  HE_BAD_PARAMETER = 2,     // null, malformed or out-of-range argument
  HE_FAILED = 3,            // the operation could not be done (for example an attribute that is not there)
  HE_NOT_SUPPORTED = 4,     // a mode this engine does not have
};

typedef struct HeRect
{
  int32_t left, top, right, bottom;
} HeRect;

typedef struct HePoint
{
  int32_t x, y;
} HePoint;

// Receivers of strings handed out by the engine.
typedef void HeUtf16Receiver(const char16_t *text, uint32_t length, void *param);
typedef void HeCharReceiver(const char *text, uint32_t length, void *param);
typedef void HeByteReceiver(const uint8_t *bytes, uint32_t length, void *param);

// ---------------------------------------------------------------------------------------------------------------
// Values (element values and behaviour-event data).

enum HeValueType
{
  HE_T_UNDEFINED = 0,
  HE_T_NULL = 1,
  HE_T_BOOL = 2,
  HE_T_INT = 3,
  HE_T_FLOAT = 4,
  HE_T_STRING = 5,
};

// Value results.
enum HeValueResult
{
  HE_V_OK = 0,
  HE_V_BAD_PARAMETER = 1,
  HE_V_INCOMPATIBLE_TYPE = 2,
};

// A value: made with valueInit, released with valueClear. A string value owns engine memory.
typedef struct HeValue
{
  uint32_t t;   // HeValueType
  uint32_t u;   // units, kept as given
  uint64_t d;   // payload
} HeValue;

// ---------------------------------------------------------------------------------------------------------------
// Windows.

// Flags of createWindow.
enum HeWindowFlags
{
  HE_WF_CHILD = 0x1,       // not supported: a page window is always a top-level window
  HE_WF_TITLEBAR = 0x2,    // decorated
  HE_WF_RESIZEABLE = 0x4,  // the user may resize it
  HE_WF_CONTROLS = 0x10,   // the window manager's close control
};

// Host notifications (HeNotification::code) and what the host answers.
enum HeNotificationCode
{
  HE_NOTIFY_LOAD_DATA = 1,        // HeLoadDataNotification: a resource is needed
  HE_NOTIFY_ATTACH_BEHAVIOR = 4,  // HeBehaviorNotification: an element names a behaviour the engine does not have
  HE_NOTIFY_FIRST_FRAME = 0x100,  // HeNotification: the first frame of a newly loaded page has been drawn
};

typedef struct HeNotification
{
  uint32_t code;
  HWINDOW window;
} HeNotification;

// Kinds of a requested resource.
enum HeResourceType
{
  HE_RT_HTML = 0,
  HE_RT_IMAGE = 1,
  HE_RT_STYLE = 2,
};

// Answers to HE_NOTIFY_LOAD_DATA.
enum HeLoadDataAnswer
{
  HE_LOAD_DEFAULT = 0,  // the data came with dataReady during the call, or will come later
  HE_LOAD_DISCARD = 1,  // there is no data: the request is dropped
};

typedef struct HeLoadDataNotification
{
  HeNotification hdr;
  const char16_t *uri;   // as written in the page (NUL-terminated)
  uint32_t uriLength;
  uint32_t dataType;     // HeResourceType
  HELEMENT principal;    // the element that asked, or null (style sheets)
} HeLoadDataNotification;

// An element procedure: the one entry of an event handler. `he` is the element the handler is attached to; for
// a handler attached to the window it is the event's target. Returns nonzero when it handled the event.
typedef int HeElementProc(void *tag, HELEMENT he, uint32_t group, void *params);

// HE_NOTIFY_ATTACH_BEHAVIOR: the host answers 1 with `proc` and `tag` filled, or 0 when it has no such behaviour.
typedef struct HeBehaviorNotification
{
  HeNotification hdr;
  HELEMENT element;
  const char *behaviorName;  // one name of the element's cascaded `behavior` property
  HeElementProc *proc;       // out
  void *tag;                 // out
} HeBehaviorNotification;

typedef uint32_t HeHostCallback(HeNotification *notification, void *param);

// ---------------------------------------------------------------------------------------------------------------
// Events. Each event is reported once: to the handlers of the elements on the target's path, the target first,
// then to the window's handlers; the first handler that answers nonzero ends it. A click on a built-in control is
// reported as the control's behaviour event, not as HE_MOUSE_CLICK.

// Handler groups (subscription bits).
enum HeEventGroup
{
  HE_HANDLE_INITIALIZATION = 0x0,  // attach and detach: every element handler gets them, without subscribing
  HE_HANDLE_MOUSE = 0x1,
  HE_HANDLE_KEY = 0x2,
  HE_HANDLE_FOCUS = 0x4,
  HE_HANDLE_TIMER = 0x10,
  HE_HANDLE_SIZE = 0x20,
  HE_HANDLE_BEHAVIOR_EVENT = 0x100,
  HE_SUBSCRIPTIONS_REQUEST = 0xFFFFFFFFu,  // the engine asks a handler for its groups; params is a uint32_t*
};

enum HeInitCommand
{
  HE_BEHAVIOR_DETACH = 0,
  HE_BEHAVIOR_ATTACH = 1,
};

typedef struct HeInitParams
{
  uint32_t cmd;  // HeInitCommand
} HeInitParams;

enum HeMouseCommand
{
  HE_MOUSE_ENTER = 0,
  HE_MOUSE_LEAVE = 1,
  HE_MOUSE_MOVE = 2,
  HE_MOUSE_UP = 3,
  HE_MOUSE_DOWN = 4,
  HE_MOUSE_DCLICK = 5,
  HE_MOUSE_CLICK = 255,
};

// Mouse button state bits.
enum HeMouseButtons
{
  HE_MAIN_MOUSE_BUTTON = 1,
  HE_PROP_MOUSE_BUTTON = 2,
  HE_MIDDLE_MOUSE_BUTTON = 4,
};

// Keyboard modifier bits.
enum HeKeyboardStates
{
  HE_CONTROL_KEY_PRESSED = 1,
  HE_SHIFT_KEY_PRESSED = 2,
  HE_ALT_KEY_PRESSED = 4,
};

typedef struct HeMouseParams
{
  uint32_t cmd;          // HeMouseCommand
  HELEMENT target;
  HePoint pos;           // relative to the target's border box
  HePoint posView;       // relative to the page
  uint32_t buttonState;  // HeMouseButtons
  uint32_t altState;     // HeKeyboardStates
} HeMouseParams;

enum HeKeyCommand
{
  HE_KEY_DOWN = 0,
  HE_KEY_UP = 1,
  HE_KEY_CHAR = 2,
};

typedef struct HeKeyParams
{
  uint32_t cmd;      // HeKeyCommand
  HELEMENT target;   // the focused element
  uint32_t keyCode;  // GDK key value (HE_KEY_DOWN, HE_KEY_UP) or Unicode code point (HE_KEY_CHAR)
  uint32_t altState;
} HeKeyParams;

enum HeFocusCommand
{
  HE_FOCUS_GOT = 2,
  HE_FOCUS_LOST = 3,
  HE_FOCUS_REQUEST = 4,          // about to move the focus to `target`; cancel to refuse
  HE_FOCUS_ADVANCE_REQUEST = 5,  // the Tab key is about to move the focus on; cancel to refuse
};

typedef struct HeFocusParams
{
  uint32_t cmd;  // HeFocusCommand
  HELEMENT target;
  int32_t byMouseClick;
  int32_t cancel;  // a handler sets it to refuse HE_FOCUS_LOST, HE_FOCUS_REQUEST or HE_FOCUS_ADVANCE_REQUEST
} HeFocusParams;

// A timer set with setTimer; the element's handlers answer nonzero to keep it running.
typedef struct HeTimerParams
{
  uintptr_t timerId;
} HeTimerParams;

enum HeBehaviorEvent
{
  HE_BUTTON_CLICK = 0,
  HE_BUTTON_STATE_CHANGED = 2,   // check box or radio button toggled
  HE_EDIT_VALUE_CHANGED = 4,     // single-line edit changed by the user
  HE_SELECT_SELECTION_CHANGED = 5,
};

typedef struct HeBehaviorEventParams
{
  uint32_t cmd;     // HeBehaviorEvent
  HELEMENT target;  // the control
  HELEMENT source;  // the control, or the option chosen for HE_SELECT_SELECTION_CHANGED
  uint32_t reason;  // 0 by mouse, 1 by key
  HeValue data;
} HeBehaviorEventParams;

// ---------------------------------------------------------------------------------------------------------------
// Elements.

// Element state bits, shown to style sheets as pseudo-classes (":hover", ":checked", ...).
enum HeElementState
{
  HE_STATE_LINK = 0x1,
  HE_STATE_HOVER = 0x2,
  HE_STATE_ACTIVE = 0x4,
  HE_STATE_FOCUS = 0x8,
  HE_STATE_VISITED = 0x10,
  HE_STATE_CURRENT = 0x20,
  HE_STATE_CHECKED = 0x40,
  HE_STATE_DISABLED = 0x80,
  HE_STATE_READONLY = 0x100,
  HE_STATE_EXPANDED = 0x200,
  HE_STATE_COLLAPSED = 0x400,
  HE_STATE_INCOMPLETE = 0x800,
  HE_STATE_ANIMATING = 0x1000,
  HE_STATE_FOCUSABLE = 0x2000,
  HE_STATE_ANCHOR = 0x4000,
  HE_STATE_SYNTHETIC = 0x8000,
  HE_STATE_OWNS_POPUP = 0x10000,
  HE_STATE_TABFOCUS = 0x20000,
  HE_STATE_EMPTY = 0x40000,
  HE_STATE_BUSY = 0x80000,
  HE_STATE_PRESSED = 0x4000000,
  HE_STATE_POPUP = 0x8000000,
};

// Where setElementHtml puts the HTML.
enum HeSetHtmlWhere
{
  HE_SIH_REPLACE_CONTENT = 0,
  HE_SIH_APPEND_AFTER_LAST = 2,
  HE_SIH_REPLACE_ELEMENT = 3,
};

// Areas of getElementLocation.
enum HeLocationArea
{
  HE_CONTENT_BOX_IN_ROOT = 1,  // the content box in the root's (the page's) coordinates; empty when not shown
};

// Control types: the built-in behaviour of an element.
enum HeControlType
{
  HE_CTL_NONE = 0,
  HE_CTL_UNKNOWN = 1,  // a behaviour attached by the host
  HE_CTL_EDIT = 2,
  HE_CTL_BUTTON = 5,
  HE_CTL_CHECKBOX = 6,
  HE_CTL_RADIO = 7,
  HE_CTL_SELECT_SINGLE = 8,
};

// Called for each element found by selectElements; returns nonzero to stop.
typedef int HeElementCallback(HELEMENT he, void *param);

// ---------------------------------------------------------------------------------------------------------------
// The table.

typedef struct HtmlEngineApi
{
  uint32_t version;  // HTML_ENGINE_API_VERSION

  // Windows. The frame's left and top place the window, its size is the window's first size.
  HWINDOW (*createWindow)(uint32_t flags, const HeRect *frame, void *delegate, void *delegateParam, HWINDOW parent);
  int (*setHostCallback)(HWINDOW window, HeHostCallback *callback, void *param);
  // A new page from UTF-8 bytes; the old page and its elements are dropped. False when the page did not load.
  int (*loadHtml)(HWINDOW window, const uint8_t *html, uint32_t size, const char16_t *baseUrl);
  // The data of a resource the engine asked for; refused (false) for a URI that is not awaited.
  int (*dataReady)(HWINDOW window, const char16_t *uri, const uint8_t *data, uint32_t size);
  // What the page cannot shrink below: its width after a layout at width 1, its height at the given width.
  uint32_t (*getMinWidth)(HWINDOW window);
  uint32_t (*getMinHeight)(HWINDOW window, uint32_t width);
  // A window handler gets the subscribed groups of every element; HE_SUBSCRIPTIONS_REQUEST asks the handler.
  int (*windowAttachEventHandler)(HWINDOW window, HeElementProc *proc, void *tag, uint32_t subscription);
  int (*windowDetachEventHandler)(HWINDOW window, HeElementProc *proc, void *tag);

  // Tree.
  int (*getRootElement)(HWINDOW window, HELEMENT *out);
  int (*getFocusElement)(HWINDOW window, HELEMENT *out);  // null when nothing has the focus
  int (*getParentElement)(HELEMENT he, HELEMENT *out);    // null for the root
  int (*getChildrenCount)(HELEMENT he, uint32_t *count);  // element children only, not text
  int (*getNthChild)(HELEMENT he, uint32_t n, HELEMENT *out);
  int (*getElementType)(HELEMENT he, HeCharReceiver *receiver, void *param);  // the tag name
  // Descendants of `he` matching a CSS selector, in document order.
  int (*selectElements)(HELEMENT he, const char *selector, HeElementCallback *callback, void *param);

  // State, attributes, style.
  int (*getElementState)(HELEMENT he, uint32_t *bits);
  int (*setElementState)(HELEMENT he, uint32_t bitsToSet, uint32_t bitsToClear, int redraw);
  int (*getAttributeByName)(HELEMENT he, const char *name, HeUtf16Receiver *receiver, void *param);
  int (*setAttributeByName)(HELEMENT he, const char *name, const char16_t *value);  // null value: removed
  int (*getStyleAttribute)(HELEMENT he, const char *name, HeUtf16Receiver *receiver, void *param);
  int (*setStyleAttribute)(HELEMENT he, const char *name, const char16_t *value);  // null or empty: removed

  // Content.
  int (*getElementHtml)(HELEMENT he, int outer, HeByteReceiver *receiver, void *param);
  int (*getElementText)(HELEMENT he, HeUtf16Receiver *receiver, void *param);
  int (*setElementText)(HELEMENT he, const char16_t *text, uint32_t length);
  int (*setElementHtml)(HELEMENT he, const uint8_t *html, uint32_t size, uint32_t where);  // HeSetHtmlWhere
  int (*updateElement)(HELEMENT he, int forceRedraw);  // brings styles and layout up to date
  int (*getElementLocation)(HELEMENT he, HeRect *out, uint32_t area);  // HeLocationArea
  int (*controlGetType)(HELEMENT he, uint32_t *type);  // HeControlType

  // Structure. A created element belongs to no page until it is inserted.
  int (*createElement)(const char *tagName, const char16_t *text, HELEMENT *out);
  int (*insertElement)(HELEMENT he, HELEMENT parent, uint32_t index);
  int (*detachElement)(HELEMENT he);  // takes it out of its page; its handle is dead afterwards

  // Timers and events.
  int (*setTimer)(HELEMENT he, uint32_t milliseconds, uintptr_t timerId);  // 0 ms stops it
  // Processes a made-up event as a real one (HE_HANDLE_MOUSE with HeMouseParams, HE_HANDLE_BEHAVIOR_EVENT with
  // HeBehaviorEventParams); `handled` (may be null) tells whether a handler took it.
  int (*traverseUiEvent)(uint32_t group, void *params, int *handled);

  // Element values.
  int (*getElementValue)(HELEMENT he, HeValue *out);
  int (*setElementValue)(HELEMENT he, const HeValue *value);

  // Values.
  uint32_t (*valueInit)(HeValue *value);
  uint32_t (*valueClear)(HeValue *value);
  uint32_t (*valueIntData)(const HeValue *value, int32_t *out);  // HE_T_BOOL or HE_T_INT
  uint32_t (*valueIntDataSet)(HeValue *value, int32_t data, uint32_t type, uint32_t units);
  uint32_t (*valueFloatData)(const HeValue *value, double *out);  // HE_T_FLOAT
  uint32_t (*valueFloatDataSet)(HeValue *value, double data, uint32_t type, uint32_t units);
  uint32_t (*valueStringData)(const HeValue *value, const char16_t **chars, uint32_t *length);
  uint32_t (*valueStringDataSet)(HeValue *value, const char16_t *chars, uint32_t length, uint32_t units);
} HtmlEngineApi;

// The library's one entry.
const HtmlEngineApi *SciterAPI(void);
typedef const HtmlEngineApi *HtmlEngineEntry(void);

#ifdef __cplusplus
}
#endif
