/*
 * Runs whole downloads against a local server double and compares the traces they leave: the
 * waypoint file, part files, reported events, the requests the server saw and the download slot. A
 * run passes through preparing, an authorisation by POST, the artifact transfer, verifying,
 * installing and completed. The tests disturb one of these steps by scripting the double, acting
 * from the event sink, or spoiling a lock, a flush or the history. DownloadWorld holds the server,
 * the folders and the API state that they share, so scripts, picks and hooks have to be in place
 * before download_content() is called. Where an old file was written first, a run that fails must
 * leave it as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include <unistd.h>

#include "api/auth/sign_in.h"
#include "api/downloads/destinations.h"
#include "api/downloads/download_content.h"
#include "api/downloads/download_history.h"
#include "api/downloads/download_pipeline.h"
#include "api/identity/device_identity.h"
#include "api/identity/device_proof.h"
#include "platform/file_system.h"
#include "security/folder_lock.h"
#include "support/download_world.h"
#include "support/stderr_capture.h"

namespace korvelin {
namespace {

using testing::DoubleResponse;
using testing::DownloadWorld;
using testing::Fault;
using testing::Framing;

// Tests compare the file with this exact text, so a replaced, emptied or half-written file shows
// up as a difference.
constexpr const char* kOldFile = "{\"old\":true}";

// gtest builds a new fixture for each TEST_F, so neither a taken slot nor a scripted answer
// carries over. SetUp() runs once the world and its folders exist.
struct Downloads : ::testing::Test {
  DownloadWorld w;
  void SetUp() override { w.world.folders.dir.write("zel/waypoints.json", kOldFile); }

  // The intact file is not enough: a part file left beside it would mean that the failed run did
  // not clean up.
  void expect_old_file_kept() {
    EXPECT_EQ(w.waypoints(), kOldFile);
    EXPECT_TRUE(w.part_files().empty());
  }
  // Counts by prefix, so longer paths that start the same way count too. ".../grants/en" leaves
  // out ".../grants/downloads", which is what the callers rely on.
  size_t requests_to(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& r : w.world.server->journal()) n += r.path.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

TEST_F(Downloads, LaneRouteInstallsVerifiedFileRecordsHistoryAndReportsEachStage) {
  const DownloadInput input = w.input_for(w.package);
  auto record = download_content(*w.state, input);
  ASSERT_TRUE(record) << record.error().code << " " << record.error().message;

  EXPECT_EQ(w.waypoints(), w.package.content);
  EXPECT_TRUE(w.part_files().empty());
  EXPECT_TRUE(record->id.starts_with(input.package_id + "-"));
  EXPECT_EQ(record->local_path, w.zel_root() + "/waypoints.json");
  EXPECT_EQ(record->language, "EN");
  EXPECT_EQ(record->zone, "north");
  EXPECT_EQ(record->status, "completed");
  EXPECT_FALSE(record->warning);
  // Read back through the history's own loader, so the comparison below covers the saved form and
  // not just the returned value.
  auto history = load_download_history();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front(), *record);

  const uint64_t size = w.package.content.size();
  const auto events = w.events();
  // Five is the least a full run can report: preparing, downloading at 0, verifying, installing,
  // completed. More "downloading" events may come in between, depending on timing, so the later
  // stages are counted from the end.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front().state, "preparing");
  // Absent rather than 0: at this stage there is no count to show yet, while the first
  // "downloading" reports a real 0 of the full size.
  EXPECT_FALSE(events.front().bytes);
  EXPECT_EQ(events[1].state, "downloading");
  EXPECT_EQ(events[1].bytes, 0u);
  EXPECT_EQ(events[1].total, size);
  const size_t n = events.size();
  EXPECT_EQ(events[n - 3].state, "verifying");
  EXPECT_EQ(events[n - 3].bytes, size);
  EXPECT_EQ(events[n - 2].state, "installing");
  EXPECT_EQ(events[n - 1].state, "completed");
  EXPECT_EQ(events[n - 1].bytes, size);
  // Each stage after the body is reported once.
  const auto states = w.event_states();
  for (const char* once : {"preparing", "verifying", "installing", "completed"}) {
    EXPECT_EQ(std::ranges::count(states, std::string(once)), 1) << once;
  }

  // One lane-route authorisation whose body is canonical and names the zel root.
  const auto accepted = w.downloads.accepted();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].path, "/v2/distribution/content/update/downloads");
  auto body = parse_json_strict(accepted[0].body);
  ASSERT_TRUE(body);
  // deploymentId is copied from the body itself, so its value is not checked here. The rest is
  // fixed down to the byte: keys in alphabetical order on both levels and no spaces.
  const std::string expected = "{\"contentLocale\":\"en\",\"deploymentId\":" +
                               to_compact_json((*body)["deploymentId"]) + ",\"destinationObservation\":{" +
                               "\"destinationPath\":\"" + w.zel_root() + "/waypoints.json\",\"observationId\":\"" +
                               input.request_id + "\",\"zelRoot\":\"" + w.zel_root() + "\"},\"releaseId\":\"" +
                               input.package_id + "\"}";
  EXPECT_EQ(accepted[0].body, expected);
  // The lane already offers this version, so the list of single grants must not be asked for.
  EXPECT_EQ(requests_to("/v2/distribution/content/grants/en"), 0u);

  // The proof headers come in the order the API reads them, after the Bearer.
  for (const auto& request : w.world.server->journal()) {
    // The journal holds the other requests of the session too. That one entry passes this filter
    // is known from accepted[0] above, so the comparison below cannot be skipped unnoticed.
    if (request.method != "POST" || request.path != accepted[0].path) continue;
    std::vector<std::string> names;
    for (const auto& h : request.headers) {
      // Other headers are left out of the list, so the test fixes the order of these five among
      // themselves and not their exact places.
      if (h.name == "Authorization" || h.name == "Content-Type" || h.name.starts_with("X-Korvelin-Device")) {
        names.push_back(h.name);
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Type", "X-Korvelin-Device-Timestamp",
                                               "X-Korvelin-Device-Nonce", "X-Korvelin-Device-Proof"}));
  }
  // The slot is free again.
  EXPECT_FALSE(w.state->download_state.lock().value()->has_value());
}

TEST_F(Downloads, ExactGrantRouteWhenTheLaneLacksTheVersion) {
  // The version is made known to the double but not put in the lane; the granted manifest below is
  // where the download has to find it.
  const auto other = w.downloads.add_package("pack", "2.0", "{\"v\":2}");
  w.grants.set_items(w.account_id, "en",
                     {Json{{"packageCode", "pack"},
                           {"state", "granted"},
                           {"manifest", testing::DownloadModel::manifest_json("en", {other})}}});
  auto record = download_content(*w.state, w.input_for(other));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(w.waypoints(), "{\"v\":2}");
  const auto accepted = w.downloads.accepted();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].path, "/v2/distribution/content/grants/downloads");
  // The grants are looked up once, and the authorisation then goes to the grants' own route
  // instead of the lane's.
  EXPECT_EQ(requests_to("/v2/distribution/content/grants/en"), 1u);
}

// Checks the double's verifier itself. It must be able to refuse, or its approval would prove
// nothing about the proofs that the launcher sends.
TEST_F(Downloads, DoubleRefusesABodyThatIsNotTheSignedOne) {
  auto identity = load_or_create_device_identity();
  ASSERT_TRUE(identity);
  const std::string token = current_access_token(*w.state).value();
  const std::string body = R"({"a":1})";
  auto proof = build_request_proof(*identity, "POST", "/v2/distribution/content/update/downloads", token,
                                   std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  ASSERT_TRUE(proof);
  testing::DoubleRequest request;
  request.method = "POST";
  request.target = request.path = "/v2/distribution/content/update/downloads";
  request.headers = {{"X-Korvelin-Device-Timestamp", std::to_string(proof->timestamp)},
                     {"X-Korvelin-Device-Nonce", proof->nonce},
                     {"X-Korvelin-Device-Proof", proof->signature}};
  request.body = body;
  const std::string key = identity->public_key_text();
  EXPECT_TRUE(testing::verify_request_proof_independently(key, request, token));
  // One thing changes at a time: first the body under the same token, then the token with the body
  // restored. Each refusal therefore has a single cause, which shows that the proof covers both.
  request.body = R"({"a":2})";
  EXPECT_FALSE(testing::verify_request_proof_independently(key, request, token));
  request.body = body;
  EXPECT_FALSE(testing::verify_request_proof_independently(key, request, token + "x"));
}

TEST_F(Downloads, LyingAndBrokenArtifactsKeepTheOldFile) {
  const std::string integrity = "download_integrity_failed";
  const std::string invalid = "invalid_response";
  const auto size = w.package.content.size();
  // Changes a header that the answer already has, matched by its exact name. A name that is not
  // there is passed over silently, and the case would then run with an honest artifact.
  auto set_header = [](DoubleResponse& r, std::string name, std::string value) {
    for (auto& h : r.headers) {
      if (h.name == name) h.value = value;
    }
  };
  // The script changes an otherwise good artifact answer before it is sent, so each case differs
  // from a successful download in one respect.
  struct Case {
    const char* name;
    std::function<void(DoubleResponse&)> script;
    std::string code;
  };
  const Case cases[] = {
      {"size announced larger", [&](DoubleResponse& r) {
         // Chunked framing sends no Content-Length, so the false size is not caught in the head.
         // It shows only when the body ends one byte short of the announced size.
         set_header(r, "X-Korvelin-Delivered-Size", std::to_string(size + 1));
         r.framing = Framing::chunked;
       }, integrity},
      {"size announced smaller", [&](DoubleResponse& r) {
         // The same lie the other way round: the body brings one byte more than was announced.
         set_header(r, "X-Korvelin-Delivered-Size", std::to_string(size - 1));
         r.framing = Framing::chunked;
       }, integrity},
      {"content length differs from the size", [&](DoubleResponse& r) {
         // The framing stays as it was, so the head contradicts itself and is refused as
         // invalid_response before the body matters. That is the difference from the case above,
         // which has the same false size.
         set_header(r, "X-Korvelin-Delivered-Size", std::to_string(size - 1));
       }, invalid},
      {"wrong digest", [&](DoubleResponse& r) {
         // 64 letters "a" have the form of a SHA-256 in hex, so the head is accepted and the
         // mismatch comes out in the verification.
         set_header(r, "X-Korvelin-Delivered-Sha256", std::string(64, 'a'));
       }, integrity},
      {"wrong disposition", [&](DoubleResponse& r) {
         set_header(r, "Content-Disposition", "attachment; filename=\"other.json\"");
       }, invalid},
      {"a head over the size limit", [&](DoubleResponse& r) {
         // 40 headers of 8 KiB each make 320 KiB of padding. The head is refused for its size,
         // although the fields that matter are correct.
         for (int i = 0; i < 40; ++i) r.with_header("X-Padding-" + std::to_string(i), std::string(8 * 1024, 'p'));
       }, invalid},
      {"truncated", [&](DoubleResponse& r) {
         // The connection ends halfway through the body. This counts as a network error and not as
         // a failed integrity check, because the transfer itself did not complete.
         r.fault = Fault::close;
         r.fault_after = size / 2;
       }, "network_error"},
      {"reset", [&](DoubleResponse& r) {
         r.fault = Fault::reset;
         r.fault_after = size / 3;
       }, "network_error"},
      {"stalled past the idle limit", [&](DoubleResponse& r) {
         // The connection stays open but sends nothing more, so nothing but the time limit can end
         // this case.
         r.fault = Fault::stall;
         r.fault_after = size / 2;
       }, "timeout"},
      {"endless body past the announced size", [&](DoubleResponse& r) {
         // Two further chunks bring 140000 bytes that the announced size does not cover. Chunked
         // framing lets them through to the byte count.
         r.framing = Framing::chunked;
         r.chunks.push_back(std::string(70000, 'x'));
         r.chunks.push_back(std::string(70000, 'x'));
       }, integrity},
      {"server error", [&](DoubleResponse& r) { r = DoubleResponse::error(500, "server_unavailable"); },
       "server_unavailable"},
  };
  // The limit of 300 ms keeps the stalled case short. The new state replaces the one the world
  // came with, so it is signed in before the first case runs.
  w.state = w.make_state(std::chrono::milliseconds(300));
  w.sign_in(*w.state);
  for (const auto& c : cases) {
    w.downloads.script_artifact(c.script);
    // Catches what the failing run prints, so that expected errors do not fill the test log.
    testing::StderrCapture quiet;
    auto result = download_content(*w.state, w.input_for(w.package));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name << ": " << result.error().message;
    EXPECT_EQ(w.waypoints(), kOldFile) << c.name;
    EXPECT_TRUE(w.part_files().empty()) << c.name;
  }
}

// One table over the places a cancel can land. Each case gets a fresh world;
// the cancel is given from the event sink at a chosen state, or from the
// double's handler while a request is in flight.
TEST(DownloadCancel, AtEachStage) {
  using World = DownloadWorld;
  // Either cancel_on_event or arrange gives the cancel, and the other stays empty. authorizations
  // counts what the double accepted, which can be less than what was sent.
  struct Case {
    const char* name;
    std::string cancel_on_event;
    std::function<void(World&, std::function<void()>)> arrange;
    bool installed;
    std::vector<std::string> tail;  // the last events
    size_t authorizations;          // requests that reached the authorisation route
    bool artifact_requested;
  };
  // The two cases on either side of the replacement mark the point of no return. A cancel at
  // "verifying" still keeps the old file although the whole body has arrived; one at "completed"
  // changes nothing, and the record is answered as usual.
  const Case cases[] = {
      {"before the race, while the session renews", "preparing", nullptr, false, {"preparing", "cancelled"}, 0, false},
      {"during the authorisation", "",
       [](World& world, std::function<void()> cancel) {
         // This handler takes the place of the double's own route, so the request arrives but is
         // not recorded as accepted. Hence the expected count of 0.
         world.world.server->route("POST", "/v2/distribution/content/update/downloads",
                                   [cancel](const testing::DoubleRequest&) {
                                     // The answer then stalls before its head, so the download is
                                     // still waiting when the cancel takes effect. A normal answer
                                     // could overtake it and make the outcome depend on timing.
                                     cancel();
                                     DoubleResponse r;
                                     r.fault = Fault::stall_before_head;
                                     return r;
                                   });
       },
       false, {"preparing", "cancelled"}, 0, false},
      {"mid-transfer", "",
       [](World& world, std::function<void()> cancel) {
         // The cancel comes while the answer is being prepared, so whether a "downloading" event
         // gets out first is not fixed. That is why the expected tail is just "cancelled".
         world.downloads.script_artifact([cancel](DoubleResponse& r) {
           cancel();
           r.fault = Fault::stall;
           r.fault_after = 1000;
         });
       },
       false, {"cancelled"}, 1, true},
      {"after the body, before the cancel check", "verifying", nullptr, false, {"verifying", "cancelled"}, 1, true},
      {"after the replacement", "completed", nullptr, true, {"installing", "completed"}, 1, true},
  };
  for (const auto& c : cases) {
    World world;
    world.world.folders.dir.write("zel/waypoints.json", kOldFile);
    // Made before the cancel is set up, since the cancel names the download by the request id in
    // it.
    const DownloadInput input = world.input_for(world.package);
    ApiState& state = *world.state;
    // The answer is dropped on purpose: in the last case the cancel comes too late, and the test
    // judges by the outcome of the download.
    auto cancel = [&state, id = input.request_id] { (void)cancel_download(state, id); };
    if (!c.cancel_on_event.empty()) {
      // The event name is copied, but cancel is held by reference. Both live in the loop body, so
      // the sink must not be called after this round.
      world.on_event = [&, when = c.cancel_on_event](const std::string& event) {
        if (event == when) cancel();
      };
    }
    if (c.arrange) c.arrange(world, cancel);

    auto result = download_content(state, input);
    if (c.installed) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(world.waypoints(), world.package.content) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), new_native_error("download_cancelled",
                                                 "Download cancelled. The previous waypoint file was kept."))
          << c.name;
      EXPECT_EQ(world.waypoints(), kOldFile) << c.name;
    }
    EXPECT_TRUE(world.part_files().empty()) << c.name;
    auto states = world.event_states();
    ASSERT_GE(states.size(), c.tail.size()) << c.name;
    // Compares only the end of the list. The size check above keeps the subtraction from reaching
    // before its beginning.
    EXPECT_EQ(std::vector<std::string>(states.end() - static_cast<long>(c.tail.size()), states.end()), c.tail)
        << c.name;
    EXPECT_EQ(world.downloads.accepted().size(), c.authorizations) << c.name;
    bool artifact = false;
    for (const auto& r : world.world.server->journal()) artifact = artifact || r.path.ends_with("/artifact");
    EXPECT_EQ(artifact, c.artifact_requested) << c.name;
    // The slot and the folder's download lock are free again.
    EXPECT_FALSE(state.download_state.lock().value()->has_value()) << c.name;
    // Taking the lock is the proof that it is free. The lock taken here is a temporary and is let
    // go at the end of the statement.
    EXPECT_TRUE(acquire_folder_lock(world.zel_root(), kDownloadLockName)) << c.name;
  }
}

// The received file must reach the disk before it may replace the old one:
// a flush of it that fails ends the download, and the old file stays.
TEST_F(Downloads, AFailedFlushOfTheReceivedFileKeepsTheOldFile) {
  // The flush hook below captures nothing, so the counter has to be static to be seen from inside
  // it. A static outlives the test, so it is set back to 0 for repeated runs in one process.
  static std::atomic<int> refused{0};
  refused = 0;
  // Only the download's own temporary file fails to flush; every other file
  // (the session, the lanes) flushes as usual.
  platform::ScopedSyncForTesting failing(platform::SyncTarget::file, [](const platform::UniqueFd& file) {
    auto path = platform::final_path(file);
    // The download writes to a hidden file in the target folder whose name starts like this.
    // Matching on it picks out that one flush by the path behind the open file.
    if (path && path->find("/.korvelin-waypoints.json-") != std::string::npos) {
      ++refused;
      return platform::FsStatus(std::unexpected(platform::FsError::failed));
    }
    return ::fsync(file.get()) == 0 ? platform::FsStatus() : std::unexpected(platform::FsError::failed);
  });
  auto result = download_content(*w.state, w.input_for(w.package));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            new_native_error("download_storage_unavailable", "Could not finish saving the content. Please retry."));
  // One attempt and no more: a failed flush is not tried again.
  EXPECT_EQ(refused, 1);
  // The flush comes before the "verifying" stage, so a run that fails here must not have reported
  // it.
  EXPECT_EQ(std::ranges::count(w.event_states(), std::string("verifying")), 0);
  expect_old_file_kept();
}

// A server answer that happens to carry the cancel code is a failure: only
// our own cancel reports "cancelled".
TEST_F(Downloads, ServerCancelCodeIsAFailure) {
  w.world.server->respond("POST", "/v2/distribution/content/update/downloads",
                          DoubleResponse::error(409, "download_cancelled", "x"));
  testing::StderrCapture quiet;
  auto result = download_content(*w.state, w.input_for(w.package));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "download_cancelled");
  // The code is passed on to the caller as the server gave it, but the event follows from who
  // ended the download. Nobody cancelled here, so the page is told "failed".
  EXPECT_EQ(w.event_states().back(), "failed");
  expect_old_file_kept();
}

TEST_F(Downloads, RefusalsBeforeAndAfterTheSlot) {
  // A held download lock on the folder: busy at once, nothing requested.
  {
    // Held by the test until the end of this block, in the same process as the download. The lock
    // has to count as taken there too.
    auto held = acquire_folder_lock(w.zel_root(), kDownloadLockName);
    ASSERT_TRUE(held);
    auto busy = download_content(*w.state, w.input_for(w.package));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "download_busy");
    EXPECT_EQ(busy.error().message, "This folder is in use by another launcher operation. Wait for it to finish and retry.");
    EXPECT_EQ(w.event_states().back(), "failed");
    // The folder is locked before the authorisation, so a busy folder does not use one up on the
    // server.
    EXPECT_TRUE(w.downloads.accepted().empty());
  }
  // A lock name taken by a folder: no launcher holds it, so it is not
  // "busy"; waiting would never mend it.
  {
    // A file left under this name by the block above has to go first, because a folder cannot be
    // created in its place.
    std::filesystem::remove(w.zel_root() + "/.korvelin-download.lock");
    std::filesystem::create_directory(w.zel_root() + "/.korvelin-download.lock");
    auto blocked = download_content(*w.state, w.input_for(w.package));
    // Removed before the checks, since the last download of this test needs the name for a real
    // lock.
    std::filesystem::remove(w.zel_root() + "/.korvelin-download.lock");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), new_native_error("download_storage_unavailable",
                                                "Could not save the content. Check free disk space and folder "
                                                "permissions, then retry or choose another folder."));
    EXPECT_TRUE(w.downloads.accepted().empty());
  }
  // A language outside the table.
  DownloadInput lower = w.input_for(w.package);
  // The table tells letter case apart: "EN" is the code that other tests download with, and "en"
  // is not in it.
  lower.language = "en";
  auto stale = download_content(*w.state, lower);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), new_native_error("content_update_stale",
                                            "The selected catalog language is invalid. Refresh the catalog and retry."));
  // An invalid field: no event, slot untouched.
  const size_t before = w.events().size();
  DownloadInput broken = w.input_for(w.package);
  broken.package_code.clear();
  auto invalid = download_content(*w.state, broken);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "validation_error");
  EXPECT_EQ(w.events().size(), before);
  // Signed out after "preparing": no closing event, and the slot is free for the next one.
  ASSERT_TRUE(auth_logout(*w.state));
  auto signed_out = download_content(*w.state, w.input_for(w.package));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(w.event_states().back(), "preparing");
  w.sign_in(*w.state);
  // A download that succeeds is the proof here: had the signed-out run kept the slot or the folder
  // lock, this one would be refused.
  EXPECT_TRUE(download_content(*w.state, w.input_for(w.package)));
  EXPECT_EQ(w.waypoints(), w.package.content);
}

TEST_F(Downloads, HistoryThatCannotBeSavedIsAWarning) {
  std::filesystem::create_directories(w.world.folders.dir.join("data/KorvelinLauncher/downloads"));
  // A history that does not parse makes the saving fail without touching the zel folder, so the
  // installation itself has nothing in its way.
  w.world.folders.dir.write("data/KorvelinLauncher/downloads/history.json", "not json");
  testing::StderrCapture captured;
  auto record = download_content(*w.state, w.input_for(w.package));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->warning, "Content was installed and verified, but download history could not be saved.");
  EXPECT_NE(captured.text().find("[korvelin-api] history_save_failed installation_completed=true\n"), std::string::npos);
  // The warning travels in the record alone. By then the new file is in place, so the page must
  // not be told that the download failed.
  EXPECT_EQ(w.event_states().back(), "completed");
  EXPECT_EQ(w.waypoints(), w.package.content);
}

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

// "downloading" is paced by the injected monotonic clock: after the first
// one at 0, never two within 100 ms of that clock, and a clock that went
// backwards sends nothing.
TEST(DownloadProgress, PacedByTheMonotonicClock) {
  testing::DownloadWorld w;
  // Small pieces give the download many chances to report progress, so the pacing has something to
  // hold back.
  w.downloads.set_artifact_chunk_size(1024);
  std::atomic<int64_t> fake_ms{0};
  std::mutex mutex;
  std::vector<int64_t> sent_at;
  w.on_event = [&](const std::string& state) {
    // The sink may be called from another thread than the test's, so sent_at is guarded and the
    // fake time is atomic.
    std::lock_guard lock(mutex);
    if (state == "downloading") sent_at.push_back(fake_ms.load());
  };
  TransferClocks clocks;
  int readings = 0;
  clocks.monotonic = [&] {
    // 30 ms per reading, with one step back in the middle.
    ++readings;
    // Readings 1 to 6 give 30 to 180 ms, the seventh falls to -20, and the next ones go on with
    // 10, 40 and 70. Time since the last event is negative for a while, and pacing must treat that
    // as too early.
    fake_ms += readings == 7 ? -200 : 30;
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fake_ms.load()));
  };
  // The empty third argument is a stop token without a source, so this run cannot be stopped
  // through it.
  auto record = download_content(*w.state, w.input_for(w.package), {}, clocks);
  ASSERT_TRUE(record) << record.error().message;
  std::lock_guard lock(mutex);
  ASSERT_GE(sent_at.size(), 1u);
  // Starts at 2 and so leaves out the gap between the first two events, as the first one is not
  // paced. A step backwards would fail here too, since its difference is below 0.
  for (size_t i = 2; i < sent_at.size(); ++i) EXPECT_GE(sent_at[i] - sent_at[i - 1], 100) << i;
  const auto events = w.events();
  uint64_t last = 0;
  for (const auto& e : events) {
    if (e.state != "downloading") continue;
    // Equal counts are allowed, smaller ones are not: the bar on the page may pause but must not
    // run back.
    EXPECT_GE(*e.bytes, last);
    last = *e.bytes;
  }
}

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

using testing::DoubleResponse;
using testing::Fault;

constexpr const char* kPrevious = "{\"previous\":1}";

TEST(DownloadAuthorization, AnswersThatCannotBeTrustedKeepTheFolderUntouched) {
  testing::DownloadWorld w;
  w.world.folders.dir.write("zel/waypoints.json", kPrevious);
  const std::string path = "/v2/distribution/content/update/downloads";
  // A well-formed artifact path, so the cases that use it are refused for their host or their
  // query and not for the path.
  const std::string artifact = "/v2/distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950e/artifact";
  struct Case {
    const char* name;
    DoubleResponse answer;
    NativeError error;
  };
  const NativeError malformed = new_native_error("malformed_response", "The response could not be read.");
  const NativeError invalid =
      new_native_error("invalid_response", "Korvelin returned invalid download information. Retry the download.");
  // The errors mark two kinds of refusal. An answer that cannot be read as the expected JSON is
  // malformed, which includes a key given twice; one that reads well but points to an unacceptable
  // address is invalid.
  const Case cases[] = {
      {"no downloadUrl", DoubleResponse::json(200, "{}"), malformed},
      {"downloadUrl twice", DoubleResponse::json(200, R"({"downloadUrl":"a","downloadUrl":"b"})"), malformed},
      {"trailing bytes", DoubleResponse::json(200, R"({"downloadUrl":"a"} x)"), malformed},
      {"another host", DoubleResponse::json(200, R"({"downloadUrl":"https://cdn.example.com)" + artifact + "\"}"),
       invalid},
      {"a query", DoubleResponse::json(200, "{\"downloadUrl\":\"" + w.world.server->url(artifact) + "?x=1\"}"),
       invalid},
      {"an HTTP failure falls back on the download sentence", DoubleResponse::error(500, "weird_code"),
       new_native_error("server_unavailable", "Korvelin is temporarily unavailable. Please retry.")},
  };
  for (const auto& c : cases) {
    w.world.server->respond("POST", path, c.answer);
    testing::StderrCapture quiet;
    auto result = download_content(*w.state, w.input_for(w.package));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.error.code) << c.name;
    // For the HTTP failure the code alone is fixed, so its message is not compared with the table.
    if (c.error.code != "server_unavailable") {
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_EQ(w.waypoints(), kPrevious) << c.name;
    EXPECT_TRUE(w.part_files().empty()) << c.name;
    EXPECT_EQ(w.event_states().back(), "failed") << c.name;
  }
  // The label's own fallback: a 418 has no sentence of its own.
  w.world.server->respond("POST", path, DoubleResponse::error(418, "weird_code"));
  // The status and the code are both unknown to the launcher, which leaves the general sentence
  // for downloads as the message.
  testing::StderrCapture quiet;
  auto teapot = download_content(*w.state, w.input_for(w.package));
  ASSERT_FALSE(teapot);
  EXPECT_EQ(teapot.error().message, "Could not download the content. Please retry.");
}

TEST(DownloadAuthorization, PickedFolderAndTheChineseLane) {
  testing::DownloadWorld w;
  const auto chinese = w.downloads.add_package("pack", "1.0", "{\"zh\":1}");
  w.downloads.set_lane(w.account_id, "zh-CN", {chinese});
  const std::string picked = w.world.folders.dir.join("picked/deeper");
  std::filesystem::create_directories(picked);
  // Puts the folder in the selection as a pick would. Without this the destination rule would
  // refuse it before anything is requested.
  ASSERT_TRUE(accept_picked_folder(w.state->folder_selection, PickedFolder{PickedFolder::Kind::path, picked}));
  std::filesystem::remove_all(w.zel_root());  // created again by the download

  DownloadInput input = w.input_for(chinese);
  // "CN" is the launcher's own language code. The server knows the lane as "zh-CN", so the request
  // must carry that while the record keeps "CN".
  input.language = "CN";
  input.destination = picked;
  auto record = download_content(*w.state, input);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(w.world.folders.dir.read("picked/deeper/waypoints.json"), "{\"zh\":1}");
  EXPECT_TRUE(std::filesystem::is_directory(w.zel_root()));
  EXPECT_EQ(record->local_path, picked + "/waypoints.json");
  EXPECT_EQ(record->language, "CN");
  const auto accepted = w.downloads.accepted();
  ASSERT_EQ(accepted.size(), 1u);
  auto body = parse_json_strict(accepted[0].body).value();
  EXPECT_EQ(body["contentLocale"], "zh-CN");
  // With a picked folder the two paths in the observation differ: one names the file in the picked
  // folder, the other still names the zel root.
  EXPECT_EQ(body["destinationObservation"]["destinationPath"], picked + "/waypoints.json");
  EXPECT_EQ(body["destinationObservation"]["zelRoot"], w.zel_root());
  size_t checks = 0;
  // Adds 1 for each request with exactly this path. One check of the Chinese lane is enough for
  // the whole download.
  for (const auto& r : w.world.server->journal()) checks += r.path == "/v2/distribution/content/update/zh-CN";
  EXPECT_EQ(checks, 1u);
}

// Signing out cancels the running download; a dropped command task reports
// nothing. Both free the slot and keep the previous file.
TEST(DownloadCancel, SignOutAndDroppedTask) {
  {
    testing::DownloadWorld w;
    w.world.folders.dir.write("zel/waypoints.json", kPrevious);
    ApiState& state = *w.state;
    // The sign-out runs on the server's thread while the transfer waits for
    // its answer; the download may end before the sign-out does, so the
    // test waits for both before the world goes away.
    std::promise<Status> signed_out;
    // A promise can be set only once, so this script counts on a single artifact request; a second
    // one would throw on the server's thread.
    w.downloads.script_artifact([&state, &signed_out](DoubleResponse& r) {
      signed_out.set_value(auth_logout(state));
      // Without the stall the body could arrive in full before the sign-out has cancelled
      // anything.
      r.fault = Fault::stall;
      r.fault_after = 1000;
    });
    auto result = download_content(state, w.input_for(w.package));
    EXPECT_TRUE(signed_out.get_future().get());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "download_cancelled");
    EXPECT_EQ(w.event_states().back(), "cancelled");
    EXPECT_EQ(w.waypoints(), kPrevious);
    EXPECT_TRUE(w.part_files().empty());
  }
  {
    testing::DownloadWorld w;
    w.world.folders.dir.write("zel/waypoints.json", kPrevious);
    // The stop source plays the command task. Stopping it ends the download through its token, not
    // through cancel_download(), and there is no one left to report to.
    std::stop_source task;
    w.downloads.script_artifact([&task](DoubleResponse& r) {
      task.request_stop();
      r.fault = Fault::stall;
      r.fault_after = 1000;
    });
    auto result = download_content(*w.state, w.input_for(w.package), task.get_token());
    EXPECT_FALSE(result);
    const auto states = w.event_states();
    // Neither closing event may appear: a dropped task ends in silence, unlike the sign-out above,
    // which reports "cancelled".
    EXPECT_EQ(std::count(states.begin(), states.end(), "cancelled") + std::count(states.begin(), states.end(), "failed"),
              0);
    EXPECT_FALSE(w.state->download_state.lock().value()->has_value());
    EXPECT_EQ(w.waypoints(), kPrevious);
    EXPECT_TRUE(w.part_files().empty());
  }
}

}  // namespace
}  // namespace korvelin
