// Views over a decoded answer: value reads, iteration by key and by index, and the string cache.
#include "zv_apiAnswer.h"

using View = ZvApiAnswer::AnswerValue;

const ZvParserVal &View::viewed() const
{
  // A view of nothing reads as a missing value.
  static const ZvParserVal none;
  return value ? *value : none;
}

void View::point(const ZvParserVal *to)
{
  value = to;
  child.reset();
  memberPos = 0;
  elementIndex = 0xFFFFFFFFu;
  cache.clear();
}

int32_t View::getType() const
{
  const ZvParserVal &v = viewed();
  if (v.isString())
    return ZOVIX2_VALUE_STRING;
  // The value model counts a boolean as an integer too: it is told apart first.
  if (v.isBool())
    return ZOVIX2_VALUE_BOOL;
  if (v.isInt())
    return ZOVIX2_VALUE_INT;
  if (v.isFloat())
    return ZOVIX2_VALUE_FLOAT;
  if (v.isObject())
    return ZOVIX2_VALUE_OBJECT;
  if (v.isArray())
    return ZOVIX2_VALUE_ARRAY;
  return ZOVIX2_VALUE_NULL;
}

const char *View::getString()
{
  cache = viewed().s();
  return cache.c_str();
}

int64_t View::getInt() const { return viewed().i(); }
float View::getFloat() const { return viewed().f(); }
bool View::getBool() const { return viewed().b(); }

bool View::beginIteration()
{
  if (child)
    return false;
  child = std::make_unique<AnswerValue>();
  memberPos = 0;
  elementIndex = 0;
  return true;
}

IZovix2AnswerValue *View::iterateKey(const char **key)
{
  const ZvParserVal &v = viewed();
  if (key)
    *key = nullptr;
  if (!v.isObject() || v.o().empty())
    return nullptr;
  if (beginIteration())
    elementIndex = 0xFFFFFFFFu;
  else if (elementIndex != 0xFFFFFFFFu)
    return nullptr; // the child belongs to an iteration by index
  if (memberPos >= v.o().size())
    return nullptr;
  const auto &member = *(v.o().begin() + ptrdiff_t(memberPos++));
  child->point(&member.second);
  if (key)
    *key = member.first.c_str();
  return child.get();
}

IZovix2AnswerValue *View::iterateIdx(uint32_t *index)
{
  const ZvParserVal &v = viewed();
  if (index)
    *index = 0xFFFFFFFFu;
  if (!v.isArray() || v.a().empty())
    return nullptr;
  beginIteration();
  if (elementIndex == 0xFFFFFFFFu || elementIndex >= v.a().size())
  {
    // Past the end, or the child belongs to an iteration by key.
    elementIndex = 0xFFFFFFFFu;
    memberPos = SIZE_MAX;
    return nullptr;
  }
  const uint32_t i = elementIndex++;
  child->point(&v.a()[i]);
  if (index)
    *index = i;
  return child.get();
}

// A body that does not decode leaves no older tree behind.
bool ZvApiAnswer::decode(const zv::bytes &body)
{
  decoded.root.clear();
  const bool ok = decoded.decode(body);
  rootView.point(&decoded.root);
  return ok;
}

bool ZvApiAnswer::decode(const zv::string &body)
{
  decoded.root.clear();
  const bool ok = decoded.decode(body);
  rootView.point(&decoded.root);
  return ok;
}

IZovix2AnswerValue *ZvApiAnswer::iterateKey(const char **key)
{
  if (decoded.root.isObject())
    return rootView.iterateKey(key);
  if (key)
    *key = nullptr;
  return nullptr;
}

void ZvApiAnswer::clear()
{
  decoded.root.clear();
  rootView.point(&decoded.root);
}
