// Manifest zip sections: archives carried as top-level entries of a game's manifest, mounted into the
// launcher's file space under the names scripts registered, each result reported to a script callback or as
// an event of the "ui" bus. Scripts register on the main thread while the manifest job may mount: the job
// takes a copy of the registrations under the lock and reads no script value through the VM.
#include "downloaderProject.h"
#include <fileManager.h>
#include <launcherGlobals.h>
#include <debug/tmv_log.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <osApiWrappers/tmv_threads.h>
#include <util/tmv_delayedAction.h>
#include <zvd_zvpParse.h>
#include <mutex>

namespace
{
using Guard = std::lock_guard<ZvCriticalSection>;

struct SectionCopy
{
  std::string section, mountName, eventName;
  bool checkSign, isEvent;
};

void send_section_event(const std::string &name, Json::Value payload)
{
  if (is_main_thread())
    sqeventbus::send_event(name.c_str(), std::move(payload));
  else
    add_delayed_action(make_delayed_action([name, payload = std::move(payload)]() mutable {
      sqeventbus::send_event(name.c_str(), std::move(payload));
    }));
}
} // namespace

void DownloaderProject::addZvpSectionHolder(const char *section, const char *mount_name, const Sqbind::Object &callback,
  bool check_sign)
{
  auto *record = new ZvpSectionZip;
  record->mountName = mount_name ? mount_name : "";
  record->checkSign = check_sign;
  record->callback.reset(callback, true);
  ZvpSectionZip *old = nullptr;
  {
    Guard g(zipSectionsLock);
    ZvpSectionZip *&slot = zipSections[section ? section : ""];
    old = slot;
    slot = record;
  }
  delete old;
}

bool DownloaderProject::tryHandleZipSections()
{
  {
    Guard g(zipSectionsLock);
    if (zipSections.empty())
      return false;
  }
  if (!zvpExist())
    return false;
  handleZipSections();
  return true;
}

void DownloaderProject::handleZipSections()
{
  std::vector<SectionCopy> sections;
  {
    Guard g(zipSectionsLock);
    for (const auto &[name, record] : zipSections)
    {
      const Sqbind::Object *cb = record->callback.get();
      const char *event = cb && cb->GetType() == OT_STRING ? sq_objtostring(&cb->GetObject()) : nullptr;
      sections.push_back({name, record->mountName, event ? event : "", record->checkSign, event != nullptr});
    }
  }
  if (sections.empty())
    return;
  ZvdZvp zvp;
  if (!zvd_parse_zvp(ZvPath(zvdProject->getZvpPath()), zvp, ZVP_PARSE_EXTRA))
    return;
  for (const SectionCopy &s : sections)
  {
    ZvPathSet files;
    const auto found = zvp.extraEntries.find(s.section);
    const bool mounted = found != zvp.extraEntries.end() && file_manager &&
                         file_manager->addZipBuf(s.mountName.c_str(), found->second, files, s.checkSign);
    if (s.isEvent)
    {
      Json::Value payload(Json::objectValue);
      payload["mounted"] = mounted;
      Json::Value &list = payload["files"] = Json::Value(Json::arrayValue);
      for (const ZvPath &f : files)
        list.append(f.str());
      send_section_event(s.eventName, std::move(payload));
      continue;
    }
    // The call borrows the registration's callback: queued under the lock, a later registration drops it.
    Guard g(zipSectionsLock);
    auto it = zipSections.find(s.section);
    if (it != zipSections.end() && it->second->callback.get() && it->second->callback.get()->GetType() == OT_CLOSURE)
      (new ScriptCbCalleeBool(it->second->callback.get(), mounted, true))->queue();
  }
}
