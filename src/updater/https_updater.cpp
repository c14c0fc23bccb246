/*
 * Checks an HTTPS endpoint for a release, downloads its package and hands it to the host's
 * installer. The component reads the settings on each build and creates an updater bound to one
 * key, endpoint, running version and time limit. The updater keeps nothing between calls: the
 * release returned by the check carries the url, signature and limit that the download needs, and
 * the caller passes it back in. The same verification guards the end of the download and the start
 * of the install.
 */
#include "updater/https_updater.h"

#include <charconv>
#include <vector>

#include "api/net/json_limited.h"
#include "updater/installer_launch.h"
#include "updater/minisign.h"

namespace korvelin {
namespace {

// A missing member and one of another type both give none, so callers report them alike.
std::optional<std::string> text_member(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that contains the placeholder is not
  // expanded again and the loop ends. `from` must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// -1, 0 or 1 for two dot-separated pre-release texts (both non-empty).
int compare_pre_release(std::string_view a, std::string_view b) {
  // Each round compares one identifier from both sides. With "rc.2" and "rc.10", the first round
  // finds "rc" equal and the second compares 2 with 10, giving -1.
  while (true) {
    const std::size_t a_end = a.find('.');
    const std::size_t b_end = b.find('.');
    const std::string_view x = a.substr(0, a_end);
    const std::string_view y = b.substr(0, b_end);
    const bool x_number = all_digits(x);
    const bool y_number = all_digits(y);
    if (x_number && y_number) {
      // Without leading zeros the longer number is the larger, so numbers of any length compare
      // without conversion: "9" sorts before "10", which a plain text comparison would reverse.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;  // no leading zeros
      if (x != y) return x < y ? -1 : 1;
    } else if (x_number != y_number) {
      return x_number ? -1 : 1;  // numeric identifiers sort first
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
    // Reached only when the identifiers are equal. Two texts ending together are equal; "beta"
    // against "beta.1" gives -1.
    if (a_end == std::string_view::npos || b_end == std::string_view::npos) {
      if (a_end == b_end) return 0;
      return a_end == std::string_view::npos ? -1 : 1;  // fewer identifiers sort first
    }
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

class HttpsUpdater final : public Updater {
 public:
  HttpsUpdater(const UpdaterHost& host, HttpClient client, MinisignPublicKey key, std::string endpoint,
               SemVer current, std::chrono::milliseconds limit)
      : host_(host), client_(std::move(client)), key_(key), endpoint_(std::move(endpoint)),
        current_(std::move(current)), limit_(limit) {}

  // None means that the endpoint answered 204 or offered a version that is not newer; everything
  // else that yields no release is an error text.
  TextResult<std::optional<UpdateRelease>> check(std::stop_token stop) override {
    HttpRequest request;
    request.url = endpoint_;
    request.total_limit = limit_;
    auto response = client_.send(std::move(request), stop);
    if (!response) return fail_text("release request failed: " + response.error().detail);
    if (response->status() == 204) return std::nullopt;
    if (response->status() != 200) return fail_text("release endpoint answered " + std::to_string(response->status()));
    auto body = read_json_limited(std::move(*response), stop);
    if (!body) return fail_text("release answer unreadable: " + body.error().message);
    UpdateRelease release = KORVELIN_TRY(read_release_answer(*body));
    // The download takes its time limit from the release, so the limit has to be stored here.
    release.request_limit = limit_;
    const auto offered = parse_semver(release.version);
    if (!offered) return fail_text("release version is not a semantic version");
    if (!is_newer_version(*offered, current_)) return std::nullopt;
    return release;
  }

  TextResult<std::vector<uint8_t>> download(const UpdateRelease& release, const UpdateChunkCallback& on_chunk,
                                            std::stop_token stop) override {
    HttpRequest request;
    request.url = release.url;
    request.total_limit = release.request_limit;
    auto response = client_.send(std::move(request), stop);
    if (!response) return fail_text("package request failed: " + response.error().detail);
    if (!response->succeeded()) {
      return fail_text("package answered " + std::to_string(response->status()));
    }
    // An announced size only allows an early refusal; the loop below enforces the cap on the bytes
    // that really arrive, also when no size was announced.
    const std::optional<uint64_t> announced = response->size_hint();
    if (announced && *announced > host_.package_limit) return fail_text("package is larger than the cap");
    std::vector<uint8_t> package;
    for (;;) {
      auto chunk = response->next_chunk(stop);
      if (!chunk) return fail_text("package transfer broke: " + chunk.error().detail);
      // A chunk result without a value marks the end of the body.
      if (!*chunk) break;
      const std::string& piece = **chunk;
      // The package never grows past the limit, so the subtraction cannot go below zero. With a
      // limit of 10 and 8 bytes held, a piece of 3 is refused because only 2 still fit.
      if (piece.size() > host_.package_limit - package.size()) return fail_text("package is larger than the cap");
      package.insert(package.end(), piece.begin(), piece.end());
      // The callback receives the size of this piece, not the running total.
      if (on_chunk) on_chunk(piece.size(), announced);
    }
    // The signature covers the whole package, so it can be tested only now; progress has been
    // reported by then, but no bytes are returned unless this succeeds.
    KORVELIN_TRY(verify_release(release, package));
    return package;
  }

  TextResult<void> install(const UpdateRelease& release, std::span<const uint8_t> package,
                           AfterInstall after) override {
    // The bytes were verified when they arrived; they are checked again here
    // because they are about to be run.
    KORVELIN_TRY(verify_release(release, package));
    const std::string prefix =
        KORVELIN_TRY(host_.install_prefix ? host_.install_prefix() : fail_text("no install prefix"));
    if (!host_.run_installer) return fail_text("no way to run an installer");
    KORVELIN_TRY(host_.run_installer(package, prefix, after));
    // Reached only after the installer call succeeded, so a failed one leaves the process running.
    // When no `end_process` is set, the caller gets success back.
    if (host_.end_process) host_.end_process();
    return {};
  }

 private:
  // The package is the release's and the release may replace this launcher:
  // the signature holds with the key, its trusted comment names the offered
  // version (a signed older package offered under a newer version text is
  // refused), and that version is newer than the running one.
  TextResult<void> verify_release(const UpdateRelease& release, std::span<const uint8_t> package) const {
    // The comment is taken from the successful signature check, and only then is it compared with
    // the offered version.
    auto comment = verify_minisign(key_, package, release.signature);
    if (!comment) return fail_text("package signature: " + comment.error());
    if (!trusted_comment_names_version(*comment, release.version)) {
      return fail_text("the signature does not name the offered version");
    }
    const auto offered = parse_semver(release.version);
    // The check made this comparison too, but the release comes back through the caller, so it is
    // repeated here.
    if (!offered || !is_newer_version(*offered, current_)) {
      return fail_text("the release is not newer than the running version");
    }
    return {};
  }

  UpdaterHost host_;
  HttpClient client_;
  MinisignPublicKey key_;
  std::string endpoint_;
  SemVer current_;
  std::chrono::milliseconds limit_;
};

class HttpsUpdaterComponent final : public UpdaterComponent {
 public:
  explicit HttpsUpdaterComponent(UpdaterHost host) : host_(std::move(host)) {}

  // Settings, key and running version are examined here and not when the component is made, so bad
  // values show up as a build error. Each updater gets its own HTTP client.
  TextResult<std::unique_ptr<Updater>> build(std::chrono::milliseconds request_limit) const override {
    const UpdaterSettings settings = KORVELIN_TRY(read_updater_settings(host_.settings));
    if (settings.install_mode != kInstallModeQuiet) return fail_text("install mode is not supported");
    const MinisignPublicKey key = KORVELIN_TRY(parse_minisign_public_key_setting(settings.public_key));
    auto current = parse_semver(host_.current_version);
    if (!current) return fail_text("the running version is not a semantic version");
    auto client = HttpClient::create(http_profile_options(HttpProfile::api, host_.wiring));
    if (!client) return fail_text("HTTP client: " + client.error());
    return std::make_unique<HttpsUpdater>(
        host_, std::move(*client), key,
        fill_endpoint_template(settings.endpoint_template, kUpdateTarget, kUpdateArch, host_.current_version),
        std::move(*current), request_limit);
  }

 private:
  UpdaterHost host_;
};

}  // namespace

TextResult<UpdaterSettings> read_updater_settings(const OrderedJson& plugin) {
  if (!plugin.is_object()) return fail_text("updater settings are not an object");
  auto endpoints = plugin.find("endpoints");
  // The order of the tests matters: the first element is read only once the member is known to be
  // an array of exactly one.
  if (endpoints == plugin.end() || !endpoints->is_array() || endpoints->size() != 1 || !(*endpoints)[0].is_string()) {
    return fail_text("updater settings need exactly one endpoint");
  }
  auto pubkey = text_member(plugin, "pubkey");
  auto windows = plugin.find("windows");
  // An absent `windows` object, or one that is not an object, ends up as a missing install mode.
  auto mode = windows != plugin.end() && windows->is_object() ? text_member(*windows, "installMode") : std::nullopt;
  if (!pubkey || !mode) return fail_text("updater settings lack the public key or the install mode");
  return UpdaterSettings{(*endpoints)[0].get<std::string>(), std::move(*pubkey), std::move(*mode)};
}

// Placeholders may appear repeatedly or not at all; text in braces other than these three stays as
// it is.
std::string fill_endpoint_template(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                                   std::string_view current_version) {
  std::string url(endpoint_template);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

bool is_newer_version(const SemVer& candidate, const SemVer& current) {
  if (candidate.major != current.major) return candidate.major > current.major;
  if (candidate.minor != current.minor) return candidate.minor > current.minor;
  if (candidate.patch != current.patch) return candidate.patch > current.patch;
  // With equal numbers, a release beats a pre-release: 1.2.0 is newer than 1.2.0-rc.1, but not the
  // reverse. Two plain releases are equal and give false. Past this line both texts are non-empty,
  // as compare_pre_release requires.
  if (candidate.pre.empty() || current.pre.empty()) return candidate.pre.empty() && !current.pre.empty();
  return compare_pre_release(candidate.pre, current.pre) > 0;
}

TextResult<UpdateRelease> read_release_answer(const Json& answer) {
  if (!answer.is_object()) return fail_text("release answer is not an object");
  UpdateRelease release;
  // Exactly one of the two pointers is set for a known key, and it picks both the destination and
  // whether null is accepted.
  for (const auto& [key, value] : answer.items()) {
    std::optional<std::string>* optional = nullptr;
    std::string* required = nullptr;
    if (key == "version") {
      required = &release.version;
    } else if (key == "url") {
      required = &release.url;
    } else if (key == "signature") {
      required = &release.signature;
    } else if (key == "notes") {
      optional = &release.notes;
    } else if (key == "pub_date") {
      optional = &release.pub_date;
    } else {
      return fail_text("release answer has the unknown member " + key);
    }
    // Null leaves an optional member unset; for a required member it falls through to the error
    // for non-strings.
    if (optional && value.is_null()) continue;
    if (!value.is_string()) return fail_text("release member " + key + " is not a string");
    if (required) {
      *required = value.get<std::string>();
    } else {
      *optional = value.get<std::string>();
    }
  }
  // Absent members kept their empty default, so this one test covers both missing and empty
  // values.
  if (release.version.empty() || release.url.empty() || release.signature.empty()) {
    return fail_text("release answer lacks version, url or signature");
  }
  if (!release.url.starts_with("https://")) return fail_text("release url is not https");
  return release;
}

std::shared_ptr<UpdaterComponent> new_https_updater_component(UpdaterHost host) {
  return std::make_shared<HttpsUpdaterComponent>(std::move(host));
}

}  // namespace korvelin
