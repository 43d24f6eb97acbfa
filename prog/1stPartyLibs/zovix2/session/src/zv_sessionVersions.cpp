// Version lines, the local manifest's version, manifests through the package master, and user information.
#include "zv_sessionVersions.h"
#include "zv_sessionResults.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_zvpmaster.h>
#include <mutex>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;
// Passed to checkServerAnswer as the value to return when the body is no status word, so it has to
// differ from the real statuses.
constexpr Zovix2Status NO_WORD = 0xFFFE;
constexpr int ZVPMASTER_RETRIES = 5;
// The most bytes of one manifest: the largest game's is far below it.
constexpr uint64_t ZVP_MAX_SIZE = 128ull << 20;

const void *binary_of(const char *data, size_t size)
{
  return static_cast<const IZovix2Binary *>(new ZvBinary(data, size));
}
} // namespace

zv::string ZvSession::getZvpVersion(const ZvPath &path)
{
  zv::bytes bytes;
  // A file that cannot be loaded, one that does not decode and one without a version all give an
  // empty string; callers read that as "no version".
  if (!ZvFs::loadFile(path, bytes))
    return zv::string();
  ZvBencode manifest;
  if (!manifest.decode(bytes))
    return zv::string();
  const ZvParserVal &root = manifest.root;
  return root.at("zvp").at("version").s();
}

bool CommonVersionAction::isVersion(const zv::bytes &body)
{
  // Accepts 1 to 32 bytes, each from 0x20 to 0x7F. A longer page is refused, and so is "1.0" with
  // a line feed after it.
  if (body.empty() || body.size() > 32)
    return false;
  for (char c : body)
    if ((unsigned char)c < 0x20 || (unsigned char)c > 0x7F)
      return false;
  return true;
}

void CommonVersionAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  // The status word has to be looked for first: a short word such as "DONE" would also pass
  // isVersion().
  const Zovix2Status word = checkServerAnswer(body, NO_WORD);
  if (word != NO_WORD)
  {
    done(word, nullptr);
    return;
  }
  if (isVersion(body))
  {
    done(ZOVIX2_OK, onVersion(zv::string(body.begin(), body.end())));
    return;
  }
  // Rejected: the fallback request tries its next host, or reports that none is left.
  Guard g(handleLock);
  // done() is not called on this path, as the request is not over yet. The pointer is tested and
  // used under handleLock, and it can be null.
  if (fallback)
    fallback->fallbackOn = true;
}

bool GetVersionAction::run(const zv::string &project, const zv::string &tag, uint32_t connect, uint32_t total)
{
  zv::string_map query{{"proj", project}};
  if (!tag.empty())
    query["tag"] = tag;
  return sendGet(session.urlOf(ZvSession::GET_VERSION).str(), query, connect, total);
}

const void *GetVersionAction::onVersion(const zv::string &version)
{
  return static_cast<const IZovix2String *>(new ZvSessionString(version));
}

bool CheckVersionAction::run(const ZvPath &manifest, const zv::string &project, const zv::string &tag)
{
  // Kept for onVersion(), which compares against this file when the answer arrives.
  path = manifest;
  return sendGet(session.urlOf(ZvSession::GET_VERSION).str(), zv::string_map{{"proj", project}, {"tag", tag}});
}

const void *CheckVersionAction::onVersion(const zv::string &version)
{
  // The local version is read only now, not when the request starts. A manifest without a version
  // gives "", which differs from any text isVersion() accepts.
  return ZvSession::getZvpVersion(path) == version ? nullptr : ZV_VERSION_DIFFERS;
}

bool ZvpmasterAction::getFromZvpmaster(const zv::string &url, const zv::string_map &params)
{
  // One fetch for each action: a second call returns false and starts nothing.
  if (fetched)
    return false;
  fetched = true;
  const ZvSession::FallbackData d = session.fallbackFor(actionId);
  ZvpmasterGetFile *fetch;
  {
    // d points at the host list and the address instead of holding them, so both are copied under
    // the session's lock.
    Guard g(session.lock);
    const zv::string address = d.useAddress && d.address ? *d.address : zv::string();
    fetch = new ZvpmasterGetFile(ZVPMASTER_RETRIES, d.hosts ? *d.hosts : zv::string_vector(), address);
    fetch->maxFileSize = ZVP_MAX_SIZE;
    fetch->fetchTimeoutSec = session.zvpFetchTimeout();
  }
  ZvSessionHttpCall call;
  call.form = ZvSessionHttpCall::GET_FIELDS;
  call.url = url;
  call.fields = params;
  return sent(startOver(fetch, getter, call));
}

void ZvpmasterAction::onHttpResponse(const zv::string &, const zv::bytes &bytes)
{
  // A body that is no status word is taken as the manifest itself, unless it is empty.
  const Zovix2Status word = checkServerAnswer(bytes, NO_WORD);
  if (word != NO_WORD)
    // "DONE" names no manifest: it is no success here.
    done(word == ZOVIX2_OK ? ZOVIX2_FAILED : word, nullptr);
  else if (bytes.empty())
    done(ZOVIX2_FAILED, nullptr);
  else
    done(ZOVIX2_OK, binary_of(bytes.data(), bytes.size()));
}

void ZvpmasterAction::stop()
{
  Guard g(handleLock);
  if (!getter)
  {
    AsyncHttpAction::stop();
    return;
  }
  // With a getter the stop goes to it and not to the base class; the request is marked as stopped
  // first.
  stopRequested = true;
  getter->stop();
}

bool GetZvpAction::run(const zv::string &project, const zv::string &tag)
{
  const zv::string_map query{{"proj", project}, {"tag", tag}, {"consist", "1"}};
  if (getFromZvpmaster(session.urlOf(ZvSession::GET_ZVP).str(), query))
    return true;
  // Nothing was started that would set completion later, so it is set here; otherwise a waiter
  // would not wake.
  completion.set();
  return false;
}

bool CheckNewerZvpAction::run(const ZvPath &path, const zv::string &project, const zv::string &tag)
{
  // A missing file and an unreadable one both send an empty "ver".
  const zv::string version = ZvFs::fileExists(path) ? ZvSession::getZvpVersion(path) : zv::string();
  const zv::string_map query{{"proj", project}, {"tag", tag}, {"ver", version}};
  if (getFromZvpmaster(session.urlOf(ZvSession::CHECK_NEWER_ZVP).str(), query))
    return true;
  completion.set();
  return false;
}

bool GetZvpVersionAction::run(const ZvPath &path)
{
  const zv::string version = ZvSession::getZvpVersion(path);
  if (version.empty())
    done(ZOVIX2_NOT_FOUND, nullptr);
  else
    done(ZOVIX2_OK, binary_of(version.data(), version.size()));
  // The work is finished before run() returns, so completion is set directly.
  completion.set();
  return true;
}

bool BasicUserinfoAction::run(const zv::string &userId, const zv::string &login, const zv::string &nick,
  const zv::string &token, const zv::string &tags, const zv::string &nickOrig, const zv::string &nickSuffix,
  const zv::string_map &meta)
{
  // The object is made from the values userInfo() copied, and this action reports nothing but
  // success.
  done(ZOVIX2_OK,
    static_cast<const IZovix2UserInfo *>(new ZvBasicUserInfo(userId, login, nick, token, tags, nickOrig, nickSuffix, meta)));
  completion.set();
  return true;
}
