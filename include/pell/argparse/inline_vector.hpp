// A vector with fixed inline capacity: parse results and the matcher's command chain are
// made for every parse, so their per-command lists must not cost a heap allocation each.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "pell/argparse/grammar.hpp"
#include "pell/text/language.hpp"

namespace pell::argparse {

/// An ordered list of at most N elements stored inside the object. Adding past N stops
/// the program (grammar_defect); indexes and front/back are not checked.
template <class T, std::size_t N>
class InlineVector {
 public:
  /// An empty list. User-provided so that value-initialising an owner does not zero the
  /// whole storage.
  InlineVector() {}
  /// A list of `items`, in order.
  InlineVector(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }
  /// A copy of every element of `other`.
  InlineVector(const InlineVector& other) { copy_from(other); }
  /// Moves the elements of `other` over one by one; `other` is left empty. Declared
  /// noexcept: a move of T that throws ends the program.
  InlineVector(InlineVector&& other) noexcept { move_from(other); }
  /// Replaces the elements with copies of `other`'s.
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  /// Replaces the elements with `other`'s, moved one by one; `other` is left empty.
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      clear();
      move_from(other);
    }
    return *this;
  }
  /// Destroys the elements.
  ~InlineVector() { clear(); }

  /// N, the most elements the list holds.
  static constexpr std::size_t capacity() { return N; }
  /// How many elements it holds.
  std::size_t size() const { return size_; }
  /// True when it holds none.
  bool empty() const { return size_ == 0; }

  /// The first element, or end() when empty.
  T* begin() { return data(); }
  /// Past the last element.
  T* end() { return data() + size_; }
  /// The first element, or end() when empty.
  const T* begin() const { return data(); }
  /// Past the last element.
  const T* end() const { return data() + size_; }
  /// Element `i`; i < size().
  T& operator[](std::size_t i) { return data()[i]; }
  /// Element `i`; i < size().
  const T& operator[](std::size_t i) const { return data()[i]; }
  /// The first element; not when empty.
  T& front() { return data()[0]; }
  /// The first element; not when empty.
  const T& front() const { return data()[0]; }
  /// The last element; not when empty.
  T& back() { return data()[size_ - 1]; }
  /// The last element; not when empty.
  const T& back() const { return data()[size_ - 1]; }

  /// Builds an element from `args` at the end and returns it; a full list stops the
  /// program (grammar_defect).
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == N) grammar_defect("an inline list is full");
    T* slot = ::new (static_cast<void*>(data() + size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  /// Appends a copy of `item`; a full list stops the program.
  void push_back(const T& item) { emplace_back(item); }
  /// Appends `item`, moved; a full list stops the program.
  void push_back(T&& item) { emplace_back(std::move(item)); }

  /// Destroys every element; the list is then empty.
  void clear() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (std::size_t i = 0; i < size_; ++i) data()[i].~T();
    }
    size_ = 0;
  }

 private:
  T* data() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* data() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

  void copy_from(const InlineVector& other) {
    for (const T& item : other) emplace_back(item);
  }
  void move_from(InlineVector& other) {
    for (T& item : other) emplace_back(std::move(item));
    other.clear();
  }

  alignas(T) unsigned char storage_[N * sizeof(T)];
  std::size_t size_ = 0;
};

}  // namespace pell::argparse
