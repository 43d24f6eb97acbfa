// The news feed of the launcher's start page: items fetched as text, parsed, filtered by channel and
// language, and laid out as cards. Mostly clean; the slips the analyzer finds are left where they stand.

const MAX_CARDS = 6
const TITLE_LENGTH = 60

local channels = ["release", "beta", "event"]
local languages = {en = "English", de = "Deutsch", fr = "Français"}

local function trimTitle(title) {
  if (title.len() <= TITLE_LENGTH)
    return title
  return $"{title.slice(0, TITLE_LENGTH - 3)}..."
}

local function parseDate(text) {
  local parts = text.split("-")
  if (parts.len() != 3)
    return null
  local [year, month, day] = parts.map(@(p) p.tointeger())
  return {year, month, day}
}

local function formatDate(date, loc) {
  if (date == null)
    return ""
  local months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
  local name = loc($"month/{date.month}", months[date.month - 1])
  return "{0} {1}, {2}".subst(name, date.day, date.year)
}

local function compareDates(a, b) {
  if (a.year != b.year)
    return a.year <=> b.year
  if (a.month != b.month)
    return a.month <=> b.month
  return a.day <=> b.day
}

local function parseItem(line) {
  local fields = line.split("|")
  if (fields.len() < 4)
    return null
  local [channel, lang, date, title] = fields
  return {
    channel
    lang
    date = parseDate(date)
    title = trimTitle(title)
    body = fields.len() > 4 ? fields[4] : ""
  }
}

local function parseFeed(text) {
  local items = []
  foreach (line in text.split("\n")) {
    if (line == "" || line.slice(0, 1) == "#")
      continue
    local item = parseItem(line)
    if (item != null)
      items.append(item)
  }
  return items
}

local function byChannel(items, channel) {
  return items.filter(@(item) item.channel == channel)
}

local function byLanguage(items, lang) {
  local wanted = lang in languages ? lang : "en"
  return items.filter(@(item) item.lang == wanted)
}

local function newestFirst(items) {
  local sorted = clone items
  sorted.sort(@(a, b) compareDates(b.date, a.date))
  return sorted
}

local function cardText(item, loc) {
  local date = formatDate(item.date, loc)
  local channel = loc($"channel/{item.channel}", item.channel)
  return $"{channel} · {date}\n{item.title}"
}

local function layoutCards(items, loc) {
  local cards = []
  local count = items.len() < MAX_CARDS ? items.len() : MAX_CARDS
  for (local i = 0; i < count; i++) {
    local item = items[i]
    cards.append({
      text = cardText(item, loc)
      wide = i == 0
      link = item.body != "" ? item.body : null
    })
  }
  return cards
}

local function channelCounts(items) {
  local counts = {}
  foreach (channel in channels)
    counts[channel] <- 0
  foreach (item in items) {
    if (item.channel in counts)
      counts[item.channel]++
  }
  return counts
}

local function unreadCount(items, lastSeen) {
  local unread = 0
  foreach (item in items) {
    if (item.date != null && compareDates(item.date, lastSeen) > 0)
      unread++
  }
  return unread
}

local function summaryLine(items, lastSeen) {
  local unread = unreadCount(items, lastSeen)
  local total = items.len()
  if (unread == 0)
    return "No new items"
  return "{0} new of {1} items, {2} hidden".subst(unread, total)
}

local function headline(items) {
  local first = items?[0]
  if (first == null)
    return "Nothing new"
  return "Latest: {title}"
}

local function highlight(items, channel) {
  local found = null
  foreach (item in items) {
    if (item.channel == channel) {
      found = item
      break
    }
  }
  return found
}

local function pickChannel(preferred, available) {
  foreach (channel in preferred) {
    if (available.indexof(channel) != null)
      return channel
  }
  return available.len() > 0 ? available[0] : "release"
}

local function countWords(text) {
  local words = 0
  local inWord = false
  for (local i = 0; i < text.len(); i++) {
    local blank = text[i] == ' ' || text[i] == '\n'
    if (!blank && !inWord)
      words++
    inWord = !blank
  }
  return words
}

local function readingTime(item) {
  local words = countWords(item.body)
  local minutes = words / 200
  return minutes < 1 ? 1 : minutes
}

local function tagsOf(item) {
  local tags = []
  tags.extend([item.channel, item.lang])
  if (readingTime(item) > 5)
    tags.append("long")
  return tags
}

local function cardStyle(card) {
  local style = {}
  style.__merge({})
  style.width <- card.wide ? 2 : 1
  style.width <- 1
  return style
}

local function filtered(items, settings) {
  local result = items
  if (settings?.channel != null)
    result = byChannel(result, settings.channel)
  if (settings?.lang != null)
    result = byLanguage(result, settings.lang)
  return newestFirst(result)
}

local function archive(items, keep) {
  local kept = []
  local dropped = 0
  foreach (item in items) {
    if (kept.len() < keep)
      kept.append(item)
    else
      dropped++
  }
  return {kept, dropped}
}

local function nextPage(items, page, size) {
  local start = page * size
  local end = start + size
  if (start >= items.len())
    return []
  if (end > items.len())
    end = items.len()
  return items.slice(start, end)
}

local function pageCount(items, size) {
  local pages = 0
  local left = items.len()
  while (left > 0) {
    pages++
    left -= size
  }
  return pages
}

local function describeFeed(items, loc) {
  local lines = []
  foreach (i, item in items) {
    lines.append("{0}. {1}".subst(i + 1, item.title))
    if (i >= MAX_CARDS)
      break
  }
  lines.append(loc("feed/footer", "{count} items in all"))
  return "\n".join(lines)
}

return {
  parseFeed, filtered, layoutCards, channelCounts, summaryLine, headline, highlight, pickChannel, readingTime,
  tagsOf, cardStyle, archive, nextPage, pageCount, describeFeed
}
