// The decoded answer an action keeps: the JSON tree of its last answer behind the caller's read-only views.
// The tree is read-only outside decode and clear: a member looked up that the server did not send is found
// missing and never added, so the views show the answer as received.
#pragma once
#include <zovix2/zv_json.h>
#include <zovix2Session/izovix2_answer.h>
#include <memory>

class ZvApiAnswer final : public IZovix2Answer
{
public:
  // A view of one value of the tree. Its child view is made on the first iteration and re-pointed at every
  // element, so a caller holds one child per view at a time.
  class AnswerValue final : public IZovix2AnswerValue
  {
  public:
    explicit AnswerValue(const ZvParserVal *value = nullptr) : value(value) {}
    // Views another value: the iteration starts over and the child views are discarded.
    void point(const ZvParserVal *to);

    int32_t getType() const override;
    const char *getString() override;
    int64_t getInt() const override;
    float getFloat() const override;
    bool getBool() const override;
    IZovix2AnswerValue *iterateKey(const char **key) override;
    IZovix2AnswerValue *iterateIdx(uint32_t *index) override;

  private:
    const ZvParserVal &viewed() const;
    // Makes the child on first use; false when the iteration has already begun.
    bool beginIteration();

    const ZvParserVal *value = nullptr;
    std::unique_ptr<AnswerValue> child;
    size_t memberPos = 0;
    uint32_t elementIndex = 0xFFFFFFFFu;
    zv::string cache;
  };

  ZvApiAnswer() : rootView(&decoded.root) {}
  ZvApiAnswer(const ZvApiAnswer &) = delete;
  ZvApiAnswer &operator=(const ZvApiAnswer &) = delete;

  // Decodes the body into the tree and re-points the root view at it.
  bool decode(const zv::bytes &body);
  bool decode(const zv::string &body);
  bool empty() const override { return decoded.root.isNull(); }
  IZovix2AnswerValue *iterateKey(const char **key) override;
  void clear();

  const ZvParserVal &root() const { return decoded.root; }
  const ZvJson &json() const { return decoded; }

private:
  ZvJson decoded;
  AnswerValue rootView;
};
