local a = $"plain"
local b = $"x = {x}!"
local c = $"{a}{b} and {$"{inner}"}"
