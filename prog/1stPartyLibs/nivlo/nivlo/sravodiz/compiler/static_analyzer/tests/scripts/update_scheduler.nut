#allow-switch-statement
#allow-delete-operator
// The launcher's update scheduler: which games to check and when, the queue of pending updates and the
// settings that steer it. Most of it is clean; a few slips are left in where marked by the analyzer.

const CHECK_INTERVAL = 3600
const FLAG_AUTO = 1
const FLAG_SEED = 2
const FLAG_METERED = 4

local defaults = {
  interval = CHECK_INTERVAL
  flags = FLAG_AUTO | FLAG_SEED
  window = [2, 6]
  channels = ["release", "beta"]
}

local function hasFlag(flags, flag) {
  return (flags & flag) != 0
}

local function withFlag(flags, flag, on) {
  return on ? flags | flag : flags & ~flag
}

local function clampInterval(seconds) {
  if (seconds < 60)
    return 60
  else if (seconds > 86400)
    return 86400
  return seconds
}

local function inWindow(hour, window) {
  local [from, to] = window
  if (from <= to)
    return hour >= from && hour < to
  return hour >= from || hour < to
}

class Schedule {
  interval = CHECK_INTERVAL
  flags = 0
  window = null
  lastCheck = 0
  static MIN_INTERVAL = 60

  constructor(settings = null) {
    local s = settings ?? defaults
    this.interval = clampInterval(s?.interval ?? CHECK_INTERVAL)
    this.flags = s?.flags ?? FLAG_AUTO
    this.window = clone (s?.window ?? defaults.window)
  }

  function due(now) {
    return now - this.lastCheck >= this.interval
  }

  function mark(now) {
    this.lastCheck = now
    return this
  }

  function automatic() {
    return hasFlag(this.flags, FLAG_AUTO)
  }

  function allowed(hour, metered) {
    if (metered && hasFlag(this.flags, FLAG_METERED))
      return false
    return inWindow(hour, this.window)
  }
}

class SeedingSchedule(Schedule) {
  uploadLimit = 0

  constructor(settings = null, uploadLimit = 0) {
    base.constructor(settings)
    this.uploadLimit = uploadLimit
  }

  function allowed(hour, metered) {
    return hasFlag(this.flags, FLAG_SEED) && base.allowed(hour, metered)
  }
}

local queue = []
local queued = {}

local function enqueue(game, priority = 0) {
  if (game in queued)
    return false
  queued[game] <- priority
  queue.append({game, priority})
  queue.sort(@(a, b) b.priority <=> a.priority)
  return true
}

local function dequeue() {
  if (queue.len() == 0)
    return null
  local entry = queue.remove(0)
  delete queued[entry.game]
  return entry.game
}

local function requeueAll(games) {
  local added = 0
  foreach (game in games)
    if (enqueue(game))
      added++
  return added
}

local function drain(limit) {
  local taken = []
  while (taken.len() < limit) {
    local game = dequeue()
    if (game == null)
      break
    taken.append(game)
  }
  return taken
}

local function priorityOf(channel) {
  switch (channel) {
    case "release":
      return 2
    case "beta":
      return 1
    case "alpha":
      return 0
    case "beta":
      return 1
  }
  return -1
}

local function channelLabel(channel, loc) {
  switch (channel) {
    case "release":
      return loc("channel/release", "Release")
    case "beta":
      return loc("channel/beta", "Beta ({0})").subst(channel)
    default:
      return loc("channel/other", "Channel {name}").subst({name = channel})
  }
}

local function nextCheckText(schedule, now) {
  local left = schedule.lastCheck + schedule.interval - now
  if (left <= 0)
    return "now"
  local hours = left / 3600
  local minutes = left % 3600 / 60
  return "in {0} h {1} min".subst(hours, minutes)
}

local function parseWindow(text) {
  local parts = text.split("-")
  if (parts.len() != 2)
    throw $"bad window: {text}"
  local from = parts[0].tointeger()
  local to = parts[1].tointeger()
  return [from, to]
}

local function readSettings(lines) {
  local settings = clone defaults
  foreach (line in lines) {
    local pair = line.split("=")
    if (pair.len() != 2)
      continue
    local [key, value] = pair
    switch (key) {
      case "interval":
        settings.interval = value.tointeger()
        break
      case "window":
        settings.window = parseWindow(value)
        break
      case "auto":
        settings.flags = withFlag(settings.flags, FLAG_AUTO, value == "1")
        break
      case "seed":
        settings.flags = withFlag(settings.flags, FLAG_SEED, value == "1")
      case "metered":
        settings.flags = withFlag(settings.flags, FLAG_METERED, value == "1")
        break
    }
  }
  return settings
}

local function writeSettings(settings) {
  local lines = []
  lines.append($"interval={settings.interval}")
  lines.append("window={0}-{1}".subst(settings.window[0], settings.window[1]))
  lines.append($"auto={hasFlag(settings.flags, FLAG_AUTO) ? 1 : 0}")
  lines.append($"seed={hasFlag(settings.flags, FLAG_SEED) ? 1 : 0}")
  return "\n".join(lines)
}

local function checkAll(games, check) {
  local results = {}
  foreach (game in games) {
    try {
      results[game] <- check(game)
    }
    catch (e) {
      results[game] <- null
      break
      print($"check of {game} failed: {e}\n")
    }
  }
  return results
}

local function firstOutdated(results) {
  foreach (game, outdated in results) {
    if (outdated)
      return game
  }
  return null
}

local function waitUntilIdle(isBusy, sleep) {
  local rounds = 0
  do {
    sleep(100)
    rounds++
  } while (isBusy() && rounds < 50)
  return rounds
}

local function pickSlot(hours, schedule) {
  for (local h = 0; h < hours.len(); h++) {
    if (schedule.allowed(hours[h], false))
      return hours[h]
  }
  return -1
}

local function retryDelays(count) {
  local delays = []
  local delay = 1
  for (local i = 0; i < count; i++) {
    delays.append(delay)
    delay = delay * 2
  }
  return delays
}

local function backoff(attempts) {
  local delay = 1
  for (local i = 0; i < attempts; delay++)
    delay *= 2
  return delay
}

local function stopOnFirstError(jobs) {
  foreach (job in jobs) {
    if (job.ok)
      continue
    throw $"job {job.name} failed"
  }
  return jobs.len()
}

local function runOnce(jobs) {
  while (jobs.len() > 0) {
    local job = jobs.pop()
    job.run()
    break
  }
  return jobs.len()
}

local function report(results) {
  local lines = []
  foreach (game, outdated in results)
    if (outdated)
    lines.append(game)
  return lines
}

local function merge(settings, overrides) {
  local merged = clone settings
  foreach (key, value in overrides)
    merged[key] <- value
  return merged
}

local function resetWindow(settings) {
  settings.window[0] = 0
  settings.window[1] = 24
  settings.window[0] = 2
  return settings
}

local function rotate(schedule) {
  local old = schedule.window
  local fresh = [old[1], old[0]]
  schedule.window = fresh
  fresh = schedule.window
  return schedule
}

local api = {}
api.enqueue <- function addToQueue(game) {
  return enqueue(game, 1)
}
api.dequeue <- dequeue
api.drain <- function drain(limit) {
  return drain(limit)
}

return {
  api, defaults, Schedule, SeedingSchedule, requeueAll, priorityOf, channelLabel, nextCheckText, readSettings,
  writeSettings, checkAll, firstOutdated, waitUntilIdle, pickSlot, retryDelays, backoff, stopOnFirstError,
  runOnce, report, merge, resetWindow, rotate
}
