/*
 * Maps the numbers used as HELEMENT handles to elements of a page, or to new elements that have no
 * page yet. Both kinds share one table and one counter, and handles_bind turns the second kind
 * into the first under the same number. Handles are looked up and not followed as pointers, so
 * handles_resolve can turn down one that was released.
 */
#include "heHandles.h"
#include "hePage.h"
#include <memory>
#include <unordered_map>

namespace htmlengine
{
namespace
{
struct Slot
{
  Page *page = nullptr;
  const litehtml::element *el = nullptr;
  std::unique_ptr<NewElement> created;
};

std::unordered_map<uintptr_t, Slot> &slots()
{
  static std::unordered_map<uintptr_t, Slot> s;
  return s;
}

// Numbers only count up, so a released one is not handed out again to another element.
uintptr_t next_id = 0x1000;
} // namespace

uintptr_t handles_assign(Page &page, const litehtml::element *el)
{
  const uintptr_t id = next_id++;
  slots()[id] = Slot{&page, el, nullptr};
  return id;
}

bool handles_resolve(HELEMENT h, Resolved &out)
{
  out = Resolved();
  auto it = slots().find(reinterpret_cast<uintptr_t>(h));
  if (it == slots().end() || !it->second.page || it->second.page->retired)
    return false;
  ElementData *d = it->second.page->data(it->second.el);
  // The slot holds a plain pointer, whose address may later belong to another element; the number
  // stored with the data tells them apart.
  if (!d || d->handle != it->first)
    return false;
  out.el = d->self.lock();
  if (!out.el)
    return false;
  out.page = it->second.page;
  out.data = d;
  return true;
}

void handles_release(uintptr_t id) { slots().erase(id); }

HELEMENT handles_new_element(NewElement e)
{
  const uintptr_t id = next_id++;
  slots()[id] = Slot{nullptr, nullptr, std::make_unique<NewElement>(std::move(e))};
  return reinterpret_cast<HELEMENT>(id);
}

const NewElement *handles_new_element_of(HELEMENT h)
{
  auto it = slots().find(reinterpret_cast<uintptr_t>(h));
  return it == slots().end() ? nullptr : it->second.created.get();
}

void handles_bind(HELEMENT h, Page &page, const litehtml::element *el)
{
  Slot &s = slots()[reinterpret_cast<uintptr_t>(h)];
  s.page = &page;
  s.el = el;
  s.created.reset();
}
} // namespace htmlengine
