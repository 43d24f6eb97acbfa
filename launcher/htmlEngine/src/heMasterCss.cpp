/*
 * Supplies the default style sheet that gives plain HTML elements their look, and one litehtml
 * context that holds it parsed. The sheet is a constant string compiled into the program, and the
 * context is built from it on the first request, then handed out by reference to every later
 * caller. The sheet is therefore parsed once per process, and a change to its text shows only in a
 * process that has not built the context yet.
 */
#include "heMasterCss.h"
#include "heGuard.h"

namespace htmlengine
{
// Returns a pointer to a string literal, so the text lives as long as the program and the caller
// must not free it.
const char *master_css_text()
{
  // Order and specificity both matter in this sheet. Between equally specific selectors the later
  // rule wins: caption is first set to block with other elements and then to table-caption, and
  // button:disabled follows button:hover so that a disabled button keeps its pale background under
  // the pointer. More type names in a selector outrank fewer: a ul in an ol in a ul matches ul
  // (disc), ol ul (circle) and ul ol ul (square), and gets square. Margins in em use the element's
  // own font size: an h1 in 16px text is 32px, so its 0.67em margin is about 21px.
  return R"CSS(
html { display: block; position: relative; }
head, style, script, link, meta, title, base, template, noscript, param, datalist { display: none; }
body { display: block; margin: 8px; font-family: "DejaVu Sans", sans-serif; font-size: 16px; color: black; }

div, p, header, footer, section, article, nav, aside, main, address, figure, figcaption, form, fieldset,
blockquote, dl, dt, dd, center, details, summary, legend, hgroup, caption { display: block; }
p, dl, blockquote, figure { margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
fieldset { margin: 0 2px; border: 1px solid #c0c0c0; padding: 0.35em 0.625em 0.75em; }
caption { display: table-caption; text-align: center; }

h1, h2, h3, h4, h5, h6 { display: block; font-weight: bold; }
h1 { font-size: 2em; margin: 0.67em 0; }
h2 { font-size: 1.5em; margin: 0.83em 0; }
h3 { font-size: 1.17em; margin: 1em 0; }
h4 { margin: 1.33em 0; }
h5 { font-size: 0.83em; margin: 1.67em 0; }
h6 { font-size: 0.67em; margin: 2.33em 0; }

pre, xmp, listing, plaintext { display: block; white-space: pre; font-family: "DejaVu Sans Mono", monospace; margin: 1em 0; }
code, kbd, samp, tt { font-family: "DejaVu Sans Mono", monospace; }
b, strong { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: smaller; }
big { font-size: larger; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
span, a, label, font, abbr, q, mark, nobr { display: inline; }
a:link { color: #0000ee; text-decoration: underline; cursor: pointer; }
mark { background-color: yellow; }
hr { display: block; margin: 0.5em auto; border-style: inset; border-width: 1px; border-color: #a0a0a0; height: 0; }
br { display: inline-block; }
img { display: inline-block; }
center { text-align: center; }

ul, ol, menu, dir { display: block; margin: 1em 0; padding-left: 40px; }
ul, menu, dir { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; }
ul ul ul, ol ul ul, ul ol ul { list-style-type: square; }
ul ul, ol ol, ul ol, ol ul { margin-top: 0; margin-bottom: 0; }
li { display: list-item; }

table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
col { display: table-column; }
colgroup { display: table-column-group; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { font-weight: bold; text-align: center; }

button { display: inline-block; behavior: button; padding: 2px 8px; border: 1px solid #8f8f8f; border-radius: 3px;
         background-color: #efefef; color: black; cursor: default; white-space: nowrap; }
button:hover { background-color: #e5e5e5; border-color: #4f4f4f; }
button:active { background-color: #d0d0d0; }
button:disabled { color: #a0a0a0; border-color: #c0c0c0; background-color: #f5f5f5; }

input { display: inline-block; behavior: edit; width: 12em; height: 1.25em; padding: 1px 3px;
        border: 1px solid #767676; background-color: white; color: black; cursor: text; white-space: nowrap; }
input:focus { border-color: #0060df; }
input:disabled { color: #a0a0a0; background-color: #f5f5f5; }
input[type="hidden"] { display: none; behavior: none; }
input[type="checkbox"] { behavior: checkbox; width: 13px; height: 13px; padding: 0; margin: 3px 3px 3px 4px;
        border-radius: 2px; cursor: default; color: white; }
input[type="checkbox"]:checked { background-color: #0075ff; border-color: #0075ff; }
input[type="radio"] { behavior: radio; width: 13px; height: 13px; padding: 0; margin: 3px 3px 0 5px;
        border-radius: 7px; cursor: default; color: #0075ff; }
input[type="radio"]:checked { border-color: #0075ff; }

select { display: inline-block; behavior: select; border: 1px solid #767676; background-color: white; padding: 1px;
         color: black; cursor: default; }
optgroup { display: block; font-weight: bold; }
option { display: block; padding: 0 4px; white-space: nowrap; font-weight: normal; }
option:hover { background-color: #e3ebf8; }
option:checked { background-color: #3875d7; color: white; }
select:disabled option { color: #a0a0a0; }
)CSS";
}

// Callers share one mutable context, so anything loaded into it through this reference affects all
// of them.
litehtml::context &master_context()
{
  // The initializer of a local static runs once, even when several threads make the first call
  // together. The context is never deleted, so references to it stay valid while other statics are
  // destroyed at exit.
  static litehtml::context *ctx = [] {
    // Allocated outside the guard, so that a context exists to return even when the sheet fails to
    // load.
    auto *c = new litehtml::context;
    // A sheet of ours, but parsed by litehtml all the same: a failure leaves pages the library's defaults.
    guard_litehtml("master style sheet", [&] { c->load_master_stylesheet(master_css_text()); });
    return c;
  }();
  return *ctx;
}
} // namespace htmlengine
