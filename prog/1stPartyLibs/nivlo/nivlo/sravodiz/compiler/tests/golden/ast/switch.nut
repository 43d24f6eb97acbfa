#allow-switch-statement
switch (x) {
  case 1:
    a()
    break
  case 2:
  case 3:
    b()
  default:
    c()
}
