// The DataBlock class: construction, the typed get/set/add families with their warnings, the conversion of
// stored params into script values and the read-only queries.
#include "blk_fixture.h"

// Runs short scripts against the DataBlock script class and compares each rendered result, or
// error text, with the one written beside it. A script builds its own block, so the cases share no
// tree; the exception is the settings test, where C++ owns the block and binds it under a script
// name first. Tests about type mismatches look at the log after their scripts have run, because a
// mismatch does not raise: it shows in the returned value and in a warning. The read-only tests
// finish in C++, looking at the underlying block to confirm that the refused writes changed
// nothing.
class BlkAccess : public BlkFixture
{};

// len() counts params and child blocks together. In the second case addBlock makes "c1",
// addNewBlock makes another "c1" and addBlock makes "c2", so two params and three blocks give 5.
// The copies are deep: writing 0.5 into the child of the copy leaves 2.5 in the source.
TEST_F(BlkAccess, ConstructionAndEmptyBlock)
{
  // The refused arguments fail at two different stages, hence the different messages. A string is
  // stopped by the declared parameter type, while a Point2 is an instance too, passes that test
  // and is turned down by the constructor itself. Calling a method on a foreign `this` gives a
  // third message, which names the type it got.
  runCases({
    {"local b = DataBlock(); return [b.paramCount(), b.blockCount(), b.getBlockName(), b.isEmpty(), b.len(), "
     "b.__getVersion()]",
      "[0, 0, null, true, 0, 2]"},
    {"local b = DataBlock(); b.setInt(\"a\", 1); b.setStr(\"s\", \"x\"); b.addBlock(\"c1\"); b.addNewBlock(\"c1\"); "
     "b.addBlock(\"c2\"); return [b.len(), b.isEmpty()]",
      "[5, false]"},
    // A copy has the name, params and blocks of its source and lives on its own.
    {"local b = DataBlock(); b.changeBlockName(\"top\"); b.setInt(\"a\", 1); b.addBlock(\"c\").setReal(\"r\", 2.5)\n"
     "local c = DataBlock(b); c.setInt(\"a\", 7); c.getBlock(0).setReal(\"r\", 0.5)\n"
     "return [c.getBlockName(), b.getInt(\"a\"), c.getInt(\"a\"), b.c.r, c.c.r]",
      "[\"top\", 1, 7, 2.5f, 0.5f]"},
    {"local b = DataBlock(); b.setInt(\"a\", 3); local c = clone b; c.setInt(\"a\", 4); return [b.a, c.a]", "[3, 4]"},
    {"DataBlock(Point2(1, 2))", "error: Copy constructor requires DataBlock as argument"},
    {"DataBlock(\"text\")", "error: parameter 1 of 'constructor' has an invalid type 'string' ; expected: 'instance'"},
    {"DataBlock.getStr.call(Point2(1, 2), \"a\", \"d\")",
      "error: Wrong argument type, expected 'DataBlock', got 'Point2'"},
    {"DataBlock.getStr.call({}, \"a\", \"d\")", "error: Wrong argument type, expected 'DataBlock', got 'table'"},
  });
}

// A getter gives its default both when the param is absent and when it has another type, but only
// the second case warns. Integers are the exception: getInt reads a stored int64 in full, so
// 5000000000 comes back uncut. Only getInt may omit the default here, and then gives 0; getStr
// without one is an argument count error, in which `this` counts as one of the parameters passed.
TEST_F(BlkAccess, TypedGettersWarnAndGiveTheDefault)
{
  // In the getInt64 case the stored 1.5 and the default 1 would look alike if the real were
  // truncated, so the returned value cannot tell the two apart. The warning counted after the
  // cases is what shows that the default was used.
  runCases({
    {"DataBlock().getStr(\"missing\", \"d\")", "\"d\""},
    {"local b = DataBlock(); b.setInt(\"n\", 5); return b.getStr(\"n\", \"d\")", "\"d\""},
    {"local b = DataBlock(); b.setInt64(\"n\", 5000000000); return b.getInt(\"n\")", "5000000000"},
    {"local b = DataBlock(); b.setStr(\"n\", \"x\"); return b.getInt(\"n\", 7)", "7"},
    {"local b = DataBlock(); b.setReal(\"n\", 1.5); return b.getInt64(\"n\", 1)", "1"},
    {"DataBlock().getInt(\"missing\")", "0"},
    {"DataBlock().getInt(\"missing\", -3)", "-3"},
    {"local b = DataBlock(); b.setPoint3(\"p\", Point3(1, 2, 3)); return strs([b.getPoint3(\"p\", Point3()), "
     "b.getPoint2(\"p\", Point2(9, 9))])",
      "[\"Point3(1, 2, 3)\", \"Point2(9, 9)\"]"},
    {"local b = DataBlock(); b.setBool(\"f\", true); b.setReal(\"r\", 0.25); b.setIPoint4(\"q\", IPoint4(1, 2, 3, 4))\n"
     "return strs([b.getBool(\"f\", false), b.getReal(\"r\", 0), b.getIPoint4(\"q\", IPoint4()), b.getReal(\"f\", 9)])",
      "[true, 0.25f, \"IPoint4(1, 2, 3, 4)\", 9f]"},
    {"DataBlock().getStr(\"a\")",
      "error: wrong number of parameters passed to native closure 'getStr' (2 passed, 3 required)"},
    {"DataBlock().getStr(1, \"d\")", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"DataBlock().getPoint3(\"p\", Point2())", "error: Wrong argument type, expected 'Point3', got 'Point2'"},
  });
  // The counts are exact, so one mismatched read has to log one line. Several scripts use the
  // param name "n", and it is the method with the stored and requested types that ties a line to
  // its script.
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.getStr('n'): type mismatch (stored: int, requested: string)"), 1);
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.getInt('n'): type mismatch (stored: string, requested: int)"), 1);
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.getInt('n'): type mismatch (stored: real, requested: int64)"), 1);
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.getPoint2('p'): type mismatch (stored: point3, requested: point2)"), 1);
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.getReal('f'): type mismatch (stored: bool, requested: real)"), 1);
  // The text searched for is just the param name, so a warning from either getStr or getInt about
  // it would be counted.
  EXPECT_EQ(logged(LOGLEVEL_WARN, "missing"), 0) << "a missing param is silent";
}

// A setter returns the index of the param it wrote. With the same type it writes in place, so two
// setReal calls both give 0 and leave one param. With another type the old param goes and the new
// one is appended: from a, b, c, setStr on "a" leaves b, c, a and returns 2, with the count still
// 3. Code that holds param indexes across such a call would then point at other params.
TEST_F(BlkAccess, TypedSettersReplaceAParamOfAnotherType)
{
  // The kind is chosen by value only in setInt: 5000000000 does not fit 32 bits and becomes "i64",
  // while 1 becomes "i". setInt64 keeps "i64" even for a 2.
  runCases({
    // setInt picks int or int64; the other kind is a mismatch that moves the param to the end.
    {"local b = DataBlock(); b.setInt(\"n\", 5000000000); local t1 = b.getParamTypeAnnotation(0)\n"
     "b.setInt(\"x\", 0); b.setInt(\"n\", 1)\n"
     "return [t1, b.getParamName(0), b.getParamName(1), b.getParamTypeAnnotation(1), b.n]",
      "[\"i64\", \"x\", \"n\", \"i\", 1]"},
    {"local b = DataBlock(); b.setInt(\"a\", 1); b.setInt(\"b\", 2); b.setInt(\"c\", 3); local i = b.setStr(\"a\", "
     "\"s\")\nreturn [i, b.getParamName(2), b.getParamTypeAnnotation(2), b.paramCount()]",
      "[2, \"a\", \"t\", 3]"},
    {"local b = DataBlock(); b.setInt(\"i\", 1); b.setInt64(\"i\", 2); return [b.getParamTypeAnnotation(0), b.i]",
      "[\"i64\", 2]"},
    {"local b = DataBlock(); return [b.setReal(\"r\", 1), b.setReal(\"r\", 2), b.r, b.paramCount()]", "[0, 0, 2f, 1]"},
    {"local b = DataBlock(); b.setE3dcolor(\"c\", E3DCOLOR(255, 0, 0, 128)); let c = b.getE3dcolor(\"c\", E3DCOLOR())\n"
     "return [c.r, c.g, c.b, c.a]",
      "[255, 0, 0, 128]"},
    {"local b = DataBlock(); b.setTm(\"m\", TMatrix()); b.setIPoint3(\"q\", IPoint3(1, 2, 3)); return "
     "strs([b.getParamTypeAnnotation(0), b.getIPoint3(\"q\", IPoint3())])",
      "[\"m\", \"IPoint3(1, 2, 3)\"]"},
  });
  // setInt reports the kind it picked for the new value, so storing 1 over 5000000000 reads as
  // int64 replaced by int although the script called the same method twice.
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.setInt('n'): type mismatch (existing: int64, new: int), replacing"), 1);
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.setStr('a'): type mismatch (existing: int, new: string), replacing"), 1);
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.setInt64('i'): type mismatch (existing: int, new: int64), replacing"),
    1);
}

// Adders do not look for an existing name, so the index returned equals the param count before the
// call. Three params named "p" with different types therefore sit side by side at 3, 4 and 5,
// where setters would have replaced one another.
TEST_F(BlkAccess, AddersAppend)
{
  // The duplicates are read by index because a lookup by name would give only the first of them.
  runCases({
    {"local b = DataBlock(); b.addInt(\"n\", 1); b.addInt(\"n\", 2); b.addInt(\"n\", 5000000000)\n"
     "return [b.paramCount(), b.getParamValue(1), b.getParamTypeAnnotation(2), b.getParamValue(2)]",
      "[3, 2, \"i64\", 5000000000]"},
    {"local b = DataBlock(); return [b.addStr(\"s\", \"a\"), b.addBool(\"f\", true), b.addReal(\"r\", 1), "
     "b.addPoint2(\"p\", Point2()), b.addPoint3(\"p\", Point3()), b.addPoint4(\"p\", Point4()), b.addTm(\"m\", "
     "TMatrix()), b.addE3dcolor(\"c\", E3DCOLOR()), b.addIPoint3(\"i\", IPoint3()), b.addIPoint4(\"i\", IPoint4())]",
      "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"},
  });
}

TEST_F(BlkAccess, StoredParamsAsScriptValues)
{
  // A stored colour is handed out as Color4 with components from 0 to 1, so the byte 128 becomes
  // 128/255 = 0.501961. getE3dcolor keeps the bytes instead, and its packed value 0x80FF0000 has
  // alpha 0x80 = 128 in the top byte and red 0xFF = 255 next. An index one past the last param
  // gives null, as the "m" case shows with two params and index 2.
  runCases({
    {"local b = DataBlock(); b.loadFromText(\"s:t='x'; i:i=-2; r:r=0.5; p2:p2=1,2; p3:p3=1,2,3; p4:p4=1,2,3,4; "
     "q2:ip2=1,2; q3:ip3=1,2,3; f:b=yes; c:c=255,0,0,128; l:i64=5000000000; q4:ip4=1,2,3,4\")\n"
     "local out = []; for (local i = 0; i < b.paramCount(); i++) out.append(b.getParamValue(i)); return strs(out)",
      "[\"x\", -2, 0.5f, \"Point2(1, 2)\", \"Point3(1, 2, 3)\", \"Point4(1, 2, 3, 4)\", \"IPoint2(1, 2)\", "
      "\"IPoint3(1, 2, 3)\", true, \"Color4(1, 0, 0, 0.501961)\", 5000000000, \"IPoint4(1, 2, 3, 4)\"]"},
    {"local b = DataBlock(); b.loadFromText(\"c:c=255,0,0,128\"); let c = b.getE3dcolor(\"c\", E3DCOLOR())\n"
     "return [c.r, c.g, c.b, c.a, c.u == 0x80FF0000]",
      "[255, 0, 0, 128, true]"},
    // A value read is a copy.
    {"local b = DataBlock(); b.setPoint2(\"p\", Point2(1, 2)); local p = b.p; p.x = 5; return b.p", "\"Point2(1, 2)\""},
    {"local b = DataBlock(); b.loadFromText(\"s:t='x'; m:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,0]]\"); "
     "return [b.getParamTypeAnnotation(0), b.getParamTypeAnnotation(1), b.getParamTypeAnnotation(2)]",
      "[\"t\", \"m\", null]"},
  });
}

TEST_F(BlkAccess, QueriesAndIndexesOutOfRange)
{
  // Params and blocks are looked up separately, so "c" is found as a block but not as a param. The
  // index 4294967296 is 2^32, which would turn into 0 if cut to 32 bits; a param and a block do
  // exist at 0, so such a cut would return or remove a real item instead of giving null or false.
  runCases({
    {"local b = DataBlock(); b.setInt(\"p\", 1); b.addBlock(\"c\")\n"
     "return [b.findParam(\"p\"), b.findParam(\"c\"), b.findParam(\"never\"), b.paramExists(\"c\"), "
     "b.blockExists(\"p\"), b.blockExists(\"c\"), b.paramExists(\"p\")]",
      "[0, -1, -1, false, false, true, true]"},
    {"local b = DataBlock(); b.setInt(\"p\", 1); b.addBlock(\"c\")\n"
     "return [b.getParamTypeAnnotation(b.paramCount()), b.getParamValue(-1), b.getParamName(-1), "
     "b.getBlock(b.blockCount()), b.getBlock(-1), b.getBlock(4294967296), b.getParamName(4294967296), "
     "b.removeParamById(-1), b.removeBlockById(4294967296)]",
      "[null, null, null, null, null, null, null, false, false]"},
    {"local b = DataBlock(); return [b.getBlockByName(\"x\"), b.getBlockByNameEx(\"x\").isEmpty(), "
     "b.getBlockByNameEx(\"x\").len()]",
      "[null, true, 0]"},
    // The same block gives the same instance while it is referenced.
    {"local b = DataBlock(); b.addBlock(\"c\"); local x = b.getBlock(0); return [x == b.getBlock(0), x == b.c, "
     "b.getBlockByName(\"c\") == x]",
      "[true, true, true]"},
    {"local b = DataBlock(); b.addNewBlock(\"c\").setInt(\"k\", 1); b.addNewBlock(\"c\").setInt(\"k\", 2); "
     "return [b.getBlockByName(\"c\").k, b.getBlock(1).k, b.getBlock(1).getBlockName()]",
      "[1, 2, \"c\"]"},
  });
}

TEST_F(BlkAccess, ReadOnlyBlocksRefuseEveryWrite)
{
  // Looking up an absent name with getBlockByNameEx gives an empty block that refuses writes, and
  // this prefix puts it in `e` for each script below.
  const std::string ex = "local b = DataBlock(); local e = b.getBlockByNameEx(\"x\"); ";
  // Plain assignment runs through the _set metamethod and its error carries that prefix, while
  // `<-` gives the bare message. tryLoad names a file that does not exist, so the read-only error
  // shows that the refusal comes before any attempt to open it.
  runCases({
    {ex + "return e.setInt(\"a\", 1)", "error: DataBlock is read-only"},
    {ex + "return e.addBlock(\"a\")", "error: DataBlock is read-only"},
    {ex + "return e.addNewBlock(\"a\")", "error: DataBlock is read-only"},
    {ex + "e.a <- 1; return 0", "error: DataBlock is read-only"},
    {ex + "e.a = 1; return 0", "error: Error in '_set' metamethod: DataBlock is read-only"},
    {ex + "return e.loadFromText(\"a:i=1\")", "error: DataBlock is read-only"},
    {ex + "return e.setFrom(b)", "error: DataBlock is read-only"},
    {ex + "return e.clearData()", "error: DataBlock is read-only"},
    {ex + "return e.changeBlockName(\"n\")", "error: DataBlock is read-only"},
    {ex + "return e.tryLoad(\"/nonexistent/file\")", "error: DataBlock is read-only"},
    // Reads work, and a copy of it is an ordinary tree.
    {ex + "return [e.getInt(\"a\", 4), e.formatAsString(), e.isEqual(DataBlock())]", "[4, \"\", true]"},
    {ex + "local c = DataBlock(e); c.setInt(\"a\", 1); local d = clone e; d.setInt(\"a\", 2); return [c.a, d.a]",
      "[1, 2]"},
  });
  // emptyBlock is a static member, so a write that slipped through would outlast the script that
  // made it. Neither count can be negative, so a zero sum means both are zero.
  EXPECT_EQ(DataBlock::emptyBlock.paramCount() + DataBlock::emptyBlock.blockCount(), 0);
}

TEST_F(BlkAccess, TheSettingsBlockIsReadOnlyDownToItsChildren)
{
  // The block stays a C++ local and is handed over by address, which lets the end of the test look
  // at the original directly.
  DataBlock settings;
  settings.addBlock("video")->setInt("width", 1280);
  bindnivlo::sqbind_push_read_only_datablock(v, &settings);
  HSQOBJECT inst;
  // The handle read from the stack holds no reference of its own, so the instance is bound to its
  // name before sq_poptop takes it off the stack.
  sq_getstackobj(v, -1, &inst);
  Sqbind::Table names(v);
  names.BindValue("settings", -1, Sqbind::Object(inst, v));
  sq_poptop(v);
  addBindings(names.GetObject());
  // The child is reached once by slot and once by getBlock, since read-only has to pass down by
  // both routes.
  runCases({
    {"settings.video.width", "1280"},
    {"settings.video.setInt(\"width\", 1)", "error: DataBlock is read-only"},
    {"settings.getBlock(0).width = 1; return 0", "error: Error in '_set' metamethod: DataBlock is read-only"},
    {"settings.reset()", "error: DataBlock is read-only"},
    {"settings.removeBlock(\"video\")", "error: DataBlock is read-only"},
  });
  EXPECT_EQ(settings.getBlockByName(settings.getNameId("video"))->getInt("width", 0), 1280);
}
