// The package-version and manifest operations and the user-information operations: argument checks, the
// local manifest path, and the start of their request kinds.
#include "zv_sessionArgs.h"
#include "zv_sessionVersions.h"
#include <zovix2Session/izovix2_results.h>
#include <mutex>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;

// The local manifest of the arguments: 2 for a project name that could leave the folder, 7 when the file is
// missing and must exist.
Zovix2Status local_manifest(const char *folder, const char *project, bool mustExist, ZvPath &path)
{
  if (!ZvSession::isProjectName(project))
    return ZOVIX2_BAD_ARGUMENT;
  // With mustExist false the caller goes on with path although the file may be absent;
  // CheckNewerZvpAction tests for the file itself.
  const bool exists = ZvSession::getDescFilePath(ZvPath(zv::string(folder)), project, path);
  return exists || !mustExist ? ZOVIX2_OK : ZOVIX2_NOT_FOUND;
}

// Writes a blocking call's object result on status 0 (read by reference: the call beside it fills it).
template <typename T>
Zovix2Status store(Zovix2Status status, const void *const &result, T **out)
{
  // On failure the caller's pointer is left alone. On success it is overwritten even when the
  // result is null, so a caller has to be ready for ZOVIX2_OK with a null object.
  if (status == ZOVIX2_OK)
    *out = static_cast<T *>(const_cast<void *>(result));
  return status;
}
} // namespace

Zovix2Status ZvSession::checkVersionAsync(const char *folder, const char *project, Zovix2AsyncCall *call)
{
  // An empty tag with tagRequired false: the untagged check shares its code with the tagged one.
  return startVersionCheck(folder, project, "", call, false);
}

Zovix2Status ZvSession::checkVersionSync(const char *folder, const char *project, bool *newer)
{
  return runVersionCheck(folder, project, "", newer, false);
}

Zovix2Status ZvSession::checkTagVersionAsync(const char *folder, const char *project, const char *tag, Zovix2AsyncCall *call)
{
  // tagRequired makes a tag that was not given an argument error instead of a silent check of the
  // untagged version.
  return startVersionCheck(folder, project, tag, call, true);
}

Zovix2Status ZvSession::checkTagVersionSync(const char *folder, const char *project, const char *tag, bool *newer)
{
  return runVersionCheck(folder, project, tag, newer, true);
}

Zovix2Status ZvSession::startVersionCheck(const char *folder, const char *project, const char *tag,
  Zovix2AsyncCall *call, bool tagRequired)
{
  // The arguments are tested before the manifest path is worked out, so a bad argument is reported
  // ahead of a missing file.
  if (!zv_given(folder) || !zv_given(project) || (tagRequired && !zv_given(tag)) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  ZvPath path;
  // The condition relies on ZOVIX2_OK being 0: a non-zero status returns at once and no request is
  // made.
  if (const Zovix2Status st = local_manifest(folder, project, true, path))
    return st;
  // A call record with a null result pointer selects the asynchronous form; the blocking methods
  // pass a null call and the address of a local result instead.
  return doAction<false, CheckVersionAction, CHECK_VERSION>(call, nullptr, path, zv::string(project), zv_text(tag));
}

Zovix2Status ZvSession::runVersionCheck(const char *folder, const char *project, const char *tag, bool *newer,
  bool tagRequired)
{
  if (!zv_given(folder) || !zv_given(project) || (tagRequired && !zv_given(tag)) || !newer)
    return ZOVIX2_BAD_ARGUMENT;
  ZvPath path;
  if (const Zovix2Status st = local_manifest(folder, project, true, path))
    return st;
  // Here the pointer is only a flag. CheckVersionAction gives null for equal versions and a marker
  // for different ones, so there is no object to free.
  const void *result = nullptr;
  const Zovix2Status st =
    doAction<false, CheckVersionAction, CHECK_VERSION>(nullptr, &result, path, zv::string(project), zv_text(tag));
  // The test is for difference, not order: local "1.9" against "1.8" on the server also sets true.
  // On failure *newer keeps its old value.
  if (st == ZOVIX2_OK)
    *newer = result != nullptr;
  return st;
}

Zovix2Status ZvSession::getLocalVersionAsync(const char *folder, const char *project, Zovix2AsyncCall *call)
{
  if (!zv_given(folder) || !zv_given(project) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  ZvPath path;
  // A missing manifest ends here with ZOVIX2_NOT_FOUND; one that exists but yields no version gets
  // the same status later, from the action.
  if (const Zovix2Status st = local_manifest(folder, project, true, path))
    return st;
  // This action reads the local file and sends no request.
  return doAction<false, GetZvpVersionAction, GET_ZVP_VERSION>(call, nullptr, path);
}

Zovix2Status ZvSession::getLocalVersionSync(const char *folder, const char *project, IZovix2Binary **version)
{
  if (!zv_given(folder) || !zv_given(project) || !version)
    return ZOVIX2_BAD_ARGUMENT;
  ZvPath path;
  if (const Zovix2Status st = local_manifest(folder, project, true, path))
    return st;
  const void *result = nullptr;
  // The version text arrives as a binary object. The caller holds it after success and releases it
  // with free().
  return store(doAction<false, GetZvpVersionAction, GET_ZVP_VERSION>(nullptr, &result, path), result, version);
}

Zovix2Status ZvSession::getCurrentZvpAsync(const char *project, Zovix2AsyncCall *call)
{
  if (!zv_given(project) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  // The empty tag still travels as a "tag" field, because GetZvpAction puts it in the query either
  // way.
  return doAction<false, GetZvpAction, GET_ZVP>(call, nullptr, zv::string(project), zv::string());
}

Zovix2Status ZvSession::getCurrentZvpSync(const char *project, IZovix2Binary **manifest)
{
  if (!zv_given(project) || !manifest)
    return ZOVIX2_BAD_ARGUMENT;
  const void *result = nullptr;
  return store(doAction<false, GetZvpAction, GET_ZVP>(nullptr, &result, zv::string(project), zv::string()), result,
    manifest);
}

Zovix2Status ZvSession::getTagCurrentZvpAsync(const char *project, const char *tag, Zovix2AsyncCall *call)
{
  // The tag is mandatory here, so leaving it out cannot quietly fetch the untagged manifest.
  if (!zv_given(project) || !zv_given(tag) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  return doAction<false, GetZvpAction, GET_ZVP>(call, nullptr, zv::string(project), zv::string(tag));
}

Zovix2Status ZvSession::getTagCurrentZvpSync(const char *project, const char *tag, IZovix2Binary **manifest)
{
  if (!zv_given(project) || !zv_given(tag) || !manifest)
    return ZOVIX2_BAD_ARGUMENT;
  const void *result = nullptr;
  return store(doAction<false, GetZvpAction, GET_ZVP>(nullptr, &result, zv::string(project), zv::string(tag)), result,
    manifest);
}

Zovix2Status ZvSession::checkNewerZvpAsync(const char *folder, const char *project, const char *tag, Zovix2AsyncCall *call)
{
  // Unlike the other asynchronous methods, this one accepts a null call; see the two forms below.
  if (!zv_given(folder) || !zv_given(project))
    return ZOVIX2_BAD_ARGUMENT;
  ZvPath path;
  // A missing local manifest is no error: the request then goes out with an empty version.
  if (const Zovix2Status st = local_manifest(folder, project, false, path))
    return st;
  // Without a call record the request runs as the blocking form; its manifest has no receiver then.
  const void *result = nullptr;
  const Zovix2Status st = doAction<false, CheckNewerZvpAction, CHECK_NEWER_ZVP>(call, call ? nullptr : &result, path,
    zv::string(project), zv_text(tag));
  // Only the blocking form fills result. The manifest has to be freed here, since the caller has
  // no pointer through which to do it.
  if (!call && result)
    static_cast<IZovix2Binary *>(const_cast<void *>(result))->free();
  return st;
}

Zovix2Status ZvSession::checkNewerZvpZvpSync(const char *folder, const char *project, const char *tag,
  IZovix2Binary **manifest)
{
  if (!zv_given(folder) || !zv_given(project) || !manifest)
    return ZOVIX2_BAD_ARGUMENT;
  ZvPath path;
  if (const Zovix2Status st = local_manifest(folder, project, false, path))
    return st;
  const void *result = nullptr;
  // The manifest that checkNewerZvpAsync would free without a call record is handed to the caller
  // here.
  return store(doAction<false, CheckNewerZvpAction, CHECK_NEWER_ZVP>(nullptr, &result, path, zv::string(project),
                 zv_text(tag)),
    result, manifest);
}

Zovix2Status ZvSession::remoteVersion(const char *project, const char *tag, Zovix2AsyncCall *call, const void **result)
{
  uint32_t connect, total;
  {
    // Both timeouts are read under one lock, so they belong together. The lock is released before
    // doAction, whose blocking form can last as long as the request.
    Guard g(lock);
    connect = versionConnectTimeoutSec;
    total = versionTimeoutSec;
  }
  return doAction<false, GetVersionAction, GET_VERSION>(call, result, zv::string(project), zv_text(tag), connect, total);
}

Zovix2Status ZvSession::getRemoteVersionAsync(const char *project, const char *tag, Zovix2AsyncCall *call)
{
  if (!zv_given(project) || !call)
    return ZOVIX2_BAD_ARGUMENT;
  // The tag is optional: when it is empty, GetVersionAction leaves it out of the query.
  return remoteVersion(project, tag, call, nullptr);
}

Zovix2Status ZvSession::getRemoteVersionSync(const char *project, const char *tag, IZovix2String **version)
{
  if (!zv_given(project) || !version)
    return ZOVIX2_BAD_ARGUMENT;
  const void *result = nullptr;
  return store(remoteVersion(project, tag, nullptr, &result), result, version);
}

Zovix2Status ZvSession::getRemoteVersionSync(const char *project, const char *tag, zv::string &version)
{
  // Starts null because the call below writes it only on success.
  IZovix2String *text = nullptr;
  const Zovix2Status st = getRemoteVersionSync(project, tag, &text);
  // "DONE" answers no version: the caller's text stays.
  if (st == ZOVIX2_OK && text)
  {
    // The text is copied by length before free() releases the object that owns it.
    version.assign(text->string(), text->length());
    text->free();
  }
  return st;
}

template <ZvSession::ActionId id>
Zovix2Status ZvSession::userInfo(Zovix2AsyncCall *call, const void **result)
{
  // Local copies of the user's fields, taken under one lock so that they describe one moment: a
  // token renewed meanwhile cannot end up beside older tags.
  zv::string id_, login_, nick_, token_, tags_, nickOrig_, nickSuffix_;
  zv::string_map meta_;
  {
    Guard g(lock);
    id_ = userId;
    login_ = login;
    nick_ = nick;
    token_ = token;
    tags_ = tags;
    nickOrig_ = nickOrig;
    nickSuffix_ = nickSuffix;
    meta_ = meta;
  }
  // The lock is already released here, and the action works only on the copies. The id is a
  // template argument, so both user-information operations share this code and differ only in the
  // action they run as.
  return doAction<true, BasicUserinfoAction, id>(call, result, id_, login_, nick_, token_, tags_, nickOrig_,
    nickSuffix_, meta_);
}

Zovix2Status ZvSession::getUserInfoSync(IZovix2UserInfo **info)
{
  if (!info)
    return ZOVIX2_BAD_ARGUMENT;
  const void *result = nullptr;
  // BasicUserinfoAction builds the object straight from the copies, so this waits for no server.
  return store(userInfo<USER_INFO>(nullptr, &result), result, info);
}

Zovix2Status ZvSession::getUserInfoAsync(Zovix2AsyncCall *call)
{
  // A null call is refused before the fields are copied.
  return call ? userInfo<USER_INFO>(call, nullptr) : ZOVIX2_BAD_ARGUMENT;
}

Zovix2Status ZvSession::getBasicUserInfoSync(IZovix2UserInfo **info)
{
  if (!info)
    return ZOVIX2_BAD_ARGUMENT;
  const void *result = nullptr;
  // Differs from getUserInfoSync only in the action id.
  return store(userInfo<BASIC_USER_INFO>(nullptr, &result), result, info);
}

Zovix2Status ZvSession::getBasicUserInfoAsync(Zovix2AsyncCall *call)
{
  return call ? userInfo<BASIC_USER_INFO>(call, nullptr) : ZOVIX2_BAD_ARGUMENT;
}
