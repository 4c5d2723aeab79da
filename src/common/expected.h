// quenvo::expected and quenvo::unexpected: the standard library's own, or a small stand-in where the
// library lacks them (clang 14 on libstdc++ 12, which builds the fuzz targets).
#pragma once

#include <version>

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected)

namespace quenvo {
using std::expected;
using std::unexpected;
}  // namespace quenvo

#else

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quenvo {

template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() requires std::is_default_constructible_v<T> : hasValue_(true) { ::new (&value_) T(); }
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, unexpected<E> >) constexpr expected(U&& value)
      : hasValue_(true) {
    ::new (&value_) T(std::forward<U>(value));
  }
  template <class G>
  constexpr expected(unexpected<G> u) : hasValue_(false) {
    ::new (&error_) E(std::move(u).error());
  }
  expected(const expected& other) : hasValue_(other.hasValue_) {
    if (hasValue_)
      ::new (&value_) T(other.value_);
    else
      ::new (&error_) E(other.error_);
  }
  expected(expected&& other) noexcept : hasValue_(other.hasValue_) {
    if (hasValue_)
      ::new (&value_) T(std::move(other.value_));
    else
      ::new (&error_) E(std::move(other.error_));
  }
  expected& operator=(expected other) noexcept {
    destroy();
    hasValue_ = other.hasValue_;
    if (hasValue_)
      ::new (&value_) T(std::move(other.value_));
    else
      ::new (&error_) E(std::move(other.error_));
    return *this;
  }
  ~expected() { destroy(); }

  constexpr bool has_value() const noexcept { return hasValue_; }
  constexpr explicit operator bool() const noexcept { return hasValue_; }
  constexpr T& value() & { return value_; }
  constexpr const T& value() const& { return value_; }
  constexpr T&& value() && { return std::move(value_); }
  constexpr T& operator*() & { return value_; }
  constexpr const T& operator*() const& { return value_; }
  constexpr T&& operator*() && { return std::move(value_); }
  constexpr T* operator->() { return std::addressof(value_); }
  constexpr const T* operator->() const { return std::addressof(value_); }
  constexpr E& error() & { return error_; }
  constexpr const E& error() const& { return error_; }
  constexpr E&& error() && { return std::move(error_); }
  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return hasValue_ ? value_ : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void destroy() {
    if (hasValue_)
      value_.~T();
    else
      error_.~E();
  }
  bool hasValue_;
  union {
    T value_;
    E error_;
  };
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() noexcept : hasValue_(true) {}
  template <class G>
  constexpr expected(unexpected<G> u) : hasValue_(false) {
    ::new (&error_) E(std::move(u).error());
  }
  expected(const expected& other) : hasValue_(other.hasValue_) {
    if (!hasValue_) ::new (&error_) E(other.error_);
  }
  expected(expected&& other) noexcept : hasValue_(other.hasValue_) {
    if (!hasValue_) ::new (&error_) E(std::move(other.error_));
  }
  expected& operator=(expected other) noexcept {
    destroy();
    hasValue_ = other.hasValue_;
    if (!hasValue_) ::new (&error_) E(std::move(other.error_));
    return *this;
  }
  ~expected() { destroy(); }

  constexpr bool has_value() const noexcept { return hasValue_; }
  constexpr explicit operator bool() const noexcept { return hasValue_; }
  constexpr void value() const {}
  constexpr void operator*() const noexcept {}
  constexpr E& error() & { return error_; }
  constexpr const E& error() const& { return error_; }
  constexpr E&& error() && { return std::move(error_); }

 private:
  void destroy() {
    if (!hasValue_) error_.~E();
  }
  bool hasValue_;
  union {
    E error_;
  };
};

}  // namespace quenvo

#endif
