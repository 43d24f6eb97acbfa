// A module required twice at file level; requires inside functions and statements do not count, a line
// skipped for resolution still does.
let config = require("config")
let again = require("config") // -skip-require
let lazy = @() require("config")
if (config != null)
  require("config")
let other = require("other")
let otherAgain = require("other")
return [config, again, lazy, other, otherAgain]
