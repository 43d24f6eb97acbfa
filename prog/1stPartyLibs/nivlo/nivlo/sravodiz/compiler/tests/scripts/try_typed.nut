// result: "io|parse|other:7|"
class IoError {}
class ParseError {}
local function classify(x) {
  try {
    throw x
  }
  catch (IoError e) { return "io" }
  catch (ParseError e) { return "parse" }
  catch (e) { return "other:" + e }
}
return classify(IoError()) + "|" + classify(ParseError()) + "|" + classify(7) + "|"
