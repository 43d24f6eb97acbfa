import "math"
import "string" as str
from "utils" import a, b as c, *
print("ready")
