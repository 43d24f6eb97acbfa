// A list of nodes linked through their own prev and next pointers, for the value pool's slabs and regions:
// a node is put at the head or taken out from anywhere in constant time.
#pragma once

namespace zv_pool
{
template <typename Node>
struct NodeList
{
  Node *head = nullptr;

  void push(Node *n)
  {
    n->prev = nullptr;
    n->next = head;
    if (head)
      head->prev = n;
    head = n;
  }
  void remove(Node *n)
  {
    if (n->prev)
      n->prev->next = n->next;
    else
      head = n->next;
    if (n->next)
      n->next->prev = n->prev;
  }
};
} // namespace zv_pool
