// Conditions that are fixed, repeated or pointless, and bodies left empty.
local function pick(mode, items, fallback) {
  if (mode == 1)
    items.append(1)
  else if (mode == 2)
    items.append(2)
  else if (mode == 1)
    items.append(3)

  if (mode) {
    local count = 2
    if (mode && fallback)
      items.resize(count)
  }

  while (items.len() > 10);

  let size = items.len() + 1 ? 1 : 0
  let both = mode ? fallback : fallback
  let nested = mode ? (mode ? 1 : 2) : 3
  if (0)
    items.clear()
  return [size, both, nested]
}

// Nothing to report.
local function clean(mode, items) {
  if (mode == 1)
    items.append(1)
  else if (mode == 2)
    items.append(2)
  while (items.len() > 10) {}
  return mode ? items : null
}
return [pick, clean]
