// One typed printf argument: a type code and an 8-byte value. The log, fatal errors, assertions and
// String format through arrays of these.
#pragma once
#include <stdint.h>
#include <string_view>
#include <type_traits>

struct Point2;
struct Point3;
struct Point4;
struct DPoint3;
struct IPoint2;
struct IPoint3;
struct IPoint4;
struct TMatrix;
struct E3DCOLOR;
struct Color3;
struct Color4;
struct BBox2;
struct BBox3;
struct IBBox2;
struct IBBox3;

// An object that prints itself (type code 21). Its first two virtual slots are fixed.
class ITamroPrintable
{
public:
  // Writes at most `room` bytes including the NUL; lowers `room` by the number of characters written.
  virtual void print(char *out, int &room) const = 0;
  virtual int length() const = 0;

protected:
  ~ITamroPrintable() = default;
};

struct TamroSafeArg
{
  enum : uint32_t
  {
    TYPE_STR = 1,
    TYPE_WSTR = 2,
    TYPE_INT = 3,
    TYPE_DOUBLE = 4,
    TYPE_E3DCOLOR = 5,
    TYPE_PTR = 6,
    TYPE_COLOR4 = 7,
    TYPE_COLOR3 = 8,
    TYPE_POINT2 = 9,
    TYPE_POINT3 = 10,
    TYPE_POINT4 = 11,
    TYPE_DPOINT3 = 12,
    TYPE_IPOINT2 = 13,
    TYPE_IPOINT3 = 14,
    TYPE_IPOINT4 = 15,
    TYPE_TMATRIX = 16,
    TYPE_BBOX2 = 17,
    TYPE_BBOX3 = 18,
    TYPE_IBBOX2 = 19,
    TYPE_IBBOX3 = 20,
    TYPE_PRINTABLE = 21,
  };

  uint32_t varType = 0;
  union
  {
    int64_t i;
    double d;
    const void *p;
    const char *s;
    const wchar_t *ws;
  } value = {0};

  TamroSafeArg() = default;
  TamroSafeArg(const char *s) { setPtr(TYPE_STR, s); }
  TamroSafeArg(char *s) { setPtr(TYPE_STR, s); }
  TamroSafeArg(const wchar_t *s) { setPtr(TYPE_WSTR, s); }
  TamroSafeArg(wchar_t *s) { setPtr(TYPE_WSTR, s); }
  TamroSafeArg(const std::string_view &v) { set(v); }
  TamroSafeArg(bool v) { setInt(v ? 1 : 0); }
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TamroSafeArg(T v)
  {
    setInt(static_cast<int64_t>(v));
  }
  template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TamroSafeArg(T v)
  {
    setInt(static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(v)));
  }
  TamroSafeArg(float v) { setDouble(v); }
  TamroSafeArg(double v) { setDouble(v); }
  TamroSafeArg(const Color4 &v) { setPtr(TYPE_COLOR4, &v); }
  TamroSafeArg(const Color3 &v) { setPtr(TYPE_COLOR3, &v); }
  TamroSafeArg(const Point2 &v) { setPtr(TYPE_POINT2, &v); }
  TamroSafeArg(const Point3 &v) { setPtr(TYPE_POINT3, &v); }
  TamroSafeArg(const Point4 &v) { setPtr(TYPE_POINT4, &v); }
  TamroSafeArg(const DPoint3 &v) { setPtr(TYPE_DPOINT3, &v); }
  TamroSafeArg(const IPoint2 &v) { setPtr(TYPE_IPOINT2, &v); }
  TamroSafeArg(const IPoint3 &v) { setPtr(TYPE_IPOINT3, &v); }
  TamroSafeArg(const IPoint4 &v) { setPtr(TYPE_IPOINT4, &v); }
  TamroSafeArg(const TMatrix &v) { setPtr(TYPE_TMATRIX, &v); }
  TamroSafeArg(const BBox2 &v) { setPtr(TYPE_BBOX2, &v); }
  TamroSafeArg(const BBox3 &v) { setPtr(TYPE_BBOX3, &v); }
  TamroSafeArg(const IBBox2 &v) { setPtr(TYPE_IBBOX2, &v); }
  TamroSafeArg(const IBBox3 &v) { setPtr(TYPE_IBBOX3, &v); }
  TamroSafeArg(const ITamroPrintable &v) { setPtr(TYPE_PRINTABLE, &v); }
  TamroSafeArg(const E3DCOLOR &c) { set(c); }
  // Any other pointer prints as "%p".
  template <typename T>
  TamroSafeArg(T *p)
  {
    setPtr(TYPE_PTR, p);
  }
  TamroSafeArg(std::nullptr_t) { setPtr(TYPE_PTR, nullptr); }

  // A view stores only its data pointer: the text must end with a NUL where the view ends.
  void set(const std::string_view &v) { setPtr(TYPE_STR, v.data()); }
  void set(const E3DCOLOR &c); // defined with E3DCOLOR (math value types)

  void setInt(int64_t v)
  {
    varType = TYPE_INT;
    value.i = v;
  }
  void setDouble(double v)
  {
    varType = TYPE_DOUBLE;
    value.d = v;
  }
  void setPtr(uint32_t type, const void *p)
  {
    varType = type;
    value.p = p;
  }

  static int count_len(const char *fmt, const TamroSafeArg *args, int n);
  static int print_fmt(char *buf, int size, const char *fmt, const TamroSafeArg *args, int n);
  static int fprint_fmt(void *file, const char *fmt, const TamroSafeArg *args, int n);
  // n < 0: `args` points to a C va_list: pass the list itself (`ap`, which decays to a pointer to it), never
  // `&ap` of a va_list parameter. The caller's list is copied and left unconsumed.
  static int mixed_print_fmt(char *buf, int size, const char *fmt, const void *args, int n);
  static int mixed_fprint_fmt(void *file, const char *fmt, const void *args, int n);
};

// Packs a parameter pack into a TamroSafeArg array for a call of the typed form.
#define TMV_SAFE_ARGS(name, pack) const TamroSafeArg name[sizeof...(pack) + 1] = {TamroSafeArg(pack)..., TamroSafeArg()}
