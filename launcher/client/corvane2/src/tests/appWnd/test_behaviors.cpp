// The page behaviours: links opened in the desktop's https handler (the fixture's recorder),
// the carousel's rotation and new frames, and slide shows timed by their attributes.
#include <gtest/gtest.h>
#include "windowFixture.h"
#include <appWnd/pageBehaviors.h>

namespace
{
bool current(const char *id) { return (AppWindow::getControlState(id) & HE_STATE_CURRENT) != 0; }

// Which of the ids has the current bit, "" for none, "+" between several.
std::string shown(std::initializer_list<const char *> ids)
{
  std::string out;
  for (const char *id : ids)
    if (AppWindow::exists(id) && current(id))
      out += (out.empty() ? "" : "+") + std::string(id);
  return out;
}

void tick(const char *id)
{
  HeTimerParams p{Carousel::TIMER_ID};
  carousel.handle_timer(AppWindow::findElement(id), p);
}

std::string children(const char *id)
{
  std::string out;
  HELEMENT he = AppWindow::findElement(id);
  uint32_t n = 0;
  sciter::api()->getChildrenCount(he, &n);
  for (uint32_t i = 0; i < n; i++)
  {
    HELEMENT c = nullptr;
    sciter::api()->getNthChild(he, i, &c);
    zv::string cid;
    sciter::api()->getAttributeByName(c, "id", sciter_zvstringw_to_string_getter, &cid);
    out += (out.empty() ? "" : " ") + cid;
  }
  return out;
}

} // namespace

TEST_F(WindowTest, ExtHrefOpensWebLinksOnAPressAndRelease)
{
  ASSERT_TRUE(load("<style>a { behavior: ext_href; display: block; height: 20px }</style><body>"
                   "<a id=web href='https://example.invalid/news?a=1'>web</a><a id=js href='javascript:alert(1)'>js</a>"
                   "<a id=file href='file:///etc/passwd'>file</a><a id=odd href='mailto:x@example.invalid'>odd</a>"
                   "<a id=none>none</a></body>"));
  // A release that no press on the element came before opens nothing.
  HeMouseParams up{};
  up.cmd = HE_MOUSE_UP;
  up.target = el("web");
  up.buttonState = HE_MAIN_MOUSE_BUTTON;
  sciter::api()->traverseUiEvent(HE_HANDLE_MOUSE, &up, nullptr);
  for (const char *id : {"js", "file", "odd", "none", "web"})
    ASSERT_TRUE(clickElement(el(id)));
  EXPECT_TRUE(pump_until([&] { return !opened_links().empty(); }, 10000));
  pump(300);
  EXPECT_EQ(opened_links(), "https://example.invalid/news?a=1\n");
  EXPECT_FALSE(current("web"));
}

TEST_F(WindowTest, CarouselRotatesAndTakesNewFrames)
{
  Carousel::intervalMs = 1000000;
  ASSERT_TRUE(load("<style>.c { behavior: carousel }</style><body><div class=c id=c><p id=f0>0</p><p id=f1>1</p>"
                   "<p id=f2>2</p></div><div class=c id=one><p id=o0>o</p></div><div class=c id=empty></div><div style='behavior: nosuch'></div></body>"));
  EXPECT_EQ(shown({"f0", "f1", "f2"}), "f0");
  tick("c");
  EXPECT_EQ(shown({"f0", "f1", "f2"}), "f1");
  tick("c");
  tick("c");
  EXPECT_EQ(shown({"f0", "f1", "f2"}), "f0");
  // One child never changes; no children wait for frames.
  tick("one");
  EXPECT_EQ(shown({"o0"}), "o0");
  tick("empty");
  EXPECT_EQ(children("empty"), "");

  // New frames go to the carousel attached last (the empty one): the second of two updates wins.
  AppWindow::updateCarousel("<p id=x0>x</p>");
  AppWindow::updateCarousel("<p id=e0>a</p><p id=e1>b</p>");
  AppWindow::updateCarousel(nullptr);
  AppWindow::updateCarousel("");
  EXPECT_EQ(children("empty"), "");
  tick("empty");
  EXPECT_EQ(children("empty"), "e0 e1");
  EXPECT_EQ(shown({"e0", "e1"}), "e0");

  // With frames showing, the old frame stays one tick as child 0 while the first new frame shows.
  tick("empty");
  EXPECT_EQ(shown({"e0", "e1"}), "e1");
  AppWindow::updateCarousel("<p id=g0>g</p><p id=g1>h</p>");
  tick("empty");
  EXPECT_EQ(children("empty"), "e1 g0 g1");
  EXPECT_EQ(shown({"e1", "g0", "g1"}), "g0");
  tick("empty");
  EXPECT_EQ(children("empty"), "g0 g1");
  EXPECT_EQ(shown({"g0", "g1"}), "g1");
  // Asking for the frames makes the next update apply at once.
  EXPECT_EQ(carousel.getHtml(), "<p id=g0>g</p><p id=g1>h</p>");
  AppWindow::updateCarousel("<p id=k0>k</p>");
  EXPECT_EQ(children("empty"), "g1 k0");
  EXPECT_EQ(carousel.frameCnt(), 2u);
  // The other carousels keep their own frames.
  EXPECT_EQ(children("c"), "f0 f1 f2");

  // The engine's timer drives it.
  Carousel::intervalMs = 20;
  ASSERT_TRUE(load("<body><div style='behavior: carousel'><p id=t0>0</p><p id=t1>1</p></div></body>", "timed.html"));
  EXPECT_TRUE(pump_until([] { return shown({"t0", "t1"}) == "t1"; }));
  EXPECT_TRUE(pump_until([] { return shown({"t0", "t1"}) == "t0"; }));
}

TEST_F(WindowTest, SlideShowsByTheirTimes)
{
  struct Case
  {
    const char *text;
    uint32_t ms;
  } times[] = {{"5s", 5000}, {"1m30s", 90000}, {"750ms", 750}, {"90", 0}, {"", 0}, {"x5s", 0}, {"5q", 0}};
  for (const Case &c : times)
  {
    ASSERT_TRUE(load(std::string("<body><div id=d slide_time='") + c.text + "'></div></body>", "times.html"));
    EXPECT_EQ(Slides::getSlideTime(el("d")), c.ms) << c.text;
  }

  const gint64 start = g_get_monotonic_time();
  ASSERT_TRUE(load("<style>.s { behavior: slides }</style><body>"
                   "<div class=s id=fast slide_time=60ms><p id=a0>0</p><p id=a1 slide_time=400ms>1</p><p id=a2>2</p></div>"
                   "<div class=s id=slow slide_time=90><p id=b0>0</p><p id=b1>1</p></div></body>"));
  EXPECT_EQ(shown({"a0", "a1", "a2"}), "a0");
  EXPECT_EQ(shown({"b0", "b1"}), "b0");
  auto run_until = [](const std::function<bool()> &done) {
    return pump_until([&] {
      slides.act();
      return done();
    });
  };
  ASSERT_TRUE(run_until([] { return shown({"a0", "a1", "a2"}) == "a1"; }));
  const gint64 second = g_get_monotonic_time();
  // The page was attached after `start`: the first slide showed at least its show's time.
  EXPECT_GE(second - start, 59000);
  ASSERT_TRUE(run_until([] { return shown({"a0", "a1", "a2"}) == "a2"; }));
  // The second slide stays its own time; the other show, whose time of 90 counts as none, has not moved.
  // Slide times count in whole milliseconds.
  EXPECT_GE(g_get_monotonic_time() - second, 399000);
  ASSERT_TRUE(run_until([] { return shown({"a0", "a1", "a2"}) == "a0"; }));
  EXPECT_EQ(shown({"b0", "b1"}), "b0");
}
