// litehtml's element classes made to match selectors through the engine's memo, and the count of matches.
#include "heSelectMemo.h"
#include <litehtml/el_anchor.h>
#include <litehtml/el_base.h>
#include <litehtml/el_body.h>
#include <litehtml/el_break.h>
#include <litehtml/el_div.h>
#include <litehtml/el_font.h>
#include <litehtml/el_image.h>
#include <litehtml/el_para.h>
#include <litehtml/el_table.h>
#include <litehtml/el_td.h>
#include <litehtml/el_title.h>
#include <litehtml/el_tr.h>
#include "heGuard.h"
#include <stdio.h>
#include <functional>
#include <typeindex>
#include <unordered_map>

namespace htmlengine
{
namespace
{
thread_local unsigned match_count = 0;
thread_local unsigned match_depth = 0;
// The budget holds only within guarded calls; elsewhere (a hover restyle litehtml makes itself) it is not kept.
thread_local unsigned budget_depth = 0;
thread_local unsigned long long budget_steps = 0;
thread_local bool budget_spent = false;

using Make = litehtml::element::ptr (*)(const std::shared_ptr<litehtml::document> &);

template <class Base>
litehtml::element::ptr make(const std::shared_ptr<litehtml::document> &doc)
{
  return std::make_shared<MemoElement<Base>>(doc);
}

// litehtml's classes the engine can make, by their type.
const std::unordered_map<std::type_index, Make> &makers()
{
  static const std::unordered_map<std::type_index, Make> m = {
    {typeid(litehtml::html_tag), &make<litehtml::html_tag>}, {typeid(litehtml::el_anchor), &make<litehtml::el_anchor>},
    {typeid(litehtml::el_base), &make<litehtml::el_base>},   {typeid(litehtml::el_body), &make<litehtml::el_body>},
    {typeid(litehtml::el_break), &make<litehtml::el_break>}, {typeid(litehtml::el_div), &make<litehtml::el_div>},
    {typeid(litehtml::el_font), &make<litehtml::el_font>},   {typeid(litehtml::el_image), &make<litehtml::el_image>},
    {typeid(litehtml::el_para), &make<litehtml::el_para>},   {typeid(litehtml::el_table), &make<litehtml::el_table>},
    {typeid(litehtml::el_td), &make<litehtml::el_td>},       {typeid(litehtml::el_title), &make<litehtml::el_title>},
    {typeid(litehtml::el_tr), &make<litehtml::el_tr>},
  };
  return m;
}
} // namespace

namespace detail
{
unsigned select_memo_enter()
{
  if (match_depth++ == 0)
    match_count++;
  return match_count;
}

void select_memo_leave() { match_depth--; }

bool select_memo_step()
{
  if (!budget_depth)
    return true;
  if (budget_steps >= STYLE_MAX_MATCH_STEPS)
  {
    budget_spent = true;
    return false;
  }
  budget_steps++;
  return true;
}
} // namespace detail

litehtml::element::ptr select_memo_element(const std::string &tag, const std::shared_ptr<litehtml::document> &doc)
{
  // Which class litehtml makes for a tag is learnt from an element it makes, and kept for the first tag names
  // met (pages may make up any number of names).
  static std::unordered_map<std::string, Make> byTag;
  constexpr size_t KEPT_TAG_NAMES = 1024;
  auto it = byTag.find(tag);
  if (it != byTag.end())
    return it->second ? it->second(doc) : nullptr;
  Make m = nullptr;
  if (const litehtml::element::ptr probe = doc->create_element(tag.c_str(), litehtml::string_map()))
  {
    const auto found = makers().find(std::type_index(typeid(*probe)));
    if (found != makers().end())
      m = found->second;
  }
  if (byTag.size() < KEPT_TAG_NAMES)
    byTag.emplace(tag, m);
  return m ? m(doc) : nullptr;
}

void guard_match_budget_open()
{
  if (budget_depth++ == 0)
  {
    budget_steps = 0;
    budget_spent = false;
  }
}

void guard_match_budget_close(const char *what)
{
  if (--budget_depth == 0 && budget_spent)
  {
    fprintf(stderr,
            "htmlEngine: %s: selector matching passed the engine's budget of %llu steps; the style rules still to "
            "match were left unapplied\n",
            what, STYLE_MAX_MATCH_STEPS);
    budget_spent = false;
  }
}
} // namespace htmlengine
