// The local API simulator: serves the API double's stateful model over HTTPS
// on 127.0.0.1 so that the launcher can be run for real on one machine. It
// makes a fresh CA and server certificate at every start and writes the CA
// where the demo build of the launcher reads it. Accounts and sessions are
// kept in a state file, so a launcher that is closed and reopened finds its
// sign-in again.
//
//   korvelin-api-simulator --port 18443 --ca-file ca.pem --state-file state.json [--tls-file tls.json]
//
// With --tls-file the CA and server certificate are made once and kept in that
// private file, so a launcher that is still running trusts the simulator again
// after a restart (and its event stream reconnects).
//
// The server event stream follows the simulator's maintenance and content
// state. A second call changes that state on a running simulator, and every
// open stream gets the event at once:
//
//   korvelin-api-simulator control maintenance-on [--message TEXT] --port 18443 --ca-file ca.pem
//   korvelin-api-simulator control maintenance-off --port 18443 --ca-file ca.pem
//   korvelin-api-simulator control content-deploy [--locale en|ru|zh-CN] --port 18443 --ca-file ca.pem
//
// It also serves a content catalog, the content update manifests of the three
// locales, their presentation texts and public maintenance (the same state the
// event stream follows, with a notice at start); `--catalog-items 100000`
// serves a large catalog instead (the downloadable packages first, then
// generated ones), `--maintenance off` starts without the notice and
// `--maintenance TEXT` with another one. A content-deploy raises the version
// of every release of its locale, so that an installed package has an update.
// One English package, "Alpine Arc: Complete Atlas", is 200 MB, made as it is
// sent (and once at start for its digest) and sent at about 5 MB/s, so that
// its progress and Cancel can be watched; `--large-package-mb N` gives it
// another size, 0 leaves it out.
//
// With a release package, its version and the demo's secret update key it
// also offers that package as a launcher release, signed with the key when it
// starts (the trusted comment names the version), to every launcher that
// does not already run that version.
//
//   korvelin-api-simulator --port 18443 --ca-file ca.pem --state-file state.json
//     [--release-package installer.sh --release-key demo.key --release-version VERSION]

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "core/task_runtime.h"
#include "sim/api_double.h"
#include "sim/auth_model.h"
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "sim/download_routes.h"
#include "sim/event_stream_routes.h"
#include "sim/grant_routes.h"
#include "sim/minisign_tool.h"
#include "sim/platform_key_routes.h"
#include "sim/release_routes.h"
#include "sim/simulator_control.h"

namespace {

using korvelin::Json;
namespace fs = std::filesystem;

// The account a new user can sign in with; the README names it.
constexpr std::string_view kDemoUsername = "demo";
constexpr std::string_view kDemoEmail = "demo@korvelin.test";
constexpr std::string_view kDemoPassword = "korvelin-demo-password";

struct Options {
  uint16_t port = 18443;
  std::string ca_file;
  std::string state_file;
  std::string tls_file;
  std::string host = "api.korvelin.test";
  korvelin::testing::DemoContentOptions content{.large_package_bytes = 200'000'000};
  std::string release_package;
  std::string release_key;
  std::string release_version;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--port") {
      const long port = std::strtol(value.c_str(), nullptr, 10);
      if (port <= 0 || port > 65535) return std::nullopt;
      options.port = static_cast<uint16_t>(port);
    } else if (key == "--ca-file") {
      options.ca_file = value;
    } else if (key == "--state-file") {
      options.state_file = value;
    } else if (key == "--tls-file") {
      options.tls_file = value;
    } else if (key == "--host") {
      options.host = value;
    } else if (key == "--catalog-items") {
      const long items = std::strtol(value.c_str(), nullptr, 10);
      if (items < 0 || items > 1000000) return std::nullopt;
      options.content.catalog_items = static_cast<std::size_t>(items);
    } else if (key == "--large-package-mb") {
      const long megabytes = std::strtol(value.c_str(), nullptr, 10);
      if (megabytes < 0 || megabytes > 250) return std::nullopt;
      options.content.large_package_bytes = static_cast<uint64_t>(megabytes) * 1'000'000;
    } else if (key == "--maintenance") {
      const bool off = value.empty() || value == "off";
      options.content.maintenance_message = off ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "--release-package") {
      options.release_package = value;
    } else if (key == "--release-key") {
      options.release_key = value;
    } else if (key == "--release-version") {
      options.release_version = value;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.ca_file.empty()) return std::nullopt;
  if (options.release_package.empty() != options.release_key.empty() ||
      options.release_package.empty() != options.release_version.empty()) {
    return std::nullopt;
  }
  return options;
}

// Writes the whole file beside its target and moves it into place.
bool write_replacing(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) return false;
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

// Writes a file only its owner may read, beside its target, and moves it into place.
bool write_private_replacing(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

std::optional<Json> read_state(const std::string& path) {
  auto text = korvelin::testing::read_file_text(path);
  if (!text) return std::nullopt;
  auto parsed = korvelin::parse_json_strict(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "control") return korvelin::testing::run_simulator_control(argc - 2, argv + 2);
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: korvelin-api-simulator [--port N] --ca-file PATH [--state-file PATH] [--tls-file PATH] [--host NAME]"
                 " [--release-package PATH --release-key PATH --release-version TEXT]\n"
                 "                              [--catalog-items N] [--large-package-mb N] [--maintenance off|TEXT]\n"
                 "       korvelin-api-simulator control COMMAND ... (see the head of tools/api_simulator.cpp)\n";
    return 2;
  }

  // SIGINT and SIGTERM end the simulator through a waiting thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::mutex save_mutex;
  korvelin::testing::AuthModel* model_ptr = nullptr;
  korvelin::testing::AuthModelOptions model_options;
  model_options.on_change = [&] {
    if (options->state_file.empty() || model_ptr == nullptr) return;
    std::lock_guard lock(save_mutex);
    if (!write_replacing(options->state_file, korvelin::to_compact_json(model_ptr->to_json()))) {
      std::cerr << "[simulator] could not save the state file\n";
    }
  };
  korvelin::testing::AuthModel model(model_options);
  model_ptr = &model;

  bool loaded = false;
  if (!options->state_file.empty()) {
    if (auto state = read_state(options->state_file)) loaded = model.load_json(*state);
  }
  if (!loaded) {
    model.add_account({"", std::string(kDemoUsername), std::string(kDemoEmail), std::string(kDemoPassword)});
  }

  korvelin::testing::ApiDoubleOptions server_options;
  server_options.port = options->port;
  server_options.host_names = {"localhost", options->host};
  if (!options->tls_file.empty()) {
    if (auto kept = read_state(options->tls_file)) {
      auto ca = korvelin::json_string_member(*kept, "ca");
      auto cert = korvelin::json_string_member(*kept, "cert");
      auto key = korvelin::json_string_member(*kept, "key");
      if (ca && cert && key) server_options.certificates = korvelin::testing::TestCertificates{*ca, *cert, *key};
    }
  }
  const bool fresh_certificates = !server_options.certificates;
  auto server = korvelin::testing::ApiDouble::start(server_options);
  if (!server) {
    std::cerr << "[simulator] could not start: " << server.error() << "\n";
    return 1;
  }
  if (!options->tls_file.empty() && fresh_certificates) {
    const auto& made = (*server)->certificates();
    const Json kept = {{"ca", made.ca_pem}, {"cert", made.server_cert_pem}, {"key", made.server_key_pem}};
    if (!write_private_replacing(options->tls_file, korvelin::to_compact_json(kept))) {
      std::cerr << "[simulator] could not save the TLS file\n";
    }
  }
  model.install(**server);
  // Hardware-key enrolment of the signed-in devices; no AIK CA is trusted here.
  korvelin::testing::PlatformKeyModel platform_keys({korvelin::testing::auth_model_devices(model), {}, {}, 300});
  platform_keys.install(**server);
  // The live event stream for signed-in sessions, with its control routes; a
  // deployment raises the versions of its locale's content before it is announced.
  korvelin::testing::ContentModel* deployed_content = nullptr;
  korvelin::testing::DemoContentOptions content_options = options->content;
  std::mutex deploy_mutex;
  std::map<std::string, unsigned> raises;
  korvelin::testing::EventStreamModel events(
      {[&model](const korvelin::testing::DoubleRequest& r) { return model.account_for_request(r).has_value(); },
       [&](const korvelin::Content& deployment) {
         std::lock_guard lock(deploy_mutex);
         korvelin::testing::deploy_demo_content(*deployed_content, content_options, deployment,
                                                ++raises[deployment.content_locale]);
       }});
  events.set_content(korvelin::testing::simulator_demo_content());
  events.set_maintenance({options->content.maintenance_message.has_value(), options->content.maintenance_message});
  events.install(**server);
  events.install_control(**server);
  // Catalog, content update manifests (of the stream's deployments), presentations, and the public
  // maintenance request answered from the stream's maintenance state.
  korvelin::testing::ContentModel content(
      {korvelin::testing::auth_model_accounts(model), [&events] { return events.maintenance(); }});
  // Download authorisations and artifacts of the manifests' releases, paced
  // so that a demo download shows its progress and can be cancelled: about
  // 400 KiB/s, and about 5 MB/s for the large package.
  korvelin::testing::DownloadModel downloads(model);
  downloads.set_artifact_chunk_size(16 * 1024);
  downloads.script_artifact([](korvelin::testing::DoubleResponse& r) {
    const std::string* size = korvelin::find_header(r.headers, "X-Korvelin-Delivered-Size");
    const bool large = size != nullptr && std::strtoull(size->c_str(), nullptr, 10) > 16'000'000;
    r.chunk_delay = std::chrono::milliseconds(large ? 3 : 40);
  });
  content_options.deployments = korvelin::testing::simulator_demo_content();
  content_options.downloads = &downloads;
  korvelin::testing::install_demo_content(content, content_options);
  deployed_content = &content;
  content.install(**server);
  downloads.install_transfers(**server);
  // Exact-package grants of the signed-in accounts; none are granted until set.
  korvelin::testing::GrantModel grants(model);
  grants.install(**server);
  // The launcher release feed: nothing offered unless a package was given.
  korvelin::testing::ReleaseRoutes releases("https://" + options->host);
  releases.install(**server);
  if (!options->release_package.empty()) {
    auto package = korvelin::testing::read_file_text(options->release_package);
    auto signature = korvelin::testing::minisign_sign_release({"", options->release_key}, options->release_package,
                                                              options->release_version);
    if (!package || !signature) {
      std::cerr << "[simulator] could not read or sign the release package\n";
      return 1;
    }
    releases.offer(korvelin::testing::OfferedRelease{options->release_version, std::move(*package),
                                                     std::move(*signature), "A demo release of the simulator."});
  }
  if (!(*server)->write_ca_pem(options->ca_file)) {
    std::cerr << "[simulator] could not write the CA file\n";
    return 1;
  }

  std::stop_source stop;
  std::jthread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    stop.request_stop();
  });
  std::cout << "[simulator] listening host=" << options->host << " port=" << (*server)->port() << std::endl;
  // Keep-alive comments well inside the launcher's 65 s between reads.
  std::jthread heartbeat([&events](std::stop_token own) {
    while (korvelin::sleep_for(own, std::chrono::seconds(20))) events.heartbeat();
  });
  (*server)->serve_until_stopped(stop.get_token());
  heartbeat.request_stop();
  waiter.detach();
  std::cout << "[simulator] stopped" << std::endl;
  return 0;
}
