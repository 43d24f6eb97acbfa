// The serializer of one call: the writer's string and class indices, the reader's strings and classes read
// so far, the available classes and the nesting depth. A new one is made for each call.
#pragma once
#include <sqclass.h>
#include <sqstdlib/sqstdserialize.h>
#include <sqstring.h>
#include <string>
#include <unordered_map>
#include <vector>

class SQStreamSerializer
{
public:
  static constexpr uint32_t MAX_DEPTH = 200;
  static constexpr uint32_t MAX_CLASSES = 3838;
  static constexpr uint32_t MAX_STRING_LENGTH = 0x5000000;
  static constexpr uint32_t MAX_CONTAINER_COUNT = 0x4FFFFFF;

  struct ClassDesc
  {
    int32_t index = -1;
    std::string name;
  };

  SQStreamSerializer(HSRAVODIZVM vm, SQStream *s, const SQObjectPtr &classes) :
    vm(vm), stream(s), availableClasses(classes)
  {}

  bool serializeObject(const SQObjectPtr &value);
  // Pushes the value read.
  bool deserializeObject();

  bool writeByte(uint8_t b) { return writeBytes(&b, 1); }
  bool writeBytes(const void *p, SQInteger n);
  bool readBytes(void *p, SQInteger n);
  bool readByte(uint8_t &b) { return readBytes(&b, 1); }
  bool fail(const char *message)
  {
    errorMessage = message;
    return false;
  }

  HSRAVODIZVM vm;
  SQStream *stream;
  const char *errorMessage = nullptr;

private:
  bool writeInteger(SQInteger i);
  bool writeFloat(SQFloat f);
  bool writeString(SQString *s);
  bool writeCount(uint8_t tagBase, SQInteger count);
  bool writeArray(SQArray *a);
  bool writeTable(SQTable *t);
  bool writeInstance(const SQObjectPtr &inst);
  // Builds classDescs and the method names from the available classes when they are needed.
  bool setupClasses();

  // An unsigned field of 1, 2 or 4 bytes.
  bool readUnsigned(int width, uint32_t &out);
  // The count of an array or table tag: none for base, 1 byte for base + 1, 4 bytes (at most the limit) for
  // base + 2; any other tag is invalid.
  bool readCount(uint8_t tag, uint8_t base, const char *tooLarge, const char *invalid, uint32_t &count);
  bool readInteger(uint8_t tag);
  bool readFloat(uint8_t tag);
  bool readString(uint8_t tag);
  bool readArray(uint8_t tag);
  bool readTable(uint8_t tag);
  bool readInstance(uint8_t tag);
  bool readClassDefinition(SQObjectPtr &cls);
  // A count of n bytes at least still to come: false with "Unexpected end of data" when the stream can tell
  // that fewer are left, so nothing is made for bytes that are not there.
  bool bytesLeft(uint64_t n);
  template <typename T>
  bool readValue(T &out)
  {
    return readBytes(&out, sizeof(T));
  }
  template <typename T>
  bool writeValue(T x)
  {
    return writeBytes(&x, sizeof(T));
  }
  bool enter(const char *message)
  {
    if (depth >= MAX_DEPTH)
      return fail(message);
    depth++;
    return true;
  }

  std::unordered_map<const SQString *, uint32_t> stringIndices;
  std::vector<SQObjectPtr> readStrings;
  std::unordered_map<const SQClass *, ClassDesc> classDescs;
  std::vector<SQObjectPtr> readClasses;
  SQObjectPtr availableClasses;
  SQObjectPtr getStateName, setStateName;
  uint32_t stringCount = 0, classCount = 0;
  uint32_t depth = 0;
};

// The number of parameters a closure or native closure declares, `this` counted.
SQInteger sqstd_serializer_declared_params(const SQObjectPtr &func);
bool sqstd_serializer_is_function(const SQObjectPtr &o);
