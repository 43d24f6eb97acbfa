// The container's fonts over real litehtml documents: made once while pages share them, given back when the last
// page holding them goes.
#include "plainHost.h"
#include <heContainer.h>
#include <heMasterCss.h>
#include <gtest/gtest.h>
#include <string>

namespace
{
struct Pages
{
  Pages() { container.setHost(&host); }
  litehtml::document::ptr load(const std::string &html)
  {
    auto doc = litehtml::document::createFromUTF8(html.c_str(), &container, &htmlengine::master_context());
    if (doc)
      doc->render(640);
    return doc;
  }
  PlainHost host;
  htmlengine::Container container;
};

std::string page_of_size(int px)
{
  return "<p style=\"font-size: " + std::to_string(px) + "px\">text <b>bold</b></p>";
}
} // namespace

TEST(ContainerFonts, PagesWithFontsOfTheirOwnLeaveNoneBehind)
{
  Pages pages;
  for (int px = 6; px < 106; px++)
  {
    auto doc = pages.load(page_of_size(px));
    ASSERT_TRUE(doc);
    EXPECT_GE(pages.container.fontsHeld(), 2u) << px;
    doc.reset();
    ASSERT_EQ(pages.container.fontsHeld(), 0u) << px;
  }
}

TEST(ContainerFonts, APageReplacingAnotherSharesItsFonts)
{
  Pages pages;
  auto first = pages.load(page_of_size(20));
  const size_t held = pages.container.fontsHeld();
  ASSERT_GE(held, 2u);
  // The same fonts asked for again by the next page are the same fonts, kept while either page holds them.
  auto second = pages.load(page_of_size(20));
  EXPECT_EQ(pages.container.fontsHeld(), held);
  first.reset();
  EXPECT_EQ(pages.container.fontsHeld(), held);
  Pages alone;
  auto other = alone.load(page_of_size(30));
  const size_t otherHeld = alone.container.fontsHeld();
  auto third = pages.load(page_of_size(30));
  EXPECT_GT(pages.container.fontsHeld(), held);
  second.reset();
  EXPECT_EQ(pages.container.fontsHeld(), otherHeld);
  third.reset();
  EXPECT_EQ(pages.container.fontsHeld(), 0u);
}
