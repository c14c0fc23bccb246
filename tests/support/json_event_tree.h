#pragma once

// Builds a value back from the events of read_json_events, so that the event
// reader can be held to parse_json_strict: the same texts accepted, the same
// refusals, the same values. Each scalar's raw text must read on its own to
// the value it was handed with, and each container's positions must enclose
// text that reads to the container built.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace korvelin::testing {

class JsonEventTree final : public JsonEvents {
 public:
  static std::expected<Json, JsonParseError> read(std::string_view text) {
    JsonEventTree tree;
    JsonParseError error{};
    if (!read_json_events(text, tree, error)) return std::unexpected(error);
    if (!tree.consistent_ || tree.open_.size() != 1) return std::unexpected(JsonParseError::empty);
    return std::move(tree.open_.front().value);
  }

  bool begin_object(const char* at) override { return open(Json::object(), at); }
  bool begin_array(const char* at) override { return open(Json::array(), at); }
  bool key(std::string_view key) override {
    open_.back().key = key;
    return true;
  }
  bool end_object(const char* after) override { return close(after); }
  bool end_array(const char* after) override { return close(after); }
  bool text(std::string_view value, std::string_view raw) override { return place(Json(std::string(value)), raw); }
  bool scalar(const Json& value, std::string_view raw) override { return place(value, raw); }

 private:
  struct Open {
    Json value;
    std::string key;
    const char* at = nullptr;
  };

  JsonEventTree() { open_.push_back({Json(), "", nullptr}); }

  bool open(Json value, const char* at) {
    open_.push_back({std::move(value), "", at});
    return true;
  }

  bool close(const char* after) {
    Open done = std::move(open_.back());
    open_.pop_back();
    check_raw(done.value, std::string_view(done.at, static_cast<size_t>(after - done.at)));
    add(std::move(done.value));
    return true;
  }

  bool place(const Json& value, std::string_view raw) {
    check_raw(value, raw);
    add(value);
    return true;
  }

  void check_raw(const Json& value, std::string_view raw) {
    auto alone = parse_json_strict(raw);
    if (!alone || *alone != value) consistent_ = false;
  }

  void add(Json value) {
    Open& into = open_.back();
    if (into.value.is_object()) {
      into.value[into.key] = std::move(value);
    } else if (into.value.is_array()) {
      into.value.push_back(std::move(value));
    } else {
      into.value = std::move(value);
    }
  }

  std::vector<Open> open_;
  bool consistent_ = true;
};

}  // namespace korvelin::testing
