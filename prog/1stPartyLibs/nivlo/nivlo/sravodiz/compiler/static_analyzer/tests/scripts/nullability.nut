// Values that may be null used without a check, null checks of values that cannot be null, and reads of
// containers that may be empty; the checked forms beside them stay quiet.
local function lookup(s, c, opts = {}) {
  let i = s.indexof(c)
  let j = i ?? 0
  let t = opts?.table
  if (t != null)
    print(t.x)
  foreach (v in opts?.list)
    print(v)
  return [i + 1, j + 1, t.y, opts.size, ({}) ?? 0, j ?? null]
}
local function guarded(opts = {}) {
  if ("size" in opts)
    return opts.size
  return null
}
return [lookup, guarded]
