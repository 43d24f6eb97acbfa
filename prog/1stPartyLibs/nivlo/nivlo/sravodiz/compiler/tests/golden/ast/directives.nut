#strict
#default:allow-auto-freeze
#pos:100:0
x = 1
