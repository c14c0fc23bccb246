#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

NativeError new_native_error(std::string_view code, std::string_view message);
NativeError new_native_error(std::string_view code, std::string_view message, std::string technical);

inline std::unexpected<NativeError> fail(std::string_view code, std::string_view message) {
  return std::unexpected(new_native_error(code, message));
}

inline std::unexpected<NativeError> fail(NativeError error) { return std::unexpected(std::move(error)); }

// The derived debug form: NativeError { code: "...", message: "...", technical: Some("...") }.
std::string debug_text(const NativeError& error);

}  // namespace korvelin
