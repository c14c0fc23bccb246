/*
 * Runs check_for_updates, download_update and install_downloaded_update against a scripted
 * component and compares three things: the returned result, the stored UpdateStatus and the
 * emitted events. A Fixture owns the script, the UpdateState and the event recorder. A test
 * usually puts the state into a named phase, adjusts the script, and then runs an operation. One
 * table pairs starting states with operations, another pairs failures with their fixed messages,
 * and the remaining tests cover progress counting, overlapping calls and a stopped check.
 */
#include "updater/update_operations.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "support/fake_updater.h"

namespace korvelin {
namespace {

using testing::FakeUpdaterScript;

// The emit lambda captures this, so a Fixture must stay where it was built; the mutex member
// already rules out copying and moving it.
struct Fixture {
  // The updater with no shell: the fake component and a recorder of events.
  Fixture() {
    // The component is built on the same script object that tests edit afterwards, so changes to
    // f.script still steer a later operation.
    updater.component = testing::fake_updater_component(script);
    updater.emit = [this](std::string event, std::string payload_json) {
      std::lock_guard lock(emitted_mutex);
      emitted.push_back({std::move(event), std::move(payload_json)});
    };
    // The answer has two layers: an unexpected value is a failed check, an empty optional is a
    // check that found nothing newer, and a filled one is a release.
    script->check_answer = std::optional(testing::fake_release("0.1.8"));
    // The chunks add up to the announced total and to the three bytes of the answer, so a default
    // download ends at 3 of 3.
    script->chunks = {1, 2};
    script->announced_total = 3;
    script->download_answer = std::vector<uint8_t>{7, 8, 9};
    // Installation fails unless a test says otherwise, which is why accepted installs in the state
    // table end in "failed". The text given here must not reach the caller, who gets a fixed
    // message.
    script->install_answer = std::unexpected(std::string("component text"));
  }
  // The states the updater can be found in, with what each holds.
  void put(const std::string& name) {
    const auto release = testing::fake_release("0.1.8");
    const std::vector<uint8_t> bytes{1, 2, 3, 4};
    std::lock_guard lock(state->mutex);
    // Both are cleared first, so a phase whose branch stores neither really holds neither,
    // whatever the state held before.
    state->pending_update.reset();
    state->downloaded_bytes.reset();
    if (name == "available") {
      state->status = {"available", "0.1.8", std::nullopt, std::nullopt, std::nullopt};
      state->pending_update = release;
    } else if (name == "downloading") {
      state->status = {"downloading", "0.1.8", 0, std::nullopt, std::nullopt};
    } else if (name == "ready") {
      state->status = {"ready", "0.1.8", 4, 4, std::nullopt};
      state->pending_update = release;
      state->downloaded_bytes = bytes;
    } else if (name == "installing") {
      state->status = {"installing", "0.1.8", 4, 4, std::nullopt};
    } else if (name == "failed") {
      state->status = {"failed", std::nullopt, std::nullopt, std::nullopt, "Korvelin could not check for updates."};
    } else if (name == "failed-install") {
      // The status text is "failed" as in the branch above, but the release and bytes are kept.
      // That difference decides whether an install may run: this one is accepted, the plain
      // failure is refused with update_not_ready.
      state->status = {"failed", "0.1.8", 4, 4, "Korvelin could not start the update installer."};
      state->pending_update = release;
      state->downloaded_bytes = bytes;
    } else {
      // Other names, such as "idle", "up_to_date" and "checking", become the status text as they
      // are, so a misspelt name is not caught here.
      state->status = {name, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    }
  }
  // Returns the payloads alone, in the order they were emitted, and checks the event name of each
  // on the way.
  std::vector<std::string> events() {
    std::lock_guard lock(emitted_mutex);
    std::vector<std::string> payloads;
    for (const auto& [event, payload_json] : emitted) {
      EXPECT_EQ(event, "korvelin://update-progress");
      payloads.push_back(payload_json);
    }
    return payloads;
  }
  UpdateStatus status() { return update_status_snapshot(*state); }
  std::shared_ptr<FakeUpdaterScript> script = std::make_shared<FakeUpdaterScript>();
  std::shared_ptr<UpdateState> state = new_update_state();
  std::mutex emitted_mutex;
  std::vector<std::pair<std::string, std::string>> emitted;  // event, payload
  // Declared last and so destroyed first, while the mutex and the vector its emit lambda writes to
  // still exist.
  UpdaterApp updater;
};

enum class Op { check, download, install };

Result<UpdateStatus> run(Fixture& f, Op op) {
  switch (op) {
    case Op::check:
      return check_for_updates(f.updater, *f.state);
    case Op::download:
      return download_update(f.updater, *f.state);
    case Op::install:
      return install_downloaded_update(f.updater, *f.state, AfterInstall::start_launcher);
  }
  // Reached only with a value outside the enumerators; it gives the function a return on that path
  // too.
  return fail("unreachable", "");
}

// The 27 rows are nine starting states times three operations. A new state needs a row for each
// operation, and a matching branch in put when it holds more than its name.
TEST(UpdateOperations, EachCommandFromEachState) {
  struct Case {
    const char* from;
    Op op;
    const char* refusal;  // the refusal code, or null when the operation runs
    const char* to;       // the state afterwards when it runs
    size_t events;
  };
  // An accepted check counts two events, "checking" and its outcome. A refusal counts none, and
  // the three running states refuse with update_busy whichever operation is asked for.
  const Case cases[] = {
      {"idle", Op::check, nullptr, "available", 2},
      {"up_to_date", Op::check, nullptr, "available", 2},
      {"available", Op::check, nullptr, "available", 2},
      {"ready", Op::check, nullptr, "available", 2},
      {"failed", Op::check, nullptr, "available", 2},
      {"failed-install", Op::check, nullptr, "available", 2},
      {"checking", Op::check, "update_busy", nullptr, 0},
      {"downloading", Op::check, "update_busy", nullptr, 0},
      {"installing", Op::check, "update_busy", nullptr, 0},

      {"available", Op::download, nullptr, "ready", 4},  // downloading 0, 1, 3, then ready
      {"idle", Op::download, "update_not_available", nullptr, 0},
      {"up_to_date", Op::download, "update_not_available", nullptr, 0},
      {"ready", Op::download, "update_not_available", nullptr, 0},
      {"failed", Op::download, "update_not_available", nullptr, 0},
      {"failed-install", Op::download, "update_not_available", nullptr, 0},
      {"checking", Op::download, "update_busy", nullptr, 0},
      {"downloading", Op::download, "update_busy", nullptr, 0},
      {"installing", Op::download, "update_busy", nullptr, 0},

      {"ready", Op::install, nullptr, "failed", 2},  // installing, then the start failure
      {"failed-install", Op::install, nullptr, "failed", 2},
      {"idle", Op::install, "update_not_ready", nullptr, 0},
      {"up_to_date", Op::install, "update_not_ready", nullptr, 0},
      {"available", Op::install, "update_not_ready", nullptr, 0},
      {"failed", Op::install, "update_not_ready", nullptr, 0},
      {"checking", Op::install, "update_busy", nullptr, 0},
      {"downloading", Op::install, "update_busy", nullptr, 0},
      {"installing", Op::install, "update_busy", nullptr, 0},
  };
  // The lookup uses at(), which throws on an unknown key, so a new refusal code in the table needs
  // its message here.
  const std::map<std::string, std::string> messages = {
      {"update_busy", "An update operation is already in progress."},
      {"update_not_available", "There is no update ready to download."},
      {"update_not_ready", "The update has not been downloaded and verified."},
  };
  for (const auto& c : cases) {
    // The operation shows up as a number in a failure trace: 0 is check, 1 is download, 2 is
    // install.
    SCOPED_TRACE(std::string(c.from) + " op " + std::to_string(static_cast<int>(c.op)));
    Fixture f;
    f.put(c.from);
    // Taken before the operation runs, so that a refusal can be shown to have changed neither the
    // status nor what was held.
    const UpdateStatus before = f.status();
    const bool had_release = f.state->pending_update.has_value();
    const bool had_bytes = f.state->downloaded_bytes.has_value();
    auto result = run(f, c.op);
    EXPECT_EQ(f.events().size(), c.events);
    if (c.refusal) {
      // This must be an ASSERT because error() may only be read from a failed result; it ends the
      // whole test, not just this row.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), new_native_error(c.refusal, messages.at(c.refusal)));
      EXPECT_EQ(f.status(), before);
      EXPECT_EQ(f.state->pending_update.has_value(), had_release);
      EXPECT_EQ(f.state->downloaded_bytes.has_value(), had_bytes);
      continue;
    }
    EXPECT_EQ(f.status().state, c.to);
    if (std::string(c.to) == "available") {
      EXPECT_EQ(*result, (UpdateStatus{"available", "0.1.8", std::nullopt, std::nullopt, std::nullopt}));
      EXPECT_TRUE(f.state->pending_update);
      EXPECT_FALSE(f.state->downloaded_bytes);  // a check forgets an earlier package
    } else if (std::string(c.to) == "ready") {
      EXPECT_EQ(*result, (UpdateStatus{"ready", "0.1.8", 3, 3, std::nullopt}));
      EXPECT_EQ(f.state->downloaded_bytes, (std::vector<uint8_t>{7, 8, 9}));
    } else {
      EXPECT_EQ(result.error(), new_native_error("update_failed", "Korvelin could not start the update installer."));
      // The counts 4 and 4 come from put, which shows that a failed install keeps the version and
      // sizes of the finished download.
      EXPECT_EQ(f.status(), (UpdateStatus{"failed", "0.1.8", 4, 4, "Korvelin could not start the update installer."}));
      EXPECT_TRUE(f.state->pending_update && f.state->downloaded_bytes);  // kept for another try
    }
  }
}

TEST(UpdateOperations, DownloadEventsCountChunksAndKeepTheAnnouncedTotal) {
  Fixture f;
  f.put("available");
  // A download emits one event at zero, one for each chunk and one for "ready". Here the running
  // count goes 0, 5, 5, 12, so the empty chunk still gets its own event with an unchanged count.
  f.script->chunks = {5, 0, 7};
  f.script->announced_total = std::nullopt;
  f.script->download_answer = std::vector<uint8_t>(12, 1);
  auto ready = download_update(f.updater, *f.state);
  ASSERT_TRUE(ready);
  EXPECT_EQ(f.events(), (std::vector<std::string>{
                            R"({"state":"downloading","version":"0.1.8","bytesReceived":0,"totalBytes":null,"error":null})",
                            R"({"state":"downloading","version":"0.1.8","bytesReceived":5,"totalBytes":null,"error":null})",
                            R"({"state":"downloading","version":"0.1.8","bytesReceived":5,"totalBytes":null,"error":null})",
                            R"({"state":"downloading","version":"0.1.8","bytesReceived":12,"totalBytes":null,"error":null})",
                            R"({"state":"ready","version":"0.1.8","bytesReceived":12,"totalBytes":null,"error":null})",
                        }));
  // The count saturates instead of wrapping.
  Fixture g;
  g.put("available");
  // The first chunk already brings the count to the largest 64-bit value, and adding 2 would wrap
  // it to 1. Event 0 is the start and event 1 the first chunk, so event 2 holds the count after
  // the overflow.
  g.script->chunks = {18446744073709551615ull, 2};
  ASSERT_TRUE(download_update(g.updater, *g.state));
  EXPECT_NE(g.events()[2].find(R"("bytesReceived":18446744073709551615)"), std::string::npos);
}

// The scripted error texts differ from the expected messages on purpose: only the fixed wording
// may appear in the result, the status and the last event.
TEST(UpdateOperations, FailuresAnswerTheFixedTextAndDropTheRelease) {
  struct Case {
    const char* from;
    Op op;
    std::function<void(FakeUpdaterScript&)> script;
    const char* message;
  };
  const Case cases[] = {
      {"idle", Op::check, [](FakeUpdaterScript& s) { s.build_fails = true; }, "Korvelin could not initialize the updater."},
      {"ready", Op::check, [](FakeUpdaterScript& s) { s.check_answer = std::unexpected(std::string("503 at host")); },
       "Korvelin could not check for updates."},
      {"available", Op::download,
       [](FakeUpdaterScript& s) { s.download_answer = std::unexpected(std::string("bad signature")); },
       "Korvelin could not download or verify the update."},
      {"available", Op::download, [](FakeUpdaterScript& s) { s.build_fails = true; },
       "Korvelin could not download or verify the update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Fixture f;
    f.put(c.from);
    c.script(*f.script);
    auto result = run(f, c.op);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), new_native_error("update_failed", c.message));
    const UpdateStatus failed{"failed", std::nullopt, std::nullopt, std::nullopt, c.message};
    EXPECT_EQ(f.status(), failed);
    EXPECT_EQ(f.events().back(), serialize_update_status(failed));
    // The "ready" row starts with both a release and bytes, so this also shows that a failed check
    // discards a package that was already downloaded.
    EXPECT_FALSE(f.state->pending_update || f.state->downloaded_bytes);
    // Nothing is left to download or install; a new check may run.
    EXPECT_EQ(run(f, Op::download).error().code, "update_not_available");
    EXPECT_EQ(run(f, Op::install).error().code, "update_not_ready");
  }
}

TEST(UpdateOperations, NoNewerReleaseIsUpToDateAndTwoChecksTogetherRunOnce) {
  Fixture f;
  f.script->check_answer = std::optional<UpdateRelease>();
  // The first latch tells the test that the worker is inside the component; the second holds it
  // there. Without the first, the calls below could run before the worker's check had begun.
  std::latch inside(1);
  std::latch release_check(1);
  f.script->during = [&] {
    inside.count_down();
    release_check.wait();
  };
  std::optional<Result<UpdateStatus>> first;
  std::thread worker([&] { first = check_for_updates(f.updater, *f.state); });
  inside.wait();
  EXPECT_EQ(f.status().state, "checking");
  // The refusal has to come without reaching the component: an accepted check would wait in the
  // script on this thread, which is the one that has to open the latch.
  EXPECT_EQ(check_for_updates(f.updater, *f.state).error().code, "update_busy");
  EXPECT_EQ(download_update(f.updater, *f.state).error().code, "update_busy");
  // The latch must open before join, or the worker would never finish. After join its write to
  // first can be read without a lock.
  release_check.count_down();
  worker.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (UpdateStatus{"up_to_date", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(f.script->checks, 1);
  // One event for "checking" and one for "up_to_date"; the two refused calls added none.
  EXPECT_EQ(f.events().size(), 2u);
}

TEST(UpdateOperations, AnAbandonedCheckLeavesTheStatus) {
  Fixture f;
  std::stop_source stop;
  // The stop arrives while the component is being asked, after "checking" was stored and emitted.
  // The scripted release is then not reported, so that first event stays the only one.
  f.script->during = [&] { stop.request_stop(); };
  auto result = check_for_updates(f.updater, *f.state, stop.get_token());
  EXPECT_FALSE(result);
  EXPECT_EQ(f.status().state, "checking");
  EXPECT_EQ(f.events().size(), 1u);
}

}  // namespace
}  // namespace korvelin
