// Values that may be null, each checked before use: nothing to report.
local function first(list, key) {
  let found = list?[0]
  if (found == null)
    return 0
  let n = found?[key] ?? 0
  foreach (v in list ?? [])
    print(v)
  return found.len() + n
}
return first
