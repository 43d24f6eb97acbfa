// Selector matching that remembers, within one match, what each element answered for each part of the selector.
#pragma once
#include <litehtml.h>
#include <string>
#include <vector>

namespace htmlengine
{
struct SelectMemoEntry
{
  const litehtml::css_selector *selector;
  bool pseudo;
  int result;
};

// What one element remembers: its answers within the match it was last asked in.
struct SelectMemo
{
  std::vector<SelectMemoEntry> entries;
  unsigned match = 0;
};

// litehtml matches a descendant or sibling combinator by trying every ancestor or earlier sibling for the rest of
// the selector, again for every way the parts to its right were placed: a selector that fails near its left end
// costs a number of tries that grows exponentially with its combinators (".none div div div div" over 256 nested
// divs takes minutes). Within one match an element's answer for one part of the selector does not change, so
// each (element, part) is worked out once. `compute` is the element's own matching.
template <class Compute>
int select_memo(SelectMemo &memo, const litehtml::css_selector &selector, bool pseudo, Compute &&compute);

// A litehtml element class `Base` matching selectors through select_memo; the engine's own element classes
// derive from it, so that every element of a page is matched within the memo and the budget.
template <class Base>
class MemoElement : public Base
{
public:
  explicit MemoElement(const std::shared_ptr<litehtml::document> &doc) : Base(doc) {}
  using Base::select;
  int select(const litehtml::css_selector &selector, bool apply_pseudo = true) override
  {
    return select_memo(memo, selector, apply_pseudo, [&] { return Base::select(selector, apply_pseudo); });
  }

private:
  SelectMemo memo;
};

// The element litehtml would make for `tag`, of the same class, matching through select_memo; null for a tag
// whose class the engine cannot make (litehtml's own is used then).
litehtml::element::ptr select_memo_element(const std::string &tag, const std::shared_ptr<litehtml::document> &doc);

// Steps of selector matching (each time an element is asked for a part of a selector) one guarded call into litehtml may take:
// even remembered, a near miss costs the depth times the ancestors times the parts for every element and rule
// (200 rules like ".n div div div div div div div div" over 256 nested divs take a minute). Past it the parts
// still to work out do not match, and the call logs one line. Real pages take a few million.
constexpr unsigned long long STYLE_MAX_MATCH_STEPS = 50'000'000;

namespace detail
{
unsigned select_memo_enter();  // the match this call belongs to (a new one when no match is in progress)
void select_memo_leave();
bool select_memo_step();       // false once the budget of the guarded call in progress is spent
} // namespace detail

template <class Compute>
int select_memo(SelectMemo &memo, const litehtml::css_selector &selector, bool pseudo, Compute &&compute)
{
  const unsigned match = detail::select_memo_enter();
  struct Leave
  {
    ~Leave() { detail::select_memo_leave(); }
  } leave;
  if (memo.match != match)
  {
    memo.entries.clear();
    memo.match = match;
  }
  if (!detail::select_memo_step())
    return litehtml::select_no_match;
  for (const SelectMemoEntry &e : memo.entries)
    if (e.selector == &selector && e.pseudo == pseudo)
      return e.result;
  const int result = compute();
  memo.entries.push_back({&selector, pseudo, result});
  return result;
}
} // namespace htmlengine
