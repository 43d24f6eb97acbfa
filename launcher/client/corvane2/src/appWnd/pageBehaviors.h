// The page's native behaviours, named in its style sheet: "ext_href" opens a link in the desktop's browser,
// "carousel" rotates a box's children and takes new frames from the scripts, "slides" runs slide shows timed by
// "slide_time" attributes. Each is one object, both factory and handler, shared by its elements; each element
// keeps its own index and frames. The style sheet draws the child that has the current bit.
#pragma once
#include <sciterSdk.h>
#include <zovix2/zv_types.h>
#include <map>
#include <memory>

class ExtHref : public sciter::event_handler, public sciter::behavior_factory
{
public:
  ExtHref() : behavior_factory("ext_href") {}
  ~ExtHref() override = default;
  bool subscription(HELEMENT, uint32_t &event_groups) override;
  bool handle_mouse(HELEMENT he, HeMouseParams &p) override;
  event_handler *create(HELEMENT) override { return this; }
};

class Carousel : public sciter::event_handler, public sciter::behavior_factory
{
public:
  static constexpr uintptr_t TIMER_ID = 102;
  // The rotation interval; tests shorten it.
  static uint32_t intervalMs;

  Carousel() : behavior_factory("carousel") {}
  ~Carousel() override = default;
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  bool subscription(HELEMENT, uint32_t &event_groups) override;
  bool handle_timer(HELEMENT he, HeTimerParams &p) override;
  event_handler *create(HELEMENT) override { return this; }

  // New frames for the carousel attached last, shown from its next tick.
  void updateHtml(const char *html);
  const zv::string &getHtml();
  uint32_t frameCnt() const;

private:
  struct State
  {
    uint32_t current = 0;
    bool dropFirst = false;
    zv::string html;
    bool upToDate = true;
    bool applyNow = false;
  };
  void step(HELEMENT he, State &s);

  HELEMENT element = nullptr;
  std::map<HELEMENT, State> states;
};

class Slides : public sciter::event_handler, public sciter::behavior_factory
{
public:
  struct SlideRec
  {
    uint32_t defaultTime = 0;
    uint32_t slideTime = 0;
    uint32_t lastSwitch = 0;
    uint32_t current = 0;
  };

  Slides() : behavior_factory("slides") {}
  ~Slides() override = default;
  void detached(HELEMENT he) override;
  void attached(HELEMENT he) override;
  bool subscription(HELEMENT, uint32_t &event_groups) override;
  event_handler *create(HELEMENT) override { return this; }

  // Called once per main-loop pass: every show whose slide time is up moves on.
  void act();
  void onTimer(HELEMENT he);
  static uint32_t getSlideTime(HELEMENT he);
  static uint32_t getFirstSlideTime(HELEMENT he, uint32_t def);
  static void setNextSlideTime(SlideRec &rec, uint32_t time);
  static uint32_t frameCnt(HELEMENT he);
  void clear() { recs.clear(); }

private:
  std::map<HELEMENT, std::unique_ptr<SlideRec>> recs;
};

extern ExtHref hrefBehavior;
extern Carousel carousel;
extern Slides slides;
