// The VM's growable array: every byte of it comes from the allocation context and goes back there with
// the size it was allocated with.
#pragma once
#include "sqmem.h"
#include <stdint.h>

template <typename T>
class sqvector
{
public:
  typedef uint32_t size_type;
  typedef T value_type;
  typedef T *iterator;
  typedef const T *const_iterator;

  explicit sqvector(SQAllocContextT *ctx) : _alloc_ctx(ctx) {}
  sqvector(const sqvector &v) : _alloc_ctx(v._alloc_ctx) { copy(v); }
  sqvector &operator=(const sqvector &) = delete;
  ~sqvector() { _releasedata(); }

  // Replaces the contents by copies of v's elements.
  void copy(const sqvector &v)
  {
    if (this == &v)
      return;
    resize(0);
    if (v._size > _allocated)
      _realloc(v._size);
    for (size_type i = 0; i < v._size; i++)
      new (&_vals[i]) T(v._vals[i]);
    _size = v._size;
  }

  void reserve(size_type newsize)
  {
    if (newsize > _allocated)
      _realloc(newsize);
  }

  // New elements are copies of fill; dropped elements are destroyed. The array never shrinks here.
  void resize(size_type newsize, const T &fill = T())
  {
    if (newsize > _allocated)
      _realloc(newsize);
    if (newsize > _size)
    {
      while (_size < newsize)
      {
        new (&_vals[_size]) T(fill);
        _size++;
      }
    }
    else
    {
      for (size_type i = newsize; i < _size; i++)
        _vals[i].~T();
      _size = newsize;
    }
  }

  T &top() const { return _vals[_size - 1]; }
  T &back() const { return _vals[_size - 1]; }
  size_type size() const { return _size; }
  size_type capacity() const { return _allocated; }
  bool empty() const { return _size == 0; }
  SQAllocContextT *allocContext() const { return _alloc_ctx; }

  T &push_back(const T &val = T())
  {
    if (_allocated <= _size)
    {
      if (&val >= _vals && &val < _vals + _size)
      {
        // The value lives in this array: copy it before the array moves.
        T keep(val);
        _realloc(_size * 2);
        return *(new (&_vals[_size++]) T(std::move(keep)));
      }
      _realloc(_size * 2);
    }
    return *(new (&_vals[_size++]) T(val));
  }
  T &push_back(T &&val)
  {
    if (_allocated <= _size)
    {
      if (&val >= _vals && &val < _vals + _size)
      {
        T keep(std::move(val));
        _realloc(_size * 2);
        return *(new (&_vals[_size++]) T(std::move(keep)));
      }
      _realloc(_size * 2);
    }
    return *(new (&_vals[_size++]) T(std::move(val)));
  }
  void pop_back()
  {
    _size--;
    _vals[_size].~T();
  }

  T &operator[](size_type pos) const { return _vals[pos]; }
  T *begin() const { return _vals; }
  T *end() const { return _vals + _size; }

  // Resizes the array to room for exactly `newsize` elements (4 for 0). The elements in use must fit; they
  // move with their bytes, which every VM element type allows (none points into itself).
  void _realloc(size_type newsize)
  {
    newsize = (newsize > 0) ? newsize : 4;
    _vals = (T *)sq_vm_realloc(_alloc_ctx, (void *)_vals, size_t(_allocated) * sizeof(T), size_t(newsize) * sizeof(T));
    _allocated = newsize;
  }

  // Destroys every element in use and frees the array.
  void _releasedata()
  {
    if (_allocated)
    {
      for (size_type i = 0; i < _size; i++)
        _vals[i].~T();
      sq_vm_free(_alloc_ctx, _vals, size_t(_allocated) * sizeof(T));
    }
    _vals = nullptr;
    _size = 0;
    _allocated = 0;
  }

  T *_vals = nullptr;
  SQAllocContextT *_alloc_ctx;
  size_type _size = 0;
  size_type _allocated = 0;
};
