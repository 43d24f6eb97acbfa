// line -w228
/* block */ x /* multi
line */ y
#pos:3:1
# x
@@"doc ""q"""
@"verbatim
string"
