try {
  risky()
} catch (Err e) {
  print(e)
} catch (e) {
  throw e
}
