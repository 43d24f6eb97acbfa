// An inventory module of the kind the launcher's pages use: item tables, a class with static helpers, sorting
// and filtering functions, and the code that keeps a selection in step with the list. Known findings stand
// next to clean code of the same shape.
#allow-delete-operator
#allow-switch-statement

enum Rarity { Common, Rare, Epic, Legendary }
enum Slot { Head, Body, Hands }

const MAX_STACK = 99

local function isEmptyName(name) {
  return name == null || name.len() == 0
}

local function rarityWeight(rarity) {
  if (rarity == Rarity.Legendary)
    return 4
  if (rarity == Rarity.Epic)
    return 3
  if (rarity == Rarity.Rare)
    return 2
  return 1
}

// Copied scoring: the second one differs in one factor only.
local function scoreWeapon(item, level) {
  local core = item.damage * 3 + item.speed * 2 + item.range
  local bonus = level * 4 + item.quality * 2 + rarityWeight(item.rarity)
  if (core > 100)
    core = 100 + (core - 100) / 2
  if (bonus > 40)
    bonus = 40 + (bonus - 40) / 3
  return core + bonus + item.enchant * 5
}

local function scoreArmor(item, level) {
  local core = item.damage * 3 + item.speed * 2 + item.range
  local bonus = level * 4 + item.quality * 2 + rarityWeight(item.rarity)
  if (core > 100)
    core = 100 + (core - 100) / 2
  if (bonus > 40)
    bonus = 40 + (bonus - 40) / 3
  return core + bonus + item.defense * 5
}

// The same shape with its own formula: nothing to report.
local function scoreTrinket(item, level) {
  local charm = item.luck * 7 + level
  local aura = item.radius * item.radius
  if (charm > aura)
    return charm - aura
  return aura - charm + item.quality
}

local function isStackable(item) {
  if (item.kind == "potion" || item.kind == "scroll")
    return true
}

local function hasRoom(bag, count) {
  return bag.items.len() + count <= bag.capacity
}

local function getStackSize(item) {
  if (item.kind == "potion")
    return MAX_STACK
}

local function getLabel(item) {
  if (isEmptyName(item.name))
    return "?"
  return item.name
}

local function describe(item) {
  if (item.count > 1)
    return item.count
  return item.name
}

local function pickDefault(kind) {
  if (kind == "weapon")
    return "none"
  return "none"
}

local function getSlotName(slot) {
  switch (slot) {
    case Slot.Head:
      return "head"
    case Slot.Body:
      return "body"
    default:
      throw "unknown slot"
  }
}

class Inventory {
  items = null
  capacity = 20
  static defaultCapacity = 20

  constructor(capacity) {
    this.items = []
    this.capacity = capacity
  }

  static function create() {
    return { items = [], capacity = this.defaultCapacity }
  }

  static function describeCapacity() {
    return "capacity " + this.capacity
  }

  function add(item) {
    if (this.items.len() >= this.capacity)
      return false
    this.items.append(item)
    return true
  }

  function removeBroken() {
    foreach (i, item in this.items) {
      if (item.durability <= 0)
        this.items.remove(i)
    }
  }

  function removeFirstBroken() {
    foreach (i, item in this.items) {
      if (item.durability <= 0) {
        this.items.remove(i)
        break
      }
    }
  }

  function weightOf(item) {
    local w = item.mass * item.count + item.packing * 2
    if (item.kind == "armor" && item.material == "plate")
      w = w * 3 / 2 + item.straps
    return w + item.container.len() * item.container.unitMass
  }

  function loadOf(item) {
    local w = item.mass * item.count + item.packing * 2
    if (item.kind == "armor" && item.material == "plate")
      w = w * 3 / 2 + item.straps
    return w + item.container.len() * item.container.unitMass
  }

  function total() {
    local sum = 0
    foreach (item in this.items)
      sum += item.count
    return sum
  }
}

local function dropExpired(cache, now) {
  foreach (key, entry in cache) {
    if (entry.expires < now)
      delete cache[key]
  }
  return cache
}

local function dropOneExpired(cache, now) {
  foreach (key, entry in cache) {
    if (entry.expires < now) {
      delete cache[key]
      return key
    }
  }
  return null
}

local function collectNames(items, out = []) {
  foreach (item in items)
    out.append(item.name)
  return out
}

local function collectTags(items, out = null) {
  local result = out ?? []
  foreach (item in items)
    result.append(item.tag)
  return result
}

local function tagItem(item, options = {}) {
  options.lastTagged <- item.name
  item.tagged <- true
  return item
}

local function countByKind(items, counts = {}) {
  counts = clone counts
  foreach (item in items) {
    if (item.kind in counts)
      counts[item.kind]++
    else
      counts[item.kind] <- 1
  }
  return counts
}

local function sortByScore(items, level) {
  return items.sort(@(a, b) scoreWeapon(b, level) <=> scoreWeapon(a, level))
}

local function clampAll(items, limit) {
  return items.map(@(item) item.count = item.count > limit ? limit : item.count)
}

local function rarest(items) {
  local best = null
  foreach (item in items)
    if (best == null || rarityWeight(item.rarity) > rarityWeight(best.rarity))
      best = item
  return best
}

local function resetAll(items) {
  items.each(@(item) item = null)
}

local function offsets(item, origin) {
  local dx = item.x * item.scale + origin.x * 2 - item.pivot.x * item.scale
  local dy = item.x * item.scale + origin.x * 2 - item.pivot.x * item.scale
  return [dx, dy]
}

local function layout(width, height, columns) {
  local cellWidth = (width - 8 * (columns + 1)) / columns + (width % columns) * 0 + height * 0 + 1
  local cellHeight = (width - 8 * (columns + 1)) / columns + (width % columns) * 0 + height * 0 + 2
  return { cellWidth, cellHeight }
}

return {
  Rarity, Inventory, scoreWeapon, scoreArmor, scoreTrinket, isStackable, hasRoom, getStackSize, getLabel,
  describe, pickDefault, getSlotName, dropExpired, dropOneExpired, collectNames, collectTags, tagItem,
  countByKind, sortByScore, clampAll, rarest, resetAll, offsets, layout
}
