#include "sim/simulator_control.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "api/net/http_client.h"
#include "core/json.h"

namespace korvelin::testing {
namespace {

constexpr const char* kUsage =
    "usage: korvelin-api-simulator control maintenance-on [--message TEXT] | maintenance-off |\n"
    "       content-deploy [--locale en|ru|zh-CN]  [--port N] --ca-file PATH\n";

struct ControlCall {
  std::string path;
  std::string body;
};

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<Content> simulator_demo_content() {
  return {
      {"premium", "en", "5e1f0c2a-7d3b-4c6e-9a8f-000000000101", 1},
      {"premium", "ru", "5e1f0c2a-7d3b-4c6e-9a8f-000000000102", 1},
      {"premium", "zh-CN", "5e1f0c2a-7d3b-4c6e-9a8f-000000000103", 1},
  };
}

int run_simulator_control(int argc, char** argv) {
  if (argc < 1) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string_view command = argv[0];
  std::optional<std::string> message, locale, ca_file;
  long port = 18443;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--message") {
      message = value;
    } else if (key == "--locale") {
      locale = value;
    } else if (key == "--ca-file") {
      ca_file = value;
    } else if (key == "--port") {
      port = std::strtol(value.c_str(), nullptr, 10);
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (argc % 2 == 0 || !ca_file || port <= 0 || port > 65535) {
    std::cerr << kUsage;
    return 2;
  }

  ControlCall call;
  OrderedJson body = OrderedJson::object();
  if (command == "maintenance-on" || command == "maintenance-off") {
    call.path = "/_simulator/maintenance";
    body["enabled"] = command == "maintenance-on";
    body["message"] = message ? OrderedJson(*message) : OrderedJson(nullptr);
  } else if (command == "content-deploy") {
    call.path = "/_simulator/content/deploy";
    if (locale) body["contentLocale"] = *locale;
  } else {
    std::cerr << kUsage;
    return 2;
  }
  call.body = to_compact_json(body);

  auto ca = read_text_file(*ca_file);
  if (!ca) {
    std::cerr << "[simulator] could not read the CA file\n";
    return 1;
  }
  auto client = HttpClient::api(HttpWiring{*ca, {}});
  if (!client) {
    std::cerr << "[simulator] " << client.error() << "\n";
    return 1;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = "https://127.0.0.1:" + std::to_string(port) + call.path;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = call.body;
  auto response = client->send(std::move(request));
  if (!response) {
    std::cerr << "[simulator] not reachable: " << response.error().detail << "\n";
    return 1;
  }
  std::string answer;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk || !*chunk) break;
    answer += **chunk;
  }
  std::cout << answer << "\n";
  return response->status() == 200 ? 0 : 1;
}

}  // namespace korvelin::testing
