// quenvo::expected, quenvo::unexpected and quenvo::bad_expected_access: the standard library's own, or a
// small stand-in with the same contract where the library lacks them (clang 14 on libstdc++ 12).
#pragma once

#include <version>

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected)

namespace quenvo {
using std::bad_expected_access;
using std::expected;
using std::unexpected;
}  // namespace quenvo

#else

#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quenvo {

// Holds either a value or an error in one union, with a flag telling which member is alive.
// Constructors start that member by placement new, destroy() ends it, and assignment does the two
// in turn. An unexpected converts implicitly into an expected that holds its error, so a function
// can return either. value() tests the flag and throws the error inside a bad_expected_access; the
// operators * and -> and error() test nothing, so has_value() must be known first. The void
// specialization follows the same scheme with no value to store.
template <class E>
class bad_expected_access;

// What value() throws when it finds an error in place of the value.
template <>
class bad_expected_access<void> : public std::exception {
 public:
  const char* what() const noexcept override { return "bad access to expected without expected value"; }
};

// Deriving from the void specialization lets one handler catch the exception whatever E is, when
// it needs no error value.
template <class E>
class bad_expected_access : public bad_expected_access<void> {
 public:
  explicit bad_expected_access(E error) : error_(std::move(error)) {}
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }
  E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  template <class E2>
  friend constexpr bool operator==(const unexpected& x, const unexpected<E2>& y) {
    return x.error() == y.error();
  }

 private:
  E error_;
};

// Deduces E from the argument as passed by value: a std::string gives unexpected<std::string>,
// while a string literal gives unexpected<const char*>.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected;

namespace detail {
// Declared for overload checks alone and never called, so it needs no body. Deduction also accepts
// a class derived from expected, which is how Result counts as one.
template <class T, class E>
void baseExpected(const expected<T, E>&);
template <class E>
void baseUnexpected(const unexpected<E>&);

// An expected or unexpected (or a class derived from one), which compares as such and not as a value.
template <class X>
concept expectedLike = requires(const X& x) {
  baseExpected(x);
}
|| requires(const X& x) { baseUnexpected(x); };
}  // namespace detail

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  // T() value-initializes, so a default expected<int> holds 0 and not an indeterminate number.
  constexpr expected() requires std::is_default_constructible_v<T> : hasValue_(true) { ::new (&value_) T(); }
  // The constraints leave an expected to the copy and move constructors and an unexpected<E> to
  // the error constructor. The default U = T lets a braced list build the value, since U cannot be
  // deduced from one.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, unexpected<E> >) constexpr expected(U&& value)
      : hasValue_(true) {
    ::new (&value_) T(std::forward<U>(value));
  }
  // Deliberately not explicit, so that `return unexpected(...)` works. G may differ from E as long
  // as E can be built from it.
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
  // The source keeps its flag and a moved-from member, so its destructor still ends the right one.
  // A move constructor of T or E that throws terminates the program, because of noexcept.
  expected(expected&& other) noexcept : hasValue_(other.hasValue_) {
    if (hasValue_)
      ::new (&value_) T(std::move(other.value_));
    else
      ::new (&error_) E(std::move(other.error_));
  }
  // Taking `other` by value makes any copy before destroy() runs: a copy that throws leaves this
  // object untouched, and self-assignment reads from a separate object.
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
  constexpr T& value() & {
    // as_const makes the exception take a copy, so the error remains here after the throw.
    if (!hasValue_) throw bad_expected_access<E>(std::as_const(error_));
    return value_;
  }
  constexpr const T& value() const& {
    if (!hasValue_) throw bad_expected_access<E>(error_);
    return value_;
  }
  constexpr T&& value() && {
    // On an expiring object the error is moved into the exception instead of copied.
    if (!hasValue_) throw bad_expected_access<E>(std::move(error_));
    return std::move(value_);
  }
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

  // Differing states settle the answer first, so that only members alive on both sides are read. A
  // void T2 is excluded because its * yields nothing to compare.
  template <class T2, class E2>
  requires(!std::is_void_v<T2>) friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    return x.has_value() ? *x == *y : x.error() == y.error();
  }
  // Without the constraint, another expected or an unexpected would also match here as a plain
  // value and compete with the overloads meant for them. An expected holding an error equals no
  // value.
  template <class T2>
  requires(!detail::expectedLike<T2>) friend constexpr bool operator==(const expected& x, const T2& value) {
    return x.has_value() && *x == value;
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& u) {
    return !x.has_value() && x.error() == u.error();
  }

 private:
  // Leaves the flag as it was, so a caller that goes on using the object must construct a member
  // and set the flag again.
  void destroy() {
    if (hasValue_)
      value_.~T();
    else
      error_.~E();
  }
  bool hasValue_;
  // A union neither constructs nor destroys its members by itself, hence the placement new and the
  // explicit destructor calls.
  union {
    T value_;
    E error_;
  };
};

// On success no union member is alive, so copying, moving and destroying touch error_ only when
// the flag is false.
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
  constexpr void value() const& {
    if (!hasValue_) throw bad_expected_access<E>(error_);
  }
  constexpr void value() && {
    if (!hasValue_) throw bad_expected_access<E>(std::move(error_));
  }
  // Does nothing, even on an error; it lets generic code dereference any expected.
  constexpr void operator*() const noexcept {}
  constexpr E& error() & { return error_; }
  constexpr const E& error() const& { return error_; }
  constexpr E&& error() && { return std::move(error_); }

  template <class T2, class E2>
  requires std::is_void_v<T2>
  friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    // Two successes are equal as they are; the errors are read only when both sides failed.
    return x.has_value() || x.error() == y.error();
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& u) {
    return !x.has_value() && x.error() == u.error();
  }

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
