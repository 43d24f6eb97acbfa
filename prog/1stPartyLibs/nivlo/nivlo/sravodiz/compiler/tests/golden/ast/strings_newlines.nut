local a = "one\ntwo\nthree"
local b = @"first line
second line"
local t = "tab\there"
