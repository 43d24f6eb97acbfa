// error: expression of type 'int|null' cannot be assigned to type 'int'
function one(): int { return 1 }
local n: int = one?()
return n
