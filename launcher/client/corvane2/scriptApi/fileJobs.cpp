/*
 * Turns script calls into background jobs: arguments are checked on the calling thread, then a
 * thread object with its own copies of the paths or parsed rules goes to running_threads. Its
 * action does the disk work, for zipping and log cleaning through free functions that ask a stop
 * function between steps; the removals run without one. Outcomes return to the script as queued
 * callback objects, and nothing is queued once the scripts begin to stop. A call refused for its
 * arguments starts no job, so its callback is not called.
 */
#include "fileJobs.h"
#include <script/scriptHost.h>
#include <scriptCb.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_thread.h>
#include <set>
#include <time.h>
#include <utility>
#include <zip.h>

namespace
{
bool scripts_stopping() { return script_stopped_evt.check(); }

// The callback queued with no argument, unless the scripts are stopping.
void queue_void(SqThreadHolder &cb)
{
  if (scripts_stopping())
    return;
  if (cb.get())
    (new ScriptCbOwnerVoid(cb.take()))->queue();
  else
    logmessage(LOGLEVEL_DEBUG, "Trying to call NULL script callback!");
}

// A folder to work in: it exists and is a real folder, not a link to one.
bool walkable_folder(const ZvPath &folder)
{
  // The link test comes first, so a link that leads to a folder is refused before isDir is asked
  // about it.
  if (ZvFs::isSymlink(folder))
  {
    logmessage(LOGLEVEL_DEBUG, "Folder %s is a symbolic link, left alone", folder.c_str());
    return false;
  }
  return ZvFs::isDir(folder);
}

class FileJob : public ZvBetterThread
{
public:
  using ZvBetterThread::ZvBetterThread;
  ~FileJob() override
  {
    stopEvent.set();
    doneEvent.wait(-1);
  }

protected:
  // A job ends early for either reason: its own stop event, which the destructor sets, or the stop
  // of the scripts.
  bool stopping() const { return stopEvent.check() || scripts_stopping(); }
  // Adapter for clean_logs and zip_folder_files, which take a plain function and a context pointer
  // instead of a job.
  static bool stopRequested(void *job) { return static_cast<FileJob *>(job)->stopping(); }
};

class RmRoutine final : public FileJob
{
public:
  RmRoutine(const char *name, const Sqbind::Object &cb, const ZvPath &folder, bool empty_subfolders_only) :
    FileJob(name), doneCb(cb), folder(folder), emptySubfoldersOnly(empty_subfolders_only)
  {}

  void action() override
  {
    if (emptySubfoldersOnly)
      removeEmptySubfolders();
    else
      ZvFs::removeTree(folder, true);
    queue_void(doneCb);
  }

private:
  void removeEmptySubfolders()
  {
    if (!walkable_folder(folder))
      return;
    // The list is complete before anything is removed. If a holds just an empty b, walking
    // backwards removes a/b first, and a then passes the emptiness test in the same pass.
    const ZvPathSet dirs = ZvFs::findDirsNoFollow(folder, "*", true);
    // Deepest first: a folder comes after everything inside it.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
      if (ZvFs::isEmptyDir(*it) && ZvFs::removeDir(*it))
        logmessage(LOGLEVEL_DEBUG, "Empty folder %s removed", it->c_str());
  }

  SqThreadHolder doneCb;
  ZvPath folder;
  bool emptySubfoldersOnly;
};

class ZipThread final : public FileJob
{
public:
  ZipThread(const Sqbind::Object &cb, const ZvPath &folder, const ZvPath &zip_path) :
    FileJob(zip_path.file().str()), doneCb(cb), folder(folder), zipPath(zip_path)
  {}

  void action() override
  {
    if (stopEvent.check())
      return;
    // False covers an empty folder and a stop as well as a failed archive; the check below then
    // drops the callback if the cause was a stop.
    const bool result = zip_folder_files(folder, zipPath, &stopRequested, this);
    if (stopping())
      return;
    if (doneCb.get())
      (new ScriptCbOwnerBool(doneCb.take(), result))->queue();
    else
      logmessage(LOGLEVEL_DEBUG, "Trying to call NULL script callback!");
  }

private:
  SqThreadHolder doneCb;
  ZvPath folder, zipPath;
};

class LogCleaner final : public FileJob
{
public:
  explicit LogCleaner(std::vector<LogCleanupRule> &&rules) : FileJob("Obsolete log cleaner"), rules(std::move(rules)) {}

  void action() override
  {
    // Taken once, so that the ages under all rules are measured from the same moment.
    const int64_t now = int64_t(time(nullptr));
    for (const LogCleanupRule &rule : rules)
    {
      if (stopping())
        return;
      clean_logs(rule, now, &stopRequested, this);
    }
  }

private:
  std::vector<LogCleanupRule> rules;
};

bool wanted(const char *text) { return text && *text; }

// An item of a rule: integers and floats (truncated) count, anything else is 0.
int32_t rule_number(const Sqbind::Object &item)
{
  switch (item.GetType())
  {
    case OT_INTEGER: return item.GetVar<int32_t>().value;
    case OT_FLOAT: return int32_t(item.GetVar<float>().value);
    default: return 0;
  }
}

SQInteger array_size(const Sqbind::Object &array)
{
  HSRAVODIZVM vm = array.GetVM();
  // sq_getsize reads from the VM stack, so the array is pushed for the call and popped again to
  // leave the stack as it was.
  sq_pushobj(vm, array.GetObject());
  const SQInteger n = sq_getsize(vm, -1);
  sq_pop(vm, 1);
  return n;
}
} // namespace

void launcher_system::removeTree(const char *folder, const Sqbind::Object &callback)
{
  if (wanted(folder))
    running_threads.add(new RmRoutine("Async remove tree", callback, ZvPath(folder), false));
}

void launcher_system::removeEmptySubfolders(const char *folder, const Sqbind::Object &callback)
{
  if (wanted(folder))
    running_threads.add(new RmRoutine("Async remove empty subfolders", callback, ZvPath(folder), true));
}

void launcher_system::zipFolder(const char *folder, const char *zip_file, const Sqbind::Object &callback)
{
  // An object without a VM cannot be called back, and zipping without a callback is not started.
  if (!wanted(folder) || !wanted(zip_file) || !callback.GetVM())
    return;
  if (!ZvFs::fileExists(ZvPath(folder)))
  {
    logmessage(LOGLEVEL_DEBUG, "Folder %s doesn't exist, nothing to zip", folder);
    return;
  }
  running_threads.add(new ZipThread(callback, ZvPath(folder), ZvPath(zip_file)));
}

void launcher_system::cleanupLogs(const Sqbind::Object &rules)
{
  if (rules.GetType() != OT_ARRAY)
    return;
  // The rules are read here, before the job exists, so the worker thread never has to touch script
  // objects.
  running_threads.add(new LogCleaner(read_log_cleanup_rules(rules)));
}

std::vector<LogCleanupRule> read_log_cleanup_rules(const Sqbind::Object &rules)
{
  std::vector<LogCleanupRule> out;
  const SQInteger n = array_size(rules);
  for (SQInteger i = 0; i < n; i++)
  {
    const Sqbind::Object element = rules.GetSlotImpl<true>(i);
    if (element.GetType() != OT_ARRAY)
      continue;
    const SQInteger items = array_size(element);
    // Items past the end read as null, which rule_number turns into 0: ["logs", 7] gives a maximum
    // age of 7 days and no count or size limit.
    auto item = [&](SQInteger k) { return k < items ? element.GetSlotImpl<true>(k) : Sqbind::Object(); };
    LogCleanupRule rule;
    const Sqbind::Object folder = item(0);
    // A null folder leaves the path empty, and the test below then drops the rule.
    if (folder.GetType() != OT_NULL)
      rule.folder = ZvPath(folder.GetVar<const char *>().value);
    rule.maxAgeDays = rule_number(item(1));
    rule.maxCount = rule_number(item(2));
    rule.maxSizeMb = rule_number(item(3));
    // A negative limit passes this test, but clean_logs acts only on limits above 0, so it removes
    // nothing.
    if (rule.folder.empty() || (rule.maxAgeDays == 0 && rule.maxCount == 0 && rule.maxSizeMb == 0))
      continue;
    out.push_back(std::move(rule));
  }
  return out;
}

void clean_logs(const LogCleanupRule &rule, int64_t now, bool (*stop)(void *), void *ctx)
{
  logmessage(LOGLEVEL_DEBUG, "Looking for obsolete logs in %s...", rule.folder.c_str());
  if (!walkable_folder(rule.folder))
    return;
  // Oldest first, then by path.
  std::set<std::pair<int64_t, ZvPath>> files;
  for (const ZvPath &f : ZvFs::findFilesNoFollow(rule.folder, "*", true))
  {
    // The path is part of the key, so files with the same time stay separate entries.
    files.emplace(ZvFs::getFileTime(f), f);
    if (stop(ctx))
      return;
  }
  auto remove = [](const ZvPath &path) {
    if (ZvFs::removeFile(path))
      logmessage(LOGLEVEL_DEBUG, "Obsolete file %s removed", path.c_str());
  };
  // Widened before multiplying: 2048 MiB is 2147483648 bytes, one more than an int32_t holds.
  const int64_t maxBytes = int64_t(rule.maxSizeMb) * 1048576;
  // With 7 days this is now - 604800; a file of exactly that time is kept, since the test below is
  // a strict less-than.
  const int64_t oldest = now - int64_t(rule.maxAgeDays) * 86400;
  for (auto it = files.begin(); it != files.end();)
  {
    if (stop(ctx))
      return;
    const bool tooBig = rule.maxSizeMb > 0 && ZvFs::getFileSize(it->second) > maxBytes;
    const bool tooOld = rule.maxAgeDays > 0 && it->first < oldest;
    if (tooBig || tooOld)
    {
      remove(it->second);
      // The entry leaves the set even if the file could not be deleted, so the count limit below
      // looks only at files that passed the age and size limits. erase returns the next entry,
      // which keeps the loop's iterator valid.
      it = files.erase(it);
    }
    else
      ++it;
  }
  if (stop(ctx) || rule.maxCount <= 0)
    return;
  // With 12 files left and a maximum of 10 the excess is 2, and the two oldest go from the front
  // of the set. The comparison comes first because the unsigned subtraction would wrap when there
  // are fewer files than the limit.
  for (size_t excess = files.size() > size_t(rule.maxCount) ? files.size() - size_t(rule.maxCount) : 0; excess;
       excess--)
  {
    remove(files.begin()->second);
    files.erase(files.begin());
  }
}

bool zip_folder_files(const ZvPath &folder, const ZvPath &zip_path, bool (*stop)(void *), void *ctx)
{
  ZvPathSet files;
  if (walkable_folder(folder))
    files = ZvFs::findFilesNoFollow(folder, "*", true);
  if (files.empty())
  {
    logmessage(LOGLEVEL_DEBUG, "No files found in %s, nothing to zip", folder.c_str());
    return false;
  }
  // The last time stop is asked; from here on the archive is carried through to its end.
  if (stop(ctx))
    return false;
  int error = 0;
  // ZIP_TRUNCATE drops the entries of an archive already at this path, so the result holds this
  // run's files alone.
  zip_t *archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't open %s, error %d", zip_path.c_str(), error);
    return false;
  }
  const zv::string archiveName = zip_path.file().str();
  for (const ZvPath &file : files)
  {
    // Checked again although the search left links out, because a file may have been replaced by a
    // link since.
    if (ZvFs::isSymlink(file))
    {
      logmessage(LOGLEVEL_DEBUG, "Link %s left out of %s", file.c_str(), archiveName.c_str());
      continue;
    }
    // Offset 0 and length -1 mean the whole file. libzip reads the data when the archive is
    // closed, so a read failure appears at zip_close rather than here.
    zip_source_t *source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source)
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't open file %s, error %d", file.c_str(), 0);
      continue;
    }
    // Entries are named relative to the folder, so the archive does not carry the folder's own
    // location.
    const ZvPath entry = ZvPath::relative(file, folder);
    const zip_int64_t index = zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0)
    {
      // A successful zip_file_add takes over the source; after a failure it still belongs to the
      // caller and must be freed here.
      zip_source_free(source);
      logmessage(LOGLEVEL_DEBUG, "Couldn't zip %s", file.c_str());
    }
    else
      logmessage(LOGLEVEL_DEBUG, "%s added to %s #%lld", entry.c_str(), archiveName.c_str(), (long long)index);
  }
  if (zip_close(archive) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't write %s: %s", zip_path.c_str(), zip_strerror(archive));
    // A failed zip_close leaves the archive open, so it has to be discarded; the error text is
    // read before that because it belongs to the archive.
    zip_discard(archive);
    return false;
  }
  return true;
}
