#allow-switch-statement
// The download panel of the launcher: the state of each game's download, the texts shown for it and the
// handlers of its buttons. Written the way the launcher's own scripts are, with a few slips left in.

enum PanelState {
  IDLE = 0
  CHECKING = 1
  DOWNLOADING = 2
  PAUSED = 3
  FAILED = 4
  DONE = 5
}

const MAX_RETRIES = 3
const KIB = 1024
const MIB = 1048576

local stateNames = {
  [PanelState.IDLE] = "idle",
  [PanelState.CHECKING] = "checking",
  [PanelState.DOWNLOADING] = "downloading",
  [PanelState.PAUSED] = "paused",
  [PanelState.FAILED] = "failed",
  [PanelState.DONE] = "done"
}

local function formatSize(bytes) {
  if (bytes >= MIB)
    return "{0} MiB".subst(bytes / MIB)
  if (bytes >= KIB)
    return "{0} KiB".subst(bytes / KIB)
  return "{0} B".subst(bytes)
}

local function formatSpeed(bytesPerSecond) {
  return $"{formatSize(bytesPerSecond)}/s"
}

local function formatProgress(done, total) {
  if (total <= 0)
    return "0%"
  local percent = done * 100 / total
  return "{0}% ({1} of {2})".subst(percent, formatSize(done))
}

local function formatEta(seconds) {
  local minutes = seconds / 60
  local rest = seconds % 60
  return $"{minutes}:{rest < 10 ? "0" : ""}{rest}"
}

local function describeError(code, loc) {
  local text = loc("download/error", "Download failed with code {code}")
  return text + ": " + code
}

class Download {
  name = null
  folder = null
  state = PanelState.IDLE
  done = 0
  total = 0
  retries = 0
  lastError = 0
  listeners = null
  static kind = "game"

  constructor(name, folder) {
    this.name = name
    this.folder = folder
    this.listeners = []
  }

  function subscribe(listener) {
    this.listeners.append(listener)
    return this.listeners.len()
  }

  function notify() {
    foreach (listener in this.listeners)
      listener(this)
  }

  function setProgress(done, total) {
    this.done = done
    this.total = total
    this.notify()
  }

  function fail(code) {
    this.lastError = code
    this.state = PanelState.FAILED
    this.state = PanelState.IDLE
    this.retries++
    if (this.retries < MAX_RETRIES)
      this.state = PanelState.CHECKING
    this.notify()
  }

  function finish() {
    this.state = PanelState.DONE
    this.done = this.total
    this.notify()
  }

  static function describeKind(kind) {
    return $"a download of kind {kind}"
  }
}

local function stateText(download) {
  switch (download.state) {
    case PanelState.IDLE:
      return "Ready"
    case PanelState.CHECKING:
      return "Checking files"
    case PanelState.DOWNLOADING:
      return formatProgress(download.done, download.total)
    case PanelState.PAUSED:
      return "Paused"
    case PanelState.CHECKING:
      return "Checking files again"
    default:
      return stateNames?[download.state] ?? "unknown"
  }
}

local function buttonsFor(download) {
  local buttons = []
  switch (download.state) {
    case PanelState.IDLE:
    case PanelState.FAILED:
      buttons.append("start")
      break
    case PanelState.DOWNLOADING:
      buttons.append("pause")
    case PanelState.PAUSED:
      buttons.append("resume")
      buttons.append("cancel")
      break
    case PanelState.DONE:
      buttons.append("play")
    default:
      buttons.append("close")
  }
  return buttons
}

local function totalBytes(downloads) {
  local sum = 0
  foreach (d in downloads)
    sum += d.total
  return sum
}

local function firstFailed(downloads) {
  foreach (d in downloads) {
    if (d.state == PanelState.FAILED)
      return d
  }
  return null
}

local function firstActive(downloads) {
  foreach (d in downloads) {
    return d.state == PanelState.DOWNLOADING ? d : null
  }
  return null
}

local function countByState(downloads, state) {
  local count = 0
  for (local i = 0; i < downloads.len(); i++)
    if (downloads[i].state == state)
      count++
  return count
}

local function pendingNames(downloads) {
  local names = []
  local n = downloads.len()
  for (local i = 0; n > 0; i++) {
    n--
    if (downloads[n].state != PanelState.DONE)
      names.append(downloads[n].name)
  }
  return names
}

local function progressLines(downloads, loc) {
  local lines = []
  foreach (i, d in downloads) {
    local title = loc("download/title", "{name}")
    local line = "{0}. {1} - {2}".subst(i + 1, d.name, stateText(d))
    lines.append($"{title} {line}")
  }
  lines.extend(["", $"Total: {formatSize(totalBytes(downloads))}"])
  return lines
}

local function summary(downloads) {
  local active = countByState(downloads, PanelState.DOWNLOADING)
  local failed = countByState(downloads, PanelState.FAILED)
  local text = "Downloading {active} games"
  if (failed > 0)
    text = $"{text}, {failed} failed"
  return [text, active]
}

local function swapFolders(a, b) {
  local folder = a.folder
  a.folder = b.folder
  b.folder = folder
  return [a, b]
}

local function restoreFolder(download, backup) {
  local previous = download.folder
  download.folder = backup
  backup = previous
  previous = backup
  return download
}

local function retryAll(downloads) {
  local retried = 0
  foreach (d in downloads) {
    if (d.state != PanelState.FAILED)
      continue
    d.state = PanelState.CHECKING
    retried++
  }
  return retried
}

local function cancelAll(downloads) {
  foreach (d in downloads) {
    d.state = PanelState.IDLE
    d.done = 0
  }
  return downloads.len()
}

local function pauseAll(downloads) {
  local paused = 0
  foreach (d in downloads)
    if (d.state == PanelState.DOWNLOADING) {
      d.state = PanelState.PAUSED
      paused++
    }
  return paused
}

local handlers = {
  onStart = function startDownload(download) {
    download.state = PanelState.CHECKING
    download.notify()
  },
  onPause = function onPause(download) {
    download.state = PanelState.PAUSED
    download.notify()
  },
  onCancel = @(download) cancelAll([download]),
  onRetry = function(download) {
    download.retries = 0
    download.state = PanelState.CHECKING
  }
}

local function dispatch(name, download) {
  local handler = handlers?[name]
  if (handler == null)
    return false
  handler(download)
  return true
}

local function parseChunk(line) {
  local parts = line.split(":")
  if (parts.len() < 2)
    throw $"bad progress line: {line}"
  return {done = parts[0].tointeger(), total = parts[1].tointeger()}
}

local function applyProgress(download, lines) {
  local applied = 0
  foreach (line in lines) {
    try {
      local {done, total} = parseChunk(line)
      download.setProgress(done, total)
      applied++
    }
    catch (e) {
      print($"skipped: {e}\n")
    }
  }
  return applied
}

local function speedHistory(samples) {
  local history = [].resize(samples.len())
  for (local i = 0; i < samples.len(); i++)
    history[i] = formatSpeed(samples[i])
  return history
}

local function lastSpeed(samples) {
  local i = samples.len()
  while (i > 0) {
    i--
    if (samples[i] > 0)
      return samples[i]
  }
  return 0
}

local function waitForCheck(download, poll) {
  local polls = 0
  {
    poll(download)
    polls++
  } while (download.state == PanelState.CHECKING) poll(download)
  return polls
}

local function defaultOptions(overrides) {
  local options = {speedLimit = 0, seeding = true, folder = "games"}
  return options.__merge(overrides ?? {}).__merge({})
}

local function describe(download) {
  if (type(download) == "instanse")
    return download.name
  return typeof download == "Download" ? download.name : "?"
}

local function eachGenerator(downloads) {
  foreach (d in downloads)
    yield d
}

local function collectNames(downloads) {
  local names = []
  foreach (d in eachGenerator(downloads))
    names.append(d.name)
  return names
}

local function shortName(download) {
  local name = download.name
  if (name.len() > 20)
  name = name.slice(0, 17) + "..."
  return name
}

local function statusLine(download) {
  local text = stateText(download)
  local size = formatSize(download.total)
    local speed = formatSpeed(0)
  return " | ".join([shortName(download), text, size, speed])
}

local function release(download) {
  download.listeners.clear()
  return null
  download.listeners = null
}

local panel = {
  downloads = []
  add = function add(name, folder) {
    local d = Download(name, folder)
    this.downloads.append(d)
    return d
  }
  remove = function removeDownload(name) {
    local index = this.downloads.findindex(@(d) d.name == name)
    if (index != null)
      this.downloads.remove(index)
    return index != null
  }
}

return {
  panel, handlers, dispatch, summary, progressLines, buttonsFor, stateText, firstFailed, firstActive,
  pendingNames, swapFolders, restoreFolder, retryAll, pauseAll, applyProgress, speedHistory, lastSpeed,
  waitForCheck, defaultOptions, describe, collectNames, statusLine, release, describeError, formatEta
}
