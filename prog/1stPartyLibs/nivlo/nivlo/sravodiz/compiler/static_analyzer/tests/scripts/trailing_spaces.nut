// Whitespace at line ends: a space, a tab, a run of blanks (only its last byte), before CR LF, and on a
// blank line.
local a = 1 
local b = 2	
local c = 3   
local d = 4 
  
return [a, b, c, d]
