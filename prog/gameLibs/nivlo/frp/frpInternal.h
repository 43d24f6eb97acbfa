// Helpers shared by the graph's source files.
#pragma once
#include <memory/tmv_framemem.h>
#include <nivlo/frp/tmv_frp.h>

namespace sqfrp
{
// A work list of one operation, on the calling thread's frame allocator.
struct NodeList : tmv::Vector<NodeId>
{
  NodeList() : tmv::Vector<NodeId>(framemem_ptr()) {}
};

// The identifier of slot i as it is now.
inline NodeId slot_id(uint32_t index, const NodeSlot &s) { return NodeId{index, s.generation}; }

// Formats into a String on the frame allocator.
template <typename... A>
inline String frame_string(const char *fmt, const A &...a)
{
  String s(framemem_ptr());
  s.printf(0, fmt, a...);
  return s;
}
} // namespace sqfrp
