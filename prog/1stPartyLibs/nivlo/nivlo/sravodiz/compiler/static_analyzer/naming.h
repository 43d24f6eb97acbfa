// What a name promises: a boolean-looking prefix, an element count, a constant-style upper-case name.
#pragma once
#include "../ast.h"
#include <string>
#include <string_view>
#include <vector>

namespace SQCompilation
{
// Some prefix (in list order) starts the name and is followed by the end, "_" or an upper-case letter.
bool hasAnyPrefix(const char *name, const std::vector<std::string> &prefixes);
// A name (of an identifier, a field, a slot key or a callee) marked as a length, count, size or number.
bool looksLikeElementCount(const Expr *e);
// The text of an identifier, field name or string literal holds no lower-case letter a to z.
bool isUpperCaseIdentifier(const Expr *e);
// A letter or "_" first, then letters, digits or "_" (ASCII only).
bool looksLikeIdentifier(std::string_view name);
} // namespace SQCompilation
