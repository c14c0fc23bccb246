#include "core/error.h"

namespace korvelin {

NativeError new_native_error(std::string_view code, std::string_view message) {
  return NativeError{std::string(code), std::string(message), std::nullopt};
}

NativeError new_native_error(std::string_view code, std::string_view message, std::string technical) {
  return NativeError{std::string(code), std::string(message), std::move(technical)};
}

namespace {
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}
}  // namespace

std::string debug_text(const NativeError& error) {
  std::string out = "NativeError { code: ";
  append_quoted(out, error.code);
  out += ", message: ";
  append_quoted(out, error.message);
  out += ", technical: ";
  if (error.technical) {
    out += "Some(";
    append_quoted(out, *error.technical);
    out += ")";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

}  // namespace korvelin
