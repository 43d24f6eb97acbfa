// The parser's nesting counter as a scope: each step tests the limit and counts one more level; leaving
// the scope (also by an error) takes back every step it made.
#pragma once
#include "parser.h"

namespace SQCompilation
{
class NestingGuard
{
public:
  explicit NestingGuard(SQParser *parser) : _parser(parser) { step(); }
  // `steps` steps at once: the one test fails where one of the steps would, and the depth is then left as
  // the steps' scope would leave it.
  NestingGuard(SQParser *parser, uint32_t steps) : _parser(parser)
  {
    if (_parser->_depth + steps - 1 > SQParser::MAX_DEPTH)
      _parser->throwError("AST too big. Consider simplifying it");
    _parser->_depth += steps;
    _steps = steps;
  }
  ~NestingGuard() { _parser->_depth -= _steps; }
  // Holds `steps` steps its maker has already counted in the depth and tested.
  enum Taken
  {
    TAKEN
  };
  NestingGuard(SQParser *parser, uint32_t steps, Taken) : _parser(parser), _steps(steps) {}
  NestingGuard(const NestingGuard &) = delete;
  NestingGuard &operator=(const NestingGuard &) = delete;

  void step()
  {
    if (_parser->_depth > SQParser::MAX_DEPTH)
      _parser->throwError("AST too big. Consider simplifying it");
    ++_parser->_depth;
    ++_steps;
  }

private:
  SQParser *_parser;
  uint32_t _steps = 0;
};
} // namespace SQCompilation
