// CSS selectors for finding elements: type, universal, #id, .class, attribute tests with quoted values and
// escapes, state pseudo-classes (:hover, :checked, ...), structural pseudo-classes, :not(), and the descendant,
// child and sibling combinators, in comma-separated lists.
#pragma once
#include <litehtml.h>
#include <string>
#include <string_view>
#include <vector>

namespace htmlengine
{
class Page;

class Selector
{
public:
  // False on a syntax error, a pseudo-class or pseudo-element this engine does not have, or a selector past the
  // budgets of style sheets (compounds of one selector, :not( levels).
  bool parse(std::string_view text);
  bool matches(Page &page, const litehtml::element::ptr &el) const;
  // The id when the selector is a single id test and nothing else (the page's id index answers it).
  const std::string *onlyId() const;

  struct Compound;
  struct Complex
  {
    std::vector<Compound> parts;
    std::vector<char> combinators;  // between parts: ' ', '>', '+', '~'
  };

private:
  std::vector<Complex> alternatives;
};

struct Selector::Compound
{
  struct Attr
  {
    std::string name;
    char op = 0;  // 0: present; '=', '~', '|', '^', '$', '*'
    std::string value;
    bool ignoreCase = false;
  };
  struct Pseudo
  {
    enum Kind
    {
      State,
      Enabled,
      Root,
      FirstChild,
      LastChild,
      OnlyChild,
      NthChild,
      NthLastChild,
      Not,
    } kind = State;
    uint32_t bit = 0;
    int a = 0, b = 0;
    std::vector<Complex> inner;  // :not()
  };
  std::string tag;  // empty: any
  std::vector<std::string> ids, classes;
  std::vector<Attr> attrs;
  std::vector<Pseudo> pseudos;
};
} // namespace htmlengine
