function plain(a, b = 1) { return a + b }
local f = function(a: int|string, ...): bool { return true }
local g = function([x, y], {z}) { return x }
function [pure, nodiscard] p() {}
async function load() { return await fetch() }
local h = function(a: (int|null)) {}
