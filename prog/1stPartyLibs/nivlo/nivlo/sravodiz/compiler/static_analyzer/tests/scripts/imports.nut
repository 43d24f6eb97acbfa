// Import lists: a field listed twice, a module imported both with "*" and by name, twice with "*".
from "ui" import button, button, label
from "widgets" import *
from "widgets" import slider
from "theme" import *
from "theme" import *
return [button, label, slider]
