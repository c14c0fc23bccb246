#include "commands/envelope.h"

namespace korvelin {

OrderedJson native_error_to_json(NativeError error) {
  OrderedJson json = OrderedJson::object();
  json["code"] = std::move(error.code);
  json["message"] = std::move(error.message);
  json["technical"] = error.technical ? OrderedJson(std::move(*error.technical)) : OrderedJson(nullptr);
  return json;
}

std::string update_status_response(const UpdateStatus& status) { return serialize_update_status(status); }

void respond_update_status(shell::InvokeResolver& resolver, Result<UpdateStatus> result) {
  if (result) {
    resolver.resolve_json(update_status_response(*result));
  } else {
    resolver.reject_json(to_compact_json(native_error_to_json(std::move(result.error()))));
  }
}

}  // namespace korvelin
