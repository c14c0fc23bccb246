#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error_code.h"

namespace korvelin {

// The one error value of the native side: a snake_case code the front end
// branches on, a fixed sentence for the user and an optional diagnostic text.
struct NativeError {
  std::string code;
  std::string message;
  std::optional<std::string> technical;

  bool operator==(const NativeError&) const = default;
};

template <typename T>
using Result = std::expected<T, NativeError>;

// Shorthand for an operation that only succeeds or fails.
using Status = Result<void>;

// A code given as text: one read from an answer of the API, or a test's
// expectation. Code of the native side names an `ErrorCode` instead.
NativeError new_native_error(std::string_view code, std::string_view message);
NativeError new_native_error(std::string_view code, std::string_view message, std::string technical);

// The makers producers use: the code is a catalogue entry.
inline NativeError new_native_error(ErrorCode code, std::string_view message) {
  return new_native_error(error_code_text(code), message);
}
inline NativeError new_native_error(ErrorCode code, std::string_view message, std::string technical) {
  return new_native_error(error_code_text(code), message, std::move(technical));
}
inline std::unexpected<NativeError> fail(ErrorCode code, std::string_view message) {
  return std::unexpected(new_native_error(code, message));
}

inline std::unexpected<NativeError> fail(std::string_view code, std::string_view message) {
  return std::unexpected(new_native_error(code, message));
}

// Whether `error` carries `code`.
inline bool has_code(const NativeError& error, ErrorCode code) { return error.code == error_code_text(code); }

inline std::unexpected<NativeError> fail(NativeError error) { return std::unexpected(std::move(error)); }

// An operation whose failure is only a text for the log or for a person, with
// no code anyone branches on: the compiled-in configuration, the shell and
// its hooks, the updater, start-up.
template <typename T>
using TextResult = std::expected<T, std::string>;

inline std::unexpected<std::string> fail_text(std::string text) { return std::unexpected(std::move(text)); }

namespace detail {
template <typename T, typename E>
T try_value(std::expected<T, E>&& result) {
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}
}  // namespace detail

// Passes an error on in one line. `KORVELIN_TRY(expr)` evaluates `expr` (a
// std::expected) once; when it holds an error, the enclosing function returns
// that error (its own error type must be constructible from it); otherwise
// the macro is the value, moved out (nothing for an expected<void>):
//   const Folder folder = KORVELIN_TRY(open_folder(path));
//   KORVELIN_TRY(write_file(folder, bytes));
// Only for errors passed on as they are: a site that maps, labels or logs the
// error keeps its own branch. (A GNU statement expression, which g++ and
// Clang both take; `__extension__` keeps -Wpedantic quiet about it.)
#define KORVELIN_TRY(...)                                                                        \
  __extension__({                                                                                \
    auto korvelin_try_result_ = (__VA_ARGS__);                                                   \
    if (!korvelin_try_result_) return std::unexpected(std::move(korvelin_try_result_).error()); \
    ::korvelin::detail::try_value(std::move(korvelin_try_result_));                              \
  })

// The derived debug form: NativeError { code: "...", message: "...", technical: Some("...") }.
std::string debug_text(const NativeError& error);

}  // namespace korvelin
