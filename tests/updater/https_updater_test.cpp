/*
 * Tests the updater from the release feed to the start of the installer, over real HTTPS against a
 * local API double. HttpsFixture signs a package, offers it and builds a headless app whose
 * updater trusts the fixture's key; the tests then run check, download and install in that order
 * on one shared UpdateState. Each step relies on what the one before left there: the pending
 * release, then the downloaded bytes. The installer and the end of the process are replaced by
 * callbacks, so a started install only shows up as an entry in a list. Version order, settings
 * parsing and prefix rules are tested without the fixture.
 */
#include "updater/https_updater.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "shell/headless_shell.h"
#include "sim/minisign_tool.h"
#include "sim/release_routes.h"
#include "support/temp_dir.h"
#include "update_exit/shell_updater_app.h"
#include "updater/update_operations.h"
#include "updater/installer_launch.h"

namespace korvelin {
namespace {

using testing::DoubleResponse;
using testing::Framing;

constexpr std::string_view kHost = "api.korvelin.test";
// The endpoint template as filled for the running version 0.1.7. It must agree with
// current_version in build(), or the answers registered on this path are never asked for.
const std::string kFeedPath = std::string(testing::kReleaseFeedPrefix) + "linux/x86_64/0.1.7";

TEST(ReleaseFeed, VersionOrderTemplateAndSettings) {
  struct Case {
    const char* candidate;
    bool newer;
  };
  // Parts compare as numbers, so 0.1.10 is newer than 0.1.7 although it sorts lower as text. Build
  // metadata does not count: 0.1.7+build.5 equals 0.1.7. A pre-release comes before its own
  // release, so 0.1.8-rc.1 is newer than 0.1.7 but 0.1.7-rc.1 is not.
  const Case cases[] = {
      {"0.1.8", true},         {"0.2.0", true},         {"1.0.0", true},        {"0.1.7", false},
      {"0.1.6", false},        {"0.0.9", false},        {"0.1.7+build.5", false}, {"0.1.8-rc.1", true},
      {"0.1.7-rc.1", false},   {"0.1.10", true},
  };
  const SemVer current = *parse_semver("0.1.7");
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(*parse_semver(c.candidate), current), c.newer) << c.candidate;
  // Pre-release order: numeric below text, fewer identifiers first, numbers by value.
  const char* ascending[] = {"1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0"};
  // Each neighbouring pair is compared both ways, since a comparison that called equal versions
  // newer would pass the first check alone.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(is_newer_version(*parse_semver(ascending[i + 1]), *parse_semver(ascending[i]))) << ascending[i + 1];
    EXPECT_FALSE(is_newer_version(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1]))) << ascending[i];
  }

  // These are the launcher's own settings, not the fixture's, so a change to the configured
  // endpoint or install mode shows up here.
  auto settings = read_updater_settings(updater_settings());
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->install_mode, "quiet");
  EXPECT_EQ(fill_endpoint_template(settings->endpoint_template, "linux", "x86_64", "0.1.7"),
            std::string(production_api_origin()) + "/v2/distribution/launcher/update/stable/linux/x86_64/0.1.7");
  EXPECT_FALSE(read_updater_settings(OrderedJson::object()));

  // Notes may be null, while the version, address and signature must each be present and be text,
  // as the loop below checks key by key.
  const Json good = {{"version", "0.1.8"}, {"url", "https://h/p"}, {"signature", "s"}, {"notes", nullptr}};
  EXPECT_TRUE(read_release_answer(good));
  for (const char* key : {"version", "url", "signature"}) {
    Json missing = good;
    missing.erase(key);
    EXPECT_FALSE(read_release_answer(missing)) << key;
    Json wrong = good;
    wrong[key] = 1;
    EXPECT_FALSE(read_release_answer(wrong)) << key;
  }
  // An unknown field makes the whole answer invalid instead of being ignored, so a feed that gains
  // a field is refused by this reader.
  Json extra = good;
  extra["size"] = 5;
  EXPECT_FALSE(read_release_answer(extra));
  // Only the scheme differs from the good answer: a package address must be https.
  Json plain = good;
  plain["url"] = "http://h/p";
  EXPECT_FALSE(read_release_answer(plain));
}

// Set up in order: the constructor makes the key, package and signature, then a test changes what
// it needs, calls offer() or serve(), and calls build() last. The host's callbacks point back to
// the fixture, so it must not be moved after build().
struct HttpsFixture {
  HttpsFixture() {
    server = std::move(*testing::ApiDouble::start());
    routes.install(*server);
    key = *testing::make_minisign_key(dir.path(), "release");
    package = std::string(200 * 1024, 'p');
    // Needs the key and the package made just above.
    signature = sign(package);
  }
  // A signature whose trusted comment names `version` unless told otherwise.
  std::string sign(const std::string& bytes, std::string_view version = "0.1.8", const char* comment = nullptr) {
    // Every call overwrites the same file, which exists only for the signing tool; the package
    // member that is served stays as it was.
    dir.write("package", bytes);
    return *testing::minisign_sign(key, dir.join("package"), testing::MinisignForm::prehashed,
                                   comment ? comment : testing::release_trusted_comment(version));
  }
  // Takes the package and signature as they are now. A test that wants another signature must set
  // it before this call.
  void offer(std::string version) { routes.offer(testing::OfferedRelease{std::move(version), package, signature, {}}); }
  // The feed answers this release whatever version asks.
  void serve(std::string version) {
    // Answers on the feed path directly instead of through the offer, so that a release no newer
    // than the running one reaches the updater too.
    server->respond("GET", kFeedPath, DoubleResponse::json(200, testing::ReleaseRoutes::release_json(
                                                                    {std::move(version), package, signature, {}},
                                                                    routes.package_url())));
  }
  void build(uint64_t cap = kUpdatePackageLimitBytes) {
    UpdaterHost host;
    host.settings = OrderedJson::object();
    host.settings["endpoints"] = OrderedJson::array(
        {"https://" + std::string(kHost) + "/v2/distribution/launcher/update/stable/{{target}}/{{arch}}/{{current_version}}"});
    host.settings["pubkey"] = testing::minisign_key_setting(key);
    host.settings["windows"] = {{"installMode", "quiet"}};
    host.current_version = "0.1.7";
    // Leads requests for the made-up host name to the double, so the endpoint can be a normal
    // https address.
    host.wiring = server->wiring_for_host(kHost);
    host.package_limit = cap;
    // The prefix is read when the updater asks, not when the app is built. A test may therefore
    // set it at any time before the install.
    host.install_prefix = [this]() -> TextResult<std::string> {
      if (prefix.empty()) return std::unexpected(std::string("no prefix here"));
      return prefix;
    };
    host.run_installer = [this](std::span<const uint8_t> bytes, const std::string& into,
                                AfterInstall after) -> TextResult<void> {
      // The span does not own its bytes, so they are copied for comparison after the call.
      started.push_back({std::string(bytes.begin(), bytes.end()), into, after});
      return {};
    };
    // Does nothing, or a successful install could end the test process.
    host.end_process = [] {};
    shell::ShellSetup setup;
    setup.components.manage(new_https_updater_component(std::move(host)));
    app = shell::HeadlessShell({}).build_headless(std::move(setup));
    (void)app->start({});
  }
  UpdateStatus status() { return update_status_snapshot(*state); }
  std::vector<shell::EmittedEvent> events() {
    app->pump();
    return app->emitted();
  }

  testing::TempDir dir;
  std::unique_ptr<testing::ApiDouble> server;
  testing::ReleaseRoutes routes{"https://" + std::string(kHost)};
  testing::MinisignKeyPair key;
  std::string package;
  std::string signature;
  // Handed to each operation by the tests and not managed by the app, so a test can read it or
  // change it between steps.
  std::shared_ptr<UpdateState> state = new_update_state();
  std::unique_ptr<shell::HeadlessApp> app;
  std::string prefix;  // none: the launcher is not installed
  struct Started {
    std::string installer;
    std::string prefix;
    AfterInstall after;
  };
  // Stays empty as long as no installer was started.
  std::vector<Started> started;
};

TEST(HttpsUpdater, CheckAnswersOverRealHttps) {
  struct Case {
    const char* name;
    std::function<void(HttpsFixture&)> serve;
    const char* state;
    const char* version;
  };
  const char* check_failed = "Korvelin could not check for updates.";
  const Case cases[] = {
      {"204", [](HttpsFixture&) {}, "up_to_date", nullptr},
      {"newer", [](HttpsFixture& f) { f.offer("0.1.8"); }, "available", "0.1.8"},
      {"equal", [](HttpsFixture& f) { f.serve("0.1.7"); }, "up_to_date", nullptr},
      {"older", [](HttpsFixture& f) { f.serve("0.1.6"); }, "up_to_date", nullptr},
      {"not a version", [](HttpsFixture& f) { f.offer("0.1.8.1"); }, "failed", nullptr},
      {"malformed JSON",
       [](HttpsFixture& f) { f.server->respond("GET", kFeedPath, DoubleResponse::json(200, R"({"version":"0.1.8",)")); },
       "failed", nullptr},
      {"not the format",
       [](HttpsFixture& f) { f.server->respond("GET", kFeedPath, DoubleResponse::json(200, R"(["0.1.8"])")); },
       "failed", nullptr},
      {"5xx", [](HttpsFixture& f) { f.server->respond("GET", kFeedPath, DoubleResponse::error(503, "unavailable")); },
       "failed", nullptr},
      {"redirect",
       [](HttpsFixture& f) { f.server->respond("GET", kFeedPath, DoubleResponse::redirect(302, "https://x/")); },
       "failed", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsFixture f;
    c.serve(f);
    f.build();
    auto result = check_for_updates(shell_updater_app(f.app->handle()), *f.state);
    EXPECT_EQ(f.status().state, c.state);
    EXPECT_EQ(f.status().version, c.version ? std::optional<std::string>(c.version) : std::nullopt);
    // Every kind of failure gives the same error and text; the cause is not told apart in the
    // answer or in the status.
    if (std::string(c.state) == "failed") {
      EXPECT_EQ(result.error(), new_native_error("update_failed", check_failed));
      EXPECT_EQ(f.status().error, check_failed);
    }
    // One GET of the filled template, with nothing of the launcher's own added.
    const auto journal = f.server->journal();
    // Exactly one request also shows that a 503 is not tried again. It must be an assertion that
    // stops the test, since the first entry is read next.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].method, "GET");
    EXPECT_EQ(journal[0].target, kFeedPath);
    EXPECT_EQ(journal[0].header("Authorization"), nullptr);
  }
}

TEST(HttpsUpdater, DownloadVerifiesAndReportsEveryChunk) {
  HttpsFixture f;
  f.offer("0.1.8");
  f.build();
  ASSERT_TRUE(check_for_updates(shell_updater_app(f.app->handle()), *f.state));
  auto ready = download_update(shell_updater_app(f.app->handle()), *f.state);
  ASSERT_TRUE(ready) << ready.error().message;
  const uint64_t size = f.package.size();
  // Received and total are both the full 200 * 1024 = 204800 bytes once the package is ready.
  EXPECT_EQ(*ready, (UpdateStatus{"ready", "0.1.8", size, size, std::nullopt}));
  EXPECT_EQ(f.state->downloaded_bytes->size(), size);

  std::vector<UpdateStatus> downloading;
  for (const auto& e : f.events()) {
    auto json = parse_json_strict(e.payload_json).value();
    // The check and the end of the download emit states of their own, which do not belong to the
    // progress tested here.
    if (json["state"] != "downloading") continue;
    downloading.push_back({"downloading", json["version"], json["bytesReceived"].get<uint64_t>(),
                           json["totalBytes"].is_null() ? std::nullopt : std::optional(json["totalBytes"].get<uint64_t>()),
                           std::nullopt});
  }
  ASSERT_GE(downloading.size(), 3u);  // the start, then at least two chunks
  // The first event comes before the answer's headers are known, so it has zero bytes and no
  // total.
  EXPECT_EQ(downloading.front(), (UpdateStatus{"downloading", "0.1.8", 0, std::nullopt, std::nullopt}));
  for (std::size_t i = 1; i < downloading.size(); ++i) {
    // Strictly rising: an event that repeats the last count would fail here.
    EXPECT_GT(*downloading[i].bytes_received, *downloading[i - 1].bytes_received);
    EXPECT_EQ(downloading[i].total_bytes, size);
  }
  EXPECT_EQ(downloading.back().bytes_received, size);
}

TEST(HttpsUpdater, DownloadFailuresEndFailedWithTheFixedText) {
  struct Case {
    const char* name;
    std::function<void(HttpsFixture&)> serve;
    uint64_t cap;
  };
  const std::string package_path(testing::kReleasePackagePath);
  auto body = [](HttpsFixture& f, Framing framing) {
    // Two parts of 100000 and 104800 bytes. Under the cap of 150 * 1024 = 153600 the first still
    // fits and the second crosses it, so the streamed case fails in the middle of the body.
    DoubleResponse response{200, {}, {f.package.substr(0, 100000), f.package.substr(100000)}, framing};
    return response;
  };
  const Case cases[] = {
      {"bad signature", [](HttpsFixture& f) { f.signature = f.sign("another package"); }, kUpdatePackageLimitBytes},
      {"declared over the cap", [](HttpsFixture&) {}, 150 * 1024},
      {"streamed over the cap",
       [&](HttpsFixture& f) { f.server->respond("GET", package_path, body(f, Framing::chunked)); }, 150 * 1024},
      {"broken transfer",
       [&](HttpsFixture& f) {
         auto response = body(f, Framing::content_length);
         response.fault = testing::Fault::close;
         // The connection closes after 50000 of the 204800 announced bytes, so the download must
         // notice that the body is short.
         response.fault_after = 50000;
         f.server->respond("GET", package_path, response);
       },
       kUpdatePackageLimitBytes},
      {"5xx", [&](HttpsFixture& f) { f.server->respond("GET", package_path, DoubleResponse::error(500, "boom")); },
       kUpdatePackageLimitBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsFixture f;
    // Before the offer, because the bad signature case replaces the signature that the offer
    // copies.
    c.serve(f);
    f.offer("0.1.8");
    f.build(c.cap);
    ASSERT_TRUE(check_for_updates(shell_updater_app(f.app->handle()), *f.state));
    auto result = download_update(shell_updater_app(f.app->handle()), *f.state);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), new_native_error("update_failed", "Korvelin could not download or verify the update."));
    // The failed status drops the version and both counts, leaving only the error text.
    EXPECT_EQ(f.status(), (UpdateStatus{"failed", std::nullopt, std::nullopt, std::nullopt,
                                        "Korvelin could not download or verify the update."}));
    // Neither the release nor any bytes are kept, so a later install finds nothing to run.
    EXPECT_FALSE(f.state->pending_update || f.state->downloaded_bytes);
  }
}

// The cap is the most a package may hold: a package of exactly the cap is
// taken, one a byte over it refused, whether its answer announces the size or
// only streams the body. An announced size over the cap is refused before
// any of the body is taken in.
TEST(HttpsUpdater, PackageCapTakesItsOwnSizeAndRefusesOneByteMore) {
  struct Case {
    const char* name;
    Framing framing;
    // Taken off the package size to give the cap: 0 makes it 204800, the package itself, and 1
    // makes it 204799.
    uint64_t cap_below_size;
    bool accepted;
  };
  const Case cases[] = {
      {"announced, the cap's size", Framing::content_length, 0, true},
      {"announced, a byte over the cap", Framing::content_length, 1, false},
      {"streamed, the cap's size", Framing::chunked, 0, true},
      {"streamed, a byte over the cap", Framing::chunked, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsFixture f;
    f.server->respond("GET", std::string(testing::kReleasePackagePath),
                      DoubleResponse{200, {}, {f.package.substr(0, 100000), f.package.substr(100000)}, c.framing});
    f.offer("0.1.8");
    f.build(f.package.size() - c.cap_below_size);
    ASSERT_TRUE(check_for_updates(shell_updater_app(f.app->handle()), *f.state));
    auto result = download_update(shell_updater_app(f.app->handle()), *f.state);
    EXPECT_EQ(result.has_value(), c.accepted);
    EXPECT_EQ(f.status().state, c.accepted ? "ready" : "failed");
    // The highest count that any progress event reported, which shows how much of the body was
    // taken in.
    uint64_t most_taken = 0;
    for (const auto& e : f.events()) {
      auto json = parse_json_strict(e.payload_json).value();
      if (json["state"] == "downloading") most_taken = std::max(most_taken, json["bytesReceived"].get<uint64_t>());
    }
    if (c.accepted) {
      EXPECT_EQ(most_taken, f.package.size());
    } else if (c.framing == Framing::content_length) {
      // Only the starting event with zero bytes may have been sent.
      EXPECT_EQ(most_taken, 0u);
    } else {
      // Without an announced size the excess shows only while reading, so earlier progress is
      // allowed, but the full size must never be reported.
      EXPECT_LT(most_taken, f.package.size());
    }
  }
}

TEST(HttpsUpdater, InstallRefusesBytesThatDoNotMatchTheSignatureAndNeedsAPrefix) {
  HttpsFixture f;
  f.offer("0.1.8");
  f.build();
  ASSERT_TRUE(check_for_updates(shell_updater_app(f.app->handle()), *f.state));
  ASSERT_TRUE(download_update(shell_updater_app(f.app->handle()), *f.state));
  // Flips one bit of the kept package. The same operation further down flips it back, which also
  // relies on the failed install leaving the bytes in the state.
  f.state->downloaded_bytes->at(10) ^= 1;  // changed in memory after the check
  auto failed = install_downloaded_update(shell_updater_app(f.app->handle()), *f.state, AfterInstall::start_launcher);
  EXPECT_EQ(failed.error(), new_native_error("update_failed", "Korvelin could not start the update installer."));
  f.state->downloaded_bytes->at(10) ^= 1;
  // A launcher not installed in a prefix starts no installer either.
  EXPECT_EQ(install_downloaded_update(shell_updater_app(f.app->handle()), *f.state, AfterInstall::start_launcher).error().code, "update_failed");
  EXPECT_EQ(f.status().state, "failed");
}

// A package is the offered release only when its signature's trusted comment
// names that version: a genuinely signed older package offered under a newer
// version text is refused before it is kept, let alone run.
TEST(HttpsUpdater, DownloadRefusesAPackageSignedForAnotherRelease) {
  struct Case {
    const char* name;
    std::string_view version;  // what the trusted comment names
    const char* comment;       // or the whole trusted comment
    bool accepted;
  };
  const Case cases[] = {
      {"names the offered version", "0.1.8", nullptr, true},
      {"with minisign's own fields", "", "timestamp:1767139200\tfile:installer.sh\tversion:0.1.8", true},
      {"an older release's signature", "0.1.6", nullptr, false},
      {"the running version's signature", "0.1.7", nullptr, false},
      {"a longer version", "0.1.8.1", nullptr, false},
      {"a prefix of the version", "0.1", nullptr, false},
      {"no version field", "", "korvelin test release", false},
      {"the version only in free text", "", "Korvelin Launcher 0.1.8", false},
      {"two version fields", "", "version:0.1.8\tversion:0.1.6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsFixture f;
    // Replaces the constructor's signature before the offer copies it. A given comment is used as
    // it stands, and the version is then ignored.
    f.signature = f.sign(f.package, c.version, c.comment);
    f.offer("0.1.8");
    f.build();
    ASSERT_TRUE(check_for_updates(shell_updater_app(f.app->handle()), *f.state));
    auto result = download_update(shell_updater_app(f.app->handle()), *f.state);
    EXPECT_EQ(result.has_value(), c.accepted);
    EXPECT_EQ(f.status().state, c.accepted ? "ready" : "failed");
    // A refused package must leave no bytes behind, not merely a failed status.
    EXPECT_EQ(f.state->downloaded_bytes.has_value(), c.accepted);
  }
}

// The install checks the release again before anything runs: a kept package
// whose release is not newer than the running launcher, or whose signature
// names another version, starts nothing. A good one installs into the
// running launcher's prefix, asked to start the launcher again.
TEST(HttpsUpdater, InstallStartsOnlyANewerReleaseOfItsOwnSignature) {
  struct Case {
    const char* name;
    // Set apart from the version in the signature, so that a release can claim one version while
    // its signature names another.
    const char* version;  // the kept release's version
    const char* signed_as;
    bool starts;
  };
  const Case cases[] = {
      {"newer, its own signature", "0.1.8", "0.1.8", true},
      {"the running version", "0.1.7", "0.1.7", false},
      {"older", "0.1.6", "0.1.6", false},
      {"newer text, older signature", "0.1.8", "0.1.6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsFixture f;
    // Set for every case, so a refusal cannot come from a missing prefix.
    f.prefix = "/opt/k";
    f.build();
    {
      // Puts the state as a finished download would leave it, under the state's lock. Going round
      // the check and the download matters: they would turn away the bad releases before the
      // install saw them.
      std::lock_guard lock(f.state->mutex);
      f.state->status = {"ready", c.version, f.package.size(), f.package.size(), std::nullopt};
      f.state->pending_update = UpdateRelease{c.version, f.routes.package_url(), f.sign(f.package, c.signed_as)};
      f.state->downloaded_bytes = std::vector<uint8_t>(f.package.begin(), f.package.end());
    }
    auto result = install_downloaded_update(shell_updater_app(f.app->handle()), *f.state, AfterInstall::start_launcher);
    EXPECT_EQ(result.has_value(), c.starts);
    // Stops the test on a wrong count, because the first entry is read below.
    ASSERT_EQ(f.started.size(), c.starts ? 1u : 0u);
    if (!c.starts) continue;
    EXPECT_EQ(f.started[0].installer, f.package);
    EXPECT_EQ(f.started[0].prefix, "/opt/k");
    EXPECT_EQ(f.started[0].after, AfterInstall::start_launcher);
  }
}

TEST(InstallerLaunch, PrefixOfTheRunningLauncher) {
  // The prefix is what remains after removing the program name and its bin folder. For a program
  // in /bin that is the root, not an empty text.
  EXPECT_EQ(install_prefix_of("/opt/korvelin/bin/korvelin-launcher").value(), "/opt/korvelin");
  EXPECT_EQ(install_prefix_of("/bin/korvelin-launcher").value(), "/");
  // Refused are a program outside a bin folder, a bare name without a folder, and sbin, which only
  // ends in the same letters.
  EXPECT_FALSE(install_prefix_of("/home/u/build/korvelin-launcher"));
  EXPECT_FALSE(install_prefix_of("korvelin-launcher"));
  EXPECT_FALSE(install_prefix_of("/opt/sbin/korvelin-launcher"));
  // The last two let the installer run with no questions: the licence is not shown, and the files
  // go straight into the prefix without a subfolder of their own.
  EXPECT_EQ(quiet_installer_arguments("/opt/k"),
            (std::vector<std::string>{"--prefix=/opt/k", "--skip-license", "--exclude-subdir"}));
}

}  // namespace
}  // namespace korvelin
