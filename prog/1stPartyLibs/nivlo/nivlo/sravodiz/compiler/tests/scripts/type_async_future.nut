// error: call to async function returns a Future, not 'int'; did you mean 'await fetch(...)'?
async function fetch(): int { return 1 }
local n: int = fetch()
return n
