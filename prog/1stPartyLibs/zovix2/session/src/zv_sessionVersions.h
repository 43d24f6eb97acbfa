// Package versions and manifests: the remote version line, its comparison with the local manifest, the local
// version, and the current or a newer manifest through the package master.
#pragma once
#include "zv_sessionActions.h"

// Answers a version line: plain words end the action, a printable line of 1 to 32 bytes is the version, any
// other body moves the request to the next package-master host.
class CommonVersionAction : public ZvSession::FallbackAction
{
public:
  CommonVersionAction(ZvSession &s, ZvSession::ActionId id, Zovix2Msg m, IZovix2Cb *cb) :
    FallbackAction(s, id, m, cb, s.fallbackFor(id))
  {
  }
  // The result of an accepted version text.
  virtual const void *onVersion(const zv::string &version) = 0;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  static bool isVersion(const zv::bytes &body);
};

class GetVersionAction final : public CommonVersionAction
{
public:
  using CommonVersionAction::CommonVersionAction;
  bool run(const zv::string &project, const zv::string &tag, uint32_t connectTimeoutSec, uint32_t timeoutSec);
  const void *onVersion(const zv::string &version) override;
};

// The result marker of a server version that differs from the local one (never an object, never freed).
inline const void *const ZV_VERSION_DIFFERS = reinterpret_cast<const void *>(uintptr_t(0xFFFF));

class CheckVersionAction final : public CommonVersionAction
{
public:
  using CommonVersionAction::CommonVersionAction;
  bool run(const ZvPath &path, const zv::string &project, const zv::string &tag);
  // Null when the versions are equal, else ZV_VERSION_DIFFERS.
  const void *onVersion(const zv::string &version) override;

private:
  ZvPath path;
};

// A file through the package master: the answer names its MD5 and a mirror, and the checked bytes arrive here.
class ZvpmasterAction : public ZvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  // Starts the fetch once per action; false when it was not started.
  bool getFromZvpmaster(const zv::string &url, const zv::string_map &params);
  void onHttpResponse(const zv::string &url, const zv::bytes &bytes) override;
  void stop() override;

protected:
  void forgetRequest() override { getter = nullptr; }

  // The running fetch; it deletes itself after its last end.
  ZvFallbackRequest *getter = nullptr;
  bool fetched = false;
};

class GetZvpAction final : public ZvpmasterAction
{
public:
  using ZvpmasterAction::ZvpmasterAction;
  bool run(const zv::string &project, const zv::string &tag);
};

class CheckNewerZvpAction final : public ZvpmasterAction
{
public:
  using ZvpmasterAction::ZvpmasterAction;
  bool run(const ZvPath &path, const zv::string &project, const zv::string &tag);
};

// The version of the local manifest, read on the caller's thread.
class GetZvpVersionAction final : public ZvSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool run(const ZvPath &path);
  void stop() override {}
};

// User information from the session's own values, on the caller's thread.
class BasicUserinfoAction final : public ZvSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool run(const zv::string &userId, const zv::string &login, const zv::string &nick, const zv::string &token,
    const zv::string &tags, const zv::string &nickOrig, const zv::string &nickSuffix, const zv::string_map &meta);
  void stop() override {}
};
