// error: wrong type (Counter expected, got unconstructed native class (call base.constructor in the constructor of Sravodiz classes that extend native classes))
class D (Counter) {
  constructor() {}
}
return D().add(1)
