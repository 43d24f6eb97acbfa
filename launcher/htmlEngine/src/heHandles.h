// Element handles: numbers handed out once each and checked against the live elements on every use.
#pragma once
#include <htmlEngineApi.h>
#include <litehtml.h>
#include <string>

namespace htmlengine
{
class Page;
struct ElementData;

// An element made by createElement that no page holds yet.
struct NewElement
{
  std::string tag;
  std::string text;  // UTF-8
};

struct Resolved
{
  Page *page = nullptr;
  litehtml::element::ptr el;
  ElementData *data = nullptr;
};

// A new handle for an element of a page.
uintptr_t handles_assign(Page &page, const litehtml::element *el);
// The live element behind a handle; false for a stale, unknown or not yet inserted one.
bool handles_resolve(HELEMENT h, Resolved &out);
void handles_release(uintptr_t id);
HELEMENT handles_new_element(NewElement e);
// The created element behind a handle that is not inserted yet, or null.
const NewElement *handles_new_element_of(HELEMENT h);
// A created element now stands in a page under its old handle.
void handles_bind(HELEMENT h, Page &page, const litehtml::element *el);
} // namespace htmlengine
