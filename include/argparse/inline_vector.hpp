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

#include "text/language.hpp"

namespace pell::argparse {

/// Stops the program: a grammar broke a rule of the engine (a programming error, never
/// a parse outcome).
[[noreturn]] void grammar_defect(const char* what);

/// An ordered list of at most N elements stored inside the object.
template <class T, std::size_t N>
class InlineVector {
 public:
  // User-provided so that value-initialising an owner does not zero the whole storage.
  InlineVector() {}
  InlineVector(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }
  InlineVector(const InlineVector& other) { copy_from(other); }
  InlineVector(InlineVector&& other) noexcept { move_from(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      clear();
      move_from(other);
    }
    return *this;
  }
  ~InlineVector() { clear(); }

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == N) grammar_defect("an inline list is full");
    T* slot = ::new (static_cast<void*>(data() + size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }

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
