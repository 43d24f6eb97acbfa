// The decoded answer an action keeps: the JSON tree of its last answer behind the caller's read-only view.
#pragma once
#include <zovix2/zv_json.h>
#include <zovix2Session/izovix2_answer.h>

class ZvApiAnswer final : public IZovix2Answer, public ZvJson
{
public:
  bool empty() const override { return root.isNull(); }
  // No member views are handed out: every call answers null.
  IZovix2AnswerValue *iterateKey(const char **key) override
  {
    if (key)
      *key = nullptr;
    return nullptr;
  }
  void clear() { root.clear(); }
};
