// bencode decoder: byte strings, integers, lists and dictionaries into a tree on the C heap.
#pragma once

extern "C"
{
  enum be_type
  {
    BE_STR = 0,
    BE_INT = 1,
    BE_LIST = 2,
    BE_DICT = 3,
  };

  struct be_node;

  // Dictionary entry; the entry array ends with one whose val is null.
  struct be_dict
  {
    char *key;
    be_node *val;
  };

  struct be_node
  {
    int type; // be_type
    union
    {
      char *s;     // the bytes, zero-terminated, or null when the length prefix was bad
      long long i; // integer value
      be_node **l; // elements, terminated by a null pointer
      be_dict *d;  // entries in input order
    } val;
  };

  // Decodes one value from the first len bytes; bytes after it are ignored. Null when len is not positive
  // or the top value is malformed; malformed content inside a list or dictionary cuts it short there.
  be_node *be_decoden(const char *data, long long len);
  be_node *be_decode(const char *data);
  // Length of a string node's bytes (which may hold zero bytes); 0 when its text is null.
  long long be_str_len(const be_node *node);
  void be_free(be_node *node);
}
