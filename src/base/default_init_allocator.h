#pragma once
// An allocator whose containers leave new elements default-initialised: resize(n) of a vector of plain values
// reserves their room without writing it, for a producer that then writes each element once, in place.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;

  // No value given: default-initialisation, which leaves a plain value unwritten.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
