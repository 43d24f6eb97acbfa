// The bridges' tests: a script fixture whose log lines are captured, blobs
// made from bytes and read back.
#pragma once
#include <debug/tmv_logCapture.h>
#include <memory>
#include <modules_fixture.h>
#include <sqbind/sqbindObject.h>
#include <sqstdlib/sqstdblob.h>
#include <string.h>
#include <string>

inline Sqbind::Object blob_of(HSRAVODIZVM v, const char *bytes, SQInteger n)
{
  const SQInteger top = sq_gettop(v);
  unsigned char *p = static_cast<unsigned char *>(sqstd_createblob(v, n));
  memcpy(p, bytes, size_t(n));
  HSQOBJECT o{};
  sq_getstackobj(v, -1, &o);
  Sqbind::Object held(o, v);
  sq_settop(v, top);
  return held;
}

// The blob's bytes; empty for any other value.
inline std::string bytes_of(HSRAVODIZVM v, const Sqbind::Object &o)
{
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, o.GetObject());
  SQUserPointer p = nullptr;
  std::string out;
  if (SQ_SUCCEEDED(sqstd_getblob(v, -1, &p)))
    out.assign(static_cast<const char *>(p), size_t(sqstd_getblobsize(v, -1)));
  sq_settop(v, top);
  return out;
}

// A script value converted to text and back through one bridge: a case of a table.
struct Case
{
  const char *in;
  const char *out;
};

class BridgeFixture : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    log = std::make_unique<LogCapture>();
  }
  void TearDown() override
  {
    log.reset();
    ModulesFixture::TearDown();
  }
  // Error lines captured that contain part.
  int errorLines(const std::string &part)
  {
    int n = 0;
    for (const LogCapture::Line &l : log->lines())
      n += l.level == LOGLEVEL_ERR && l.text.find(part) != std::string::npos;
    return n;
  }
  std::unique_ptr<LogCapture> log;
};
