// The table's element calls on loaded pages: tree, lookup, attributes, styles, content, structure and handles.
#include <gtest/gtest.h>
#include "engineFixture.h"

namespace
{
// Reduces the handles to their id attributes in the order given, so a lookup can be compared with
// a written list, order and duplicates included.
std::vector<std::string> ids_of(TestWindow &w, const std::vector<HELEMENT> &els)
{
  std::vector<std::string> out;
  for (HELEMENT e : els)
    out.push_back(w.attr(e, "id"));
  return out;
}

// The ids hold a quote and a backslash to exercise selector escapes; the C++ `back\\slash` is one
// backslash in the page. The line breaks between the children become white-space text in the tree.
const char *const TREE = "<body><div id=top class='box main'>\n"
                         "  <span id=s1 class=item>one</span>\n"
                         "  <span id=s2 class='item odd' data-x=\"a-b c\">two</span>\n"
                         "  <p id=\"q'uote\">q</p><p id='back\\slash'>b</p>\n"
                         "  <table id=t><tr><td id=cell>c</td></tr></table>\n"
                         "</div><div id=bottom><input id=in type=checkbox checked></div></body>";
} // namespace

TEST(HtmlEngineDom, TreeWalk)
{
  TestWindow w;
  ASSERT_TRUE(w.load(TREE));
  HELEMENT root = w.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(w.tag(root), "html");
  HELEMENT top = w.byId("top");
  uint32_t n = 0;
  // Element children only: the white space between them is no child.
  ASSERT_EQ(engine().getChildrenCount(top, &n), HE_OK);
  // Two spans, two paragraphs and the table.
  EXPECT_EQ(n, 5u);
  HELEMENT c = nullptr;
  // Indexes start at 0, so 1 is the second child.
  ASSERT_EQ(engine().getNthChild(top, 1, &c), HE_OK);
  EXPECT_EQ(w.attr(c, "id"), "s2");
  // With five children the last index is 4, so 5 is the first one out of range. The call must also
  // overwrite `c`, which still holds s2, with null.
  EXPECT_EQ(engine().getNthChild(top, 5, &c), HE_BAD_PARAMETER);
  EXPECT_EQ(c, nullptr);
  HELEMENT p = nullptr;
  ASSERT_EQ(engine().getParentElement(w.byId("s1"), &p), HE_OK);
  EXPECT_EQ(p, top);
  // Having no parent is a success with a null result. `p` still holds `top` here, so the null has
  // to come from the call.
  ASSERT_EQ(engine().getParentElement(root, &p), HE_OK);
  EXPECT_EQ(p, nullptr);
  // The cell's parent is its row, through the table's anonymous parts.
  ASSERT_EQ(engine().getParentElement(w.byId("cell"), &p), HE_OK);
  EXPECT_EQ(w.tag(p), "tr");
  // The same element gives the same handle every time.
  EXPECT_EQ(w.byId("s1"), w.byId("s1"));
  // A null element and a null output pointer are told apart by their result codes.
  EXPECT_EQ(engine().getChildrenCount(nullptr, &n), HE_INVALID_HANDLE);
  EXPECT_EQ(engine().getChildrenCount(top, nullptr), HE_BAD_PARAMETER);
}

TEST(HtmlEngineDom, Selectors)
{
  TestWindow w;
  ASSERT_TRUE(w.load(TREE));
  // Gives the `:current` case below its one match.
  engine().setElementState(w.byId("s2"), HE_STATE_CURRENT, 0, 0);
  struct Case
  {
    const char *selector;
    std::vector<std::string> ids;
  };
  // Escapes are read twice, by C++ and by the selector parser: `back\\\\slash` reaches the parser
  // as two backslashes and matches the id with one. In `#\\73 1`, hex 73 is the letter s and the
  // blank ends the escape, giving s1. Tag and attribute names ignore case but ids do not, so
  // `SPAN#S1` finds nothing. Results come in document order, whatever the order in the selector:
  // `#cell, #s1` gives s1 first.
  const Case cases[] = {
    {"[id='s1']", {"s1"}},
    {"[id=\"s1\"]", {"s1"}},
    {"#s2", {"s2"}},
    {"[id='q\\'uote']", {"q'uote"}},
    {"[id=\"q'uote\"]", {"q'uote"}},
    {"[id='back\\\\slash']", {"back\\slash"}},
    {"[id='backslash']", {}},
    {"[id='']", {}},
    {"[id='s']", {}},
    {"#\\73 1", {"s1"}},
    {".item", {"s1", "s2"}},
    {"span.odd", {"s2"}},
    {".box.main > span", {"s1", "s2"}},
    {"div span", {"s1", "s2"}},
    {"body > span", {}},
    {"#s1 + span", {"s2"}},
    {"#s1 ~ p", {"q'uote", "back\\slash"}},
    {"span:not(.odd)", {"s1"}},
    {"span:first-child", {"s1"}},
    {"#top > :nth-child(odd)", {"s1", "q'uote", "t"}},
    {":current", {"s2"}},
    {"input:checked", {"in"}},
    {"[data-x~=c]", {"s2"}},
    {"[data-x|=a]", {"s2"}},
    {"[data-x^='a-']", {"s2"}},
    {"[DATA-X*=\"-b\"]", {"s2"}},
    {"SPAN#S1", {}},
    {"TD", {"cell"}},
    {"#cell, #s1", {"s1", "cell"}},
  };
  for (const Case &c : cases)
  {
    int result = -1;
    // A valid selector without a match still has to give HE_OK, with an empty list.
    const std::vector<HELEMENT> found = w.select(w.root(), c.selector, &result);
    EXPECT_EQ(result, HE_OK) << c.selector;
    EXPECT_EQ(ids_of(w, found), c.ids) << c.selector;
  }
  // Only below the element asked.
  EXPECT_EQ(ids_of(w, w.select(w.byId("bottom"), "[id]")), std::vector<std::string>{"in"});
  // The element asked is no candidate itself: s1 matches the selector, yet is not found from s1.
  EXPECT_TRUE(w.select(w.byId("s1"), "#s1").empty());
  // Malformed selectors must be reported as such, unlike valid ones that match nothing, for
  // example `[id='']` above.
  for (const char *bad : {"", "[id=", "[id='x]", "div >", "::before", ":no-such-state", "a,,b", "#", ".1x", "p:nth-child(x)"})
  {
    int result = -1;
    EXPECT_TRUE(w.select(w.root(), bad, &result).empty()) << bad;
    EXPECT_EQ(result, HE_BAD_PARAMETER) << bad;
  }
  // The callback stops the walk.
  int seen = 0;
  // The page has two spans, so a count of one proves that the non-zero return ended the walk. The
  // lambda captures nothing, as it must convert to a plain function pointer; the counter travels
  // through the user pointer.
  engine().selectElements(
    w.root(), "span",
    [](HELEMENT, void *p) {
      ++*static_cast<int *>(p);
      return 1;
    },
    &seen);
  EXPECT_EQ(seen, 1);
}

TEST(HtmlEngineDom, AttributesAndStyles)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<body><div id=d onClick='go' style='color: red; width: 10px'>x</div></body>"));
  HELEMENT d = w.byId("d");
  // Names are case-insensitive; a missing attribute is a failure and gives no text.
  EXPECT_EQ(w.attr(d, "onClick"), "go");
  EXPECT_EQ(w.attr(d, "ONCLICK"), "go");
  int r = 0;
  // The name asked begins with the existing `onClick`, so a comparison of the beginning only would
  // wrongly find it.
  EXPECT_EQ(w.attr(d, "onClickEvent", &r), "");
  EXPECT_EQ(r, HE_FAILED);
  // The value is taken as plain text: quotes and markup characters come back unchanged, with
  // nothing to escape on the way in.
  EXPECT_EQ(engine().setAttributeByName(d, "title", u"t \"1\" <&>"), HE_OK);
  EXPECT_EQ(w.attr(d, "title"), "t \"1\" <&>");
  // A null value removes the attribute instead of emptying it, so the next read fails.
  EXPECT_EQ(engine().setAttributeByName(d, "title", nullptr), HE_OK);
  EXPECT_EQ(w.attr(d, "title", &r), "");
  EXPECT_EQ(r, HE_FAILED);
  // The list type is written out because string literals and nullptr together give the loop no
  // common type to deduce.
  for (const char *bad : std::initializer_list<const char *>{"", "a b", "a\"", "x=y", nullptr})
    EXPECT_EQ(engine().setAttributeByName(d, bad, u"v"), HE_BAD_PARAMETER) << (bad ? bad : "null");
  // An id set later is found by id.
  engine().setAttributeByName(d, "id", u"renamed");
  // The lookup has to follow the change both ways: the old id finds nothing and the new one gives
  // the same handle as before.
  EXPECT_EQ(w.byId("d"), nullptr);
  EXPECT_EQ(w.byId("renamed"), d);

  // Style properties: from the inline style, rewritten by sets, removed by an empty value.
  EXPECT_EQ(w.style(d, "color"), "red");
  // The inline style does not mention display, so the read has to look beyond it to what applies
  // to a div.
  EXPECT_EQ(w.style(d, "display"), "block");
  EXPECT_EQ(engine().setStyleAttribute(d, "visibility", u"hidden"), HE_OK);
  EXPECT_EQ(w.style(d, "visibility"), "hidden");
  // The set rewrites the style attribute itself: a new property goes to the end, and no semicolon
  // follows the last one.
  EXPECT_EQ(w.attr(d, "style"), "color: red; width: 10px; visibility: hidden");
  // A name in capitals replaces the existing width at its old place and does not add a second
  // declaration.
  engine().setStyleAttribute(d, "WIDTH", u"30px");
  EXPECT_EQ(w.attr(d, "style"), "color: red; width: 30px; visibility: hidden");
  // The location comes from the layout, so this shows that the new width reached it and not just
  // the attribute's text.
  EXPECT_EQ(w.location(d).right - w.location(d).left, 30);
  // Null and empty text both remove a property, and only width is left of the three.
  engine().setStyleAttribute(d, "color", nullptr);
  engine().setStyleAttribute(d, "visibility", u"");
  EXPECT_EQ(w.attr(d, "style"), "width: 30px");
  // Once removed, the property reads as empty text, not as an initial value such as visible.
  EXPECT_EQ(w.style(d, "visibility"), "");
  // An element that is not displayed has no box, so its width is 0.
  engine().setStyleAttribute(d, "display", u"none");
  EXPECT_EQ(w.location(d).right - w.location(d).left, 0);
  // A property name is written into the style attribute, where a blank or a semicolon would change
  // how the declarations are read.
  for (const char *bad : std::initializer_list<const char *>{"", "a b", "a;b", nullptr})
    EXPECT_EQ(engine().setStyleAttribute(d, bad, u"1"), HE_BAD_PARAMETER);
}

TEST(HtmlEngineDom, HtmlTextAndSerializer)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<body><div id=d class=\"a&quot;b\">x &amp; y<br><!--note--><img src=p.png alt='&lt;'>"
                     "<script>if (a < b && c) run();</script><style>p { color: red }</style></div></body>"));
  HELEMENT d = w.byId("d");
  // The serializer has its own form: double quotes around values, alt before src though the page
  // has them the other way round, and no end tag for br and img. Text and attribute values are
  // escaped, while script and style content stays raw.
  EXPECT_EQ(w.html(d), "x &amp; y<br><!--note--><img alt=\"&lt;\" src=\"p.png\">"
                       "<script>if (a < b && c) run();</script><style>p { color: red }</style>");
  // With true the element's own tags are included. The first 31 characters are the 29 of the start
  // tag plus the x and the blank after it.
  EXPECT_EQ(w.html(d, true).substr(0, 31), "<div class=\"a&quot;b\" id=\"d\">x ");
  // Text: the text nodes only, not the script's or the style's.
  EXPECT_EQ(w.text(d), "x & y");
  const std::u16string t = u"<b>not bold</b> & more";
  // The length is given in UTF-16 units. The markup in the text must not be parsed, which the
  // escaped html and the empty search for b confirm.
  ASSERT_EQ(engine().setElementText(d, t.data(), uint32_t(t.size())), HE_OK);
  EXPECT_EQ(w.text(d), "<b>not bold</b> & more");
  EXPECT_EQ(w.html(d), "&lt;b&gt;not bold&lt;/b&gt; &amp; more");
  EXPECT_TRUE(w.select(d, "b").empty());
  // Null with a length of 0 empties the element.
  ASSERT_EQ(engine().setElementText(d, nullptr, 0), HE_OK);
  EXPECT_EQ(w.html(d), "");

  // Passes the markup as bytes with their length; `where` chooses what the new content replaces or
  // follows.
  auto set = [&](HELEMENT he, const std::string &html, uint32_t where) {
    return engine().setElementHtml(he, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), where);
  };
  EXPECT_EQ(set(d, "<span id=a>A</span>", HE_SIH_REPLACE_CONTENT), HE_OK);
  EXPECT_EQ(set(d, "<span id=b>B</span>", HE_SIH_APPEND_AFTER_LAST), HE_OK);
  EXPECT_EQ(w.html(d), "<span id=\"a\">A</span><span id=\"b\">B</span>");
  HELEMENT a = w.byId("a");
  // One element may be replaced by several: C and D take the place of `a`, in order and before b.
  EXPECT_EQ(set(a, "<i id=c>C</i><i>D</i>", HE_SIH_REPLACE_ELEMENT), HE_OK);
  EXPECT_EQ(w.html(d), "<i id=\"c\">C</i><i>D</i><span id=\"b\">B</span>");
  // The replaced element has left the page, so its old handle is refused. The callback is empty
  // because only the result matters.
  EXPECT_EQ(engine().getElementText(a, [](const char16_t *, uint32_t, void *) {}, nullptr), HE_INVALID_HANDLE);
  // Options are parsed as a list's content.
  HELEMENT b = w.byId("b");
  EXPECT_EQ(set(b, "<option>1</option><td>cell</td>", HE_SIH_REPLACE_CONTENT), HE_OK);
  // The option is kept although b is a span, but the cell loses its tag outside a table and only
  // its text stays.
  EXPECT_EQ(w.html(b), "<option>1</option>cell");
  // An unknown placement and a replacement of the root, which has no parent to hold the new
  // content, fail with different codes.
  EXPECT_EQ(set(b, "x", 1), HE_NOT_SUPPORTED);
  EXPECT_EQ(set(w.root(), "<p>x</p>", HE_SIH_REPLACE_ELEMENT), HE_BAD_PARAMETER);
  // Script elements are kept as text and never run: nothing of them is drawn or changes the page.
  EXPECT_EQ(set(b, "<script>document.body.innerHTML = 'gone'</script>kept", HE_SIH_REPLACE_CONTENT), HE_OK);
  EXPECT_EQ(w.text(b), "kept");
  EXPECT_EQ(w.html(b), "<script>document.body.innerHTML = 'gone'</script>kept");
  // Had the script run, it would have overwritten the whole body, including the element c inserted
  // earlier.
  EXPECT_NE(w.byId("c"), nullptr);
}

TEST(HtmlEngineDom, CreateInsertDetachAndStaleHandles)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<body><div id=list><p id=p0>0</p><p id=p1>1</p></div><div id=other></div></body>"));
  HELEMENT list = w.byId("list");
  HELEMENT made = nullptr;
  // The second argument is text, not markup: `<x>` comes out escaped in the html below.
  ASSERT_EQ(engine().createElement("p", u"new <x>", &made), HE_OK);
  ASSERT_NE(made, nullptr);
  // Not in a page yet: only insertion takes it.
  uint32_t bits = 0;
  EXPECT_EQ(engine().getElementState(made, &bits), HE_INVALID_HANDLE);
  // Index 1 puts the new element between p0 and p1.
  ASSERT_EQ(engine().insertElement(made, list, 1), HE_OK);
  EXPECT_EQ(w.html(list), "<p id=\"p0\">0</p><p>new &lt;x&gt;</p><p id=\"p1\">1</p>");
  EXPECT_EQ(w.text(made), "new <x>");
  // An element of the page moves; an index past the end appends.
  ASSERT_EQ(engine().insertElement(w.byId("p0"), list, 99), HE_OK);
  EXPECT_EQ(w.html(list), "<p>new &lt;x&gt;</p><p id=\"p1\">1</p><p id=\"p0\">0</p>");
  ASSERT_EQ(engine().insertElement(w.byId("p1"), w.byId("other"), 0), HE_OK);
  EXPECT_EQ(w.html(w.byId("other")), "<p id=\"p1\">1</p>");
  EXPECT_EQ(engine().insertElement(list, w.byId("p0"), 0), HE_BAD_PARAMETER);  // into its own child
  // The root holds `list`, so this would make the same kind of loop in the tree.
  EXPECT_EQ(engine().insertElement(w.root(), list, 0), HE_BAD_PARAMETER);
  HELEMENT input = nullptr;
  // An input created without a type attribute must count as an edit.
  ASSERT_EQ(engine().createElement("input", nullptr, &input), HE_OK);
  ASSERT_EQ(engine().insertElement(input, w.root(), 0), HE_OK);
  uint32_t type = 0;
  engine().controlGetType(input, &type);
  EXPECT_EQ(type, uint32_t(HE_CTL_EDIT));
  HELEMENT cell = nullptr;
  ASSERT_EQ(engine().createElement("td", nullptr, &cell), HE_OK);
  // The call is well formed and both handles are good, but a cell has no place in a div. That is a
  // failure and not a bad parameter.
  EXPECT_EQ(engine().insertElement(cell, list, 0), HE_FAILED);
  EXPECT_EQ(engine().createElement("bad tag", nullptr, &cell), HE_BAD_PARAMETER);
  EXPECT_EQ(engine().createElement("", nullptr, &cell), HE_BAD_PARAMETER);

  // Detached elements and everything below them are gone for good.
  HELEMENT p0 = w.byId("p0");
  ASSERT_EQ(engine().detachElement(list), HE_OK);
  EXPECT_EQ(engine().getElementState(list, &bits), HE_INVALID_HANDLE);
  EXPECT_EQ(engine().getElementState(p0, &bits), HE_INVALID_HANDLE);
  // Detaching twice is an error, not a silent success, and a detached child cannot be put back
  // through its old handle.
  EXPECT_EQ(engine().detachElement(list), HE_INVALID_HANDLE);
  EXPECT_EQ(engine().insertElement(p0, w.root(), 0), HE_INVALID_HANDLE);
  EXPECT_EQ(engine().detachElement(w.root()), HE_BAD_PARAMETER);
  EXPECT_EQ(w.byId("p0"), nullptr);

  // A reload ends every handle of the old page, the root's too.
  HELEMENT oldRoot = w.root(), other = w.byId("other");
  ASSERT_TRUE(w.load("<body><div id=other></div></body>"));
  EXPECT_EQ(engine().getElementState(other, &bits), HE_INVALID_HANDLE);
  EXPECT_EQ(engine().getElementState(oldRoot, &bits), HE_INVALID_HANDLE);
  // The new page has an element with the same id, and it must get another handle; otherwise the
  // old handle would quietly reach the new element.
  EXPECT_NE(w.byId("other"), other);
  // A number that never was a handle gets the same answer as a stale one.
  EXPECT_EQ(engine().setElementState(reinterpret_cast<HELEMENT>(uintptr_t(12345)), 1, 0, 0), HE_INVALID_HANDLE);
}

TEST(HtmlEngineDom, LocationAndControls)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<body style='margin:0; padding: 10px'><div id=box style='padding: 5px; border: 2px solid;"
                     " width: 100px; height: 40px'></div>"
                     "<input id=e value='text'><input id=c type=checkbox><input id=r type=radio name=g>"
                     "<button id=b>B</button><select id=s><option>one<option value=2 selected>two</select>"
                     "<span id=n style='behavior: no-such-thing'>n</span></body>"));
  const HeRect r = w.location(w.byId("box"));
  // The location is that of the content box: 10 of body padding, 2 of border and 5 of the box's
  // own padding make 17. The right edge is 17 + 100 and the bottom 17 + 40.
  EXPECT_EQ(r.left, 17);
  EXPECT_EQ(r.top, 17);
  EXPECT_EQ(r.right, 117);
  EXPECT_EQ(r.bottom, 57);
  HeRect out;
  EXPECT_EQ(engine().getElementLocation(w.byId("box"), &out, 2), HE_NOT_SUPPORTED);
  // Children's boxes in the same coordinates: the third one sticks out of its clipping parent by one pixel.
  const std::string kids = "<div id=k1 style='height:15px'></div><div id=k2 style='height:15px'></div>"
                           "<div id=k3 style='height:11px'></div>";
  engine().setStyleAttribute(w.byId("box"), "overflow", u"hidden");
  engine().setElementHtml(w.byId("box"), reinterpret_cast<const uint8_t *>(kids.data()), uint32_t(kids.size()), 0);
  EXPECT_EQ(w.location(w.byId("k1")).top, r.top);
  EXPECT_EQ(w.location(w.byId("k2")).bottom, r.top + 30);
  // The heights 15 + 15 + 11 make 41 in a box 40 high, and the location is not cut off at the
  // clipping edge.
  EXPECT_EQ(w.location(w.byId("k3")).bottom, r.bottom + 1);
  EXPECT_EQ(w.location(w.byId("k3")).right, r.right);
  struct Case
  {
    const char *id;
    uint32_t type;
  };
  for (const Case &c : {Case{"box", HE_CTL_NONE}, Case{"e", HE_CTL_EDIT}, Case{"c", HE_CTL_CHECKBOX},
                        Case{"r", HE_CTL_RADIO}, Case{"b", HE_CTL_BUTTON}, Case{"s", HE_CTL_SELECT_SINGLE},
                        Case{"n", HE_CTL_NONE}})
  {
    // Preset in each round, so a call that writes nothing leaves 99 and not the type of the
    // element before.
    uint32_t type = 99;
    EXPECT_EQ(engine().controlGetType(w.byId(c.id), &type), HE_OK);
    EXPECT_EQ(type, c.type) << c.id;
  }
  // The unknown behaviour was asked of the host once, which had none.
  EXPECT_EQ(w.behaviorsAsked, std::vector<std::string>{"no-such-thing"});
}

TEST(HtmlEngineDom, ElementValues)
{
  TestWindow w;
  ASSERT_TRUE(w.load("<body><input id=e value='text'><input id=c type=checkbox checked>"
                     "<select id=s><option>one<option value=2 selected>two</select><div id=d>plain</div></body>"));
  // Returns the value struct by copy, so clearing it is up to the caller; `str` does that for the
  // values handed to it.
  auto get = [&](const char *id) {
    HeValue v;
    engine().valueInit(&v);
    engine().getElementValue(w.byId(id), &v);
    return v;
  };
  // Copies the text out before clearing the value, because `s` points at characters that the value
  // provides.
  auto str = [&](HeValue v) {
    const char16_t *s = nullptr;
    uint32_t n = 0;
    const uint32_t r = engine().valueStringData(&v, &s, &n);
    std::string out = r == HE_V_OK ? u8(std::u16string(s, n)) : "<not a string>";
    engine().valueClear(&v);
    return out;
  };
  auto set = [&](const char *id, const HeValue &v) { return engine().setElementValue(w.byId(id), &v); };
  HeValue v;
  engine().valueInit(&v);

  EXPECT_EQ(str(get("e")), "text");
  // The list's value is the chosen option's value attribute; an option without one, such as one,
  // goes by its text further down.
  EXPECT_EQ(str(get("s")), "2");
  EXPECT_EQ(str(get("d")), "plain");
  HeValue c = get("c");
  int32_t i = -1;
  EXPECT_EQ(c.t, uint32_t(HE_T_BOOL));
  EXPECT_EQ(engine().valueIntData(&c, &i), HE_V_OK);
  EXPECT_EQ(i, 1);
  // A check box follows its state bit; a string set by the host stays its value.
  engine().setElementState(w.byId("c"), 0, HE_STATE_CHECKED, 0);
  c = get("c");
  engine().valueIntData(&c, &i);
  EXPECT_EQ(i, 0);
  // The string checks the box like a true bool would, but is read back as a string and not as a
  // bool.
  engine().valueStringDataSet(&v, u"true", 4, 0);
  EXPECT_EQ(set("c", v), HE_OK);
  EXPECT_TRUE(w.state(w.byId("c")) & HE_STATE_CHECKED);
  EXPECT_EQ(str(get("c")), "true");
  engine().valueIntDataSet(&v, 0, HE_T_BOOL, 0);
  set("c", v);
  EXPECT_FALSE(w.state(w.byId("c")) & HE_STATE_CHECKED);
  // An edit holds text whatever it is given; a list takes the value of one of its options.
  engine().valueIntDataSet(&v, 42, HE_T_INT, 0);
  set("e", v);
  // The integer went in as a number and comes back as text.
  EXPECT_EQ(str(get("e")), "42");
  engine().valueStringDataSet(&v, u"one", 3, 0);
  EXPECT_EQ(set("s", v), HE_OK);
  EXPECT_EQ(str(get("s")), "one");
  engine().valueStringDataSet(&v, u"three", 5, 0);
  // No option has this value, so the set is refused.
  EXPECT_EQ(set("s", v), HE_FAILED);
  // A plain element keeps what it is given.
  engine().valueFloatDataSet(&v, 2.5, HE_T_FLOAT, 0);
  set("d", v);
  HeValue f = get("d");
  double dv = 0;
  EXPECT_EQ(engine().valueFloatData(&f, &dv), HE_V_OK);
  // 2.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(dv, 2.5);
  engine().valueClear(&v);
  EXPECT_EQ(engine().setElementValue(w.byId("d"), nullptr), HE_BAD_PARAMETER);
}

TEST(HtmlEngineDom, ValueCalls)
{
  const HtmlEngineApi &api = engine();
  HeValue v;
  ASSERT_EQ(api.valueInit(&v), HE_V_OK);
  EXPECT_EQ(v.t, uint32_t(HE_T_UNDEFINED));
  int32_t i = 0;
  double d = 0;
  const char16_t *s = nullptr;
  uint32_t n = 0;
  struct Case
  {
    const char *what;
    uint32_t result;
  };
  // Each row makes its call while the table is built, from top to bottom, on the same `v`. A row
  // depends on the type the rows before it left, so the order matters. Rows that also check an
  // output turn a wrong one into 99. A bool set from 7 reads back as 1, and the string of length 5
  // keeps the zero character inside it.
  const Case cases[] = {
    {"int of undefined", api.valueIntData(&v, &i)},
    {"set bool", api.valueIntDataSet(&v, 7, HE_T_BOOL, 0)},
    {"int of bool", (api.valueIntData(&v, &i), i == 1 ? uint32_t(HE_V_OK) : 99u)},
    {"float of bool", api.valueFloatData(&v, &d)},
    {"set int as float type", api.valueIntDataSet(&v, 1, HE_T_FLOAT, 0)},
    {"set float", api.valueFloatDataSet(&v, -0.5, HE_T_FLOAT, 3)},
    {"float", (api.valueFloatData(&v, &d), d == -0.5 && v.u == 3 ? uint32_t(HE_V_OK) : 99u)},
    {"string of float", api.valueStringData(&v, &s, &n)},
    {"set float as int type", api.valueFloatDataSet(&v, 1, HE_T_INT, 0)},
    {"set string", api.valueStringDataSet(&v, u"abc\0d", 5, 0)},
    {"string", (api.valueStringData(&v, &s, &n), n == 5 && std::u16string(s, n) == std::u16string(u"abc\0d", 5) ? uint32_t(HE_V_OK) : 99u)},
    {"int of string", api.valueIntData(&v, &i)},
    {"null chars with a length", api.valueStringDataSet(&v, nullptr, 3, 0)},
    {"empty string", api.valueStringDataSet(&v, nullptr, 0, 0)},
    {"null value", api.valueIntData(nullptr, &i)},
    {"null out", api.valueIntData(&v, nullptr)},
    {"clear", api.valueClear(&v)},
  };
  // One code for each row above, at the same position. The loop runs over `cases`, so a new row
  // needs its code here too.
  const uint32_t expected[] = {HE_V_INCOMPATIBLE_TYPE, HE_V_OK, HE_V_OK, HE_V_INCOMPATIBLE_TYPE, HE_V_BAD_PARAMETER,
                               HE_V_OK, HE_V_OK, HE_V_INCOMPATIBLE_TYPE, HE_V_BAD_PARAMETER, HE_V_OK, HE_V_OK,
                               HE_V_INCOMPATIBLE_TYPE, HE_V_BAD_PARAMETER, HE_V_OK, HE_V_BAD_PARAMETER,
                               HE_V_BAD_PARAMETER, HE_V_OK};
  for (size_t k = 0; k < std::size(cases); k++)
    EXPECT_EQ(cases[k].result, expected[k]) << cases[k].what;
  // The last row cleared the value, which takes it back to the type it had after valueInit.
  EXPECT_EQ(v.t, uint32_t(HE_T_UNDEFINED));
}
