#pragma once

// One command call as its body sees it: the arguments read by key from the
// payload, the managed state looked up by type, and the answer. Argument and
// state failures reject the call with the shell's plain-text rejection before
// any body runs; the readers then answer nothing and the body returns.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/envelope.h"
#include "core/error.h"
#include "core/json.h"
#include "shell/shell.h"

namespace korvelin {

// The shell's rejection texts for arguments and state.
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_managed_text(std::string_view command, std::string_view field);

class CommandCall {
 public:
  explicit CommandCall(shell::Invocation& invocation, std::stop_token stop = {})
      : inv_(invocation), stop_(std::move(stop)) {}

  const std::string& command() const { return inv_.command; }
  const shell::AppHandle& app() const { return inv_.app; }
  const std::string& window_label() const { return inv_.window_label; }
  shell::InvokeResolver& resolver() { return inv_.resolver; }
  // Requested when the task running an asynchronous command is dropped.
  const std::stop_token& stop() const { return stop_; }

  // Required arguments: a missing key or a wrong type rejects the call.
  std::optional<std::string> text(std::string_view key);
  std::optional<bool> boolean(std::string_view key);
  std::optional<uint64_t> u64(std::string_view key);
  // The raw JSON of a required argument (of any type), for decoders of
  // structured arguments.
  const Json* value(std::string_view key);
  // An unsigned integer that may be absent or null. Answers nothing after a
  // rejection; the inner optional is the value itself.
  std::optional<std::optional<uint64_t>> optional_u64(std::string_view key);
  // A text that may be absent or null, likewise.
  std::optional<std::optional<std::string>> optional_text(std::string_view key);

  // Rejects the call because `key` could not be decoded.
  void reject_argument(std::string_view key, std::string_view reason);

  // The managed state of type T (argument "state"), or a rejection.
  template <typename T>
  std::shared_ptr<T> state() {
    auto state = inv_.app.state<T>();
    if (!state) inv_.resolver.reject_text(state_not_managed_text(inv_.command, "state"));
    return state;
  }

  // Answers: a JSON text, JSON null, or the error envelope.
  void resolve_json(std::string json) { inv_.resolver.resolve_json(std::move(json)); }
  void resolve_null() { inv_.resolver.resolve_json("null"); }
  void reject(NativeError error) { inv_.resolver.reject_json(to_compact_json(native_error_to_json(std::move(error)))); }

  // Answers a body's result: its JSON text, or the envelope of its error.
  void answer(Result<std::string> result) {
    if (result) {
      resolve_json(std::move(*result));
    } else {
      reject(std::move(result.error()));
    }
  }
  // Answers null on success.
  void answer(Status status) {
    if (status) {
      resolve_null();
    } else {
      reject(std::move(status.error()));
    }
  }

 private:
  const Json* member(std::string_view key);
  bool absent_or_null(std::string_view key) const;

  shell::Invocation& inv_;
  std::stop_token stop_;
};

}  // namespace korvelin
