/*
 * Checks start-up from its single steps to whole runs in normal and helper mode, and the stop of
 * the task runtime at the end. The single steps are called directly, several with tables of inputs
 * under environment variables held for one scope; the environment belongs to the whole process, so
 * these cases must not run in parallel within one. The mode runs put their own factory into
 * StartupOptions, which records what it is given and passes the built headless application to the
 * test through a promise. Normal mode runs on a second thread while the test sends a command and a
 * close.
 */
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/api_origin.h"
#include "app/shell_factory.h"
#include "app/startup.h"
#include "config/asset_table.h"
#include "core/task_runtime.h"
#include "support/api_state_fixture.h"
#include "support/installer_fixture.h"
#include "support/temp_dir.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ScopedEnv;

// What a child started now sees of the variable.
std::string child_sees(const char* name) {
  // For a name X the child runs printf %s "${X-unset}". Without a colon before the dash, the shell
  // puts in "unset" for a missing variable alone, so one that is set but empty prints nothing and
  // can be told apart.
  const std::string command = std::string("sh -c 'printf %s \"${") + name + "-unset}\"'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  char buffer[256];
  std::string out;
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(ProcessMode, HelperVariableSelectsModeAndIsAlwaysRemoved) {
  struct Case {
    std::optional<std::string> value;
    ProcessMode mode;
    std::string request;
  };
  // A value that is set but empty still selects the helper, with an empty request. One that is not
  // UTF-8 counts as no request at all, yet it is removed like the others.
  const Case cases[] = {
      {std::nullopt, ProcessMode::normal, ""},
      {"", ProcessMode::helper, ""},
      {"4242:0.2.0", ProcessMode::helper, "4242:0.2.0"},
      {"42:\xff", ProcessMode::normal, ""},  // not UTF-8
  };
  for (const auto& c : cases) {
    ScopedEnv env(kHelperVariable, c.value);
    auto choice = take_process_mode();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->mode, c.mode) << c.value.value_or("<unset>");
    EXPECT_EQ(choice->request, c.request);
    EXPECT_EQ(std::getenv(kHelperVariable), nullptr);
    EXPECT_EQ(child_sees(kHelperVariable), "unset");
  }
}

// Rows with several faults fix the order of the checks: the http row with a user and a query
// reports its scheme, and the IPv6 row with port 8443 reports its host, not its port.
TEST(ProductionOrigin, ChecksInOrderWithTheirTexts) {
  struct Case {
    const char* url;
    std::string expected;  // the origin text, or the failure's beginning
    bool ok;
  };
  // In the dot segment row %2E%2e reads as "..", so /v2/.. comes down to / and passes, while /v2
  // alone is refused. Of the refused numbers, a browser would read 2130706433 as 127 * 2^24 + 1,
  // which is the loopback address, and 010 as octal 8.
  const Case cases[] = {
      {"https://launcher-api.korvelin.net", "https://launcher-api.korvelin.net", true},
      {"https://API.Example.COM/", "https://api.example.com", true},
      {"https://api.example.com:443/", "https://api.example.com", true},  // the default port is no port
      // Read as a browser reads it: spaces around and line breaks inside are
      // dropped, the slashes after "https:" are optional, a backslash is "/", dot
      // segments resolve, and an empty password is none.
      {" https://api.example.com/\n", "https://api.example.com", true},
      {"https:api.example.com", "https://api.example.com", true},
      {"https://api.example.com\\", "https://api.example.com", true},
      {"https://api.example.com/./", "https://api.example.com", true},
      {"https://api.example.com/v2/%2E%2e", "https://api.example.com", true},
      {"https://:@api.example.com/", "https://api.example.com", true},
      {"launcher-api.korvelin.net", "production API origin", false},
      {"mailto:ops@example.com", "production API must use HTTPS", false},
      {"https://bad host/", "production API origin", false},
      {"https://127.0.0.1:8443", "assertion failed: url.port().is_none()", false},
      {"https://10.0.255.1", "https://10.0.255.1", true},
      {"https://api-2.Example.com", "https://api-2.example.com", true},
      // Only host names and dotted quads in range: libcurl refuses or reads
      // differently what a browser would let through here.
      {"https://l)HT", "production API origin: invalid domain character", false},
      {"https://a!b$c&d'e(f)g*h+i,j;k=l`m{n}o~p", "production API origin: invalid domain character", false},
      {"https://api_1.example.com", "production API origin: invalid domain character", false},
      {"https://0", "production API origin: invalid IPv4 address", false},
      {"https://0x7f.1", "production API origin: invalid IPv4 address", false},
      {"https://1.2.3.256", "production API origin: invalid IPv4 address", false},
      {"https://1.2.3", "production API origin: invalid IPv4 address", false},
      {"https://010.0.0.1", "production API origin: invalid IPv4 address", false},
      {"https://2130706433", "production API origin: invalid IPv4 address", false},
      {"https://example.0x10", "production API origin: invalid IPv4 address", false},
      {"https://api..example.com", "production API origin: empty host label", false},
      {"https://.example.com", "production API origin: empty host label", false},
      {"https://[::1]", "production API origin: IPv6 hosts are not supported", false},
      {"https://[::1]:8443/", "production API origin: IPv6 hosts are not supported", false},
      {"http://api.example.com/", "production API must use HTTPS", false},
      {"http://user@api.example.com/?q", "production API must use HTTPS", false},
      {"https://user@api.example.com/",
       "assertion failed: url.username().is_empty() && url.password().is_none()", false},
      {"https://:secret@api.example.com/",
       "assertion failed: url.username().is_empty() && url.password().is_none()", false},
      {"https://api.example.com/?q=1", "assertion failed: url.query().is_none() && url.fragment().is_none()", false},
      {"https://api.example.com/#top", "assertion failed: url.query().is_none() && url.fragment().is_none()", false},
      {"https://api.example.com/v2", "assertion `left == right` failed", false},
      {"https://api.example.com/./v2", "assertion `left == right` failed", false},
      {"https://user:@api.example.com/",
       "assertion failed: url.username().is_empty() && url.password().is_none()", false},
      {"https://api.example.com:8443/", "assertion failed: url.port().is_none()", false},
  };
  for (const auto& c : cases) {
    auto result = check_production_origin(c.url);
    // Has to stop a mismatch before the next check, which reads the value or the error according
    // to c.ok; reading the side that is not there is undefined.
    ASSERT_EQ(result.has_value(), c.ok) << c.url;
    EXPECT_THAT(c.ok ? *result : result.error(), StartsWith(c.expected)) << c.url;
  }
}

TEST(ZelRoot, DefaultValueAndRefusal) {
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path());
  {
    ScopedEnv unset(kZelRootVariable, std::nullopt);
    EXPECT_EQ(resolve_zel_root(), home.path() + "/zel");
  }
  {
    ScopedEnv not_utf8(kZelRootVariable, "/srv/\xff");
    EXPECT_EQ(resolve_zel_root(), home.path() + "/zel");
  }
  {
    ScopedEnv given(kZelRootVariable, home.path() + "/games/zel/");
    EXPECT_EQ(resolve_zel_root(), home.path() + "/games/zel");
  }
  // An empty value is set, not missing, so it is refused like the others and does not bring back
  // the default.
  for (std::string bad : {"/etc/zel", "relative/zel", "", "/"}) {
    ScopedEnv given(kZelRootVariable, bad);
    auto result = resolve_zel_root();
    ASSERT_FALSE(result) << bad;  // never falls back to the default
    EXPECT_THAT(result.error().text,
                StartsWith("valid KORVELIN_ZEL_ROOT native configuration: NativeError { code: \"invalid_destination\""));
  }
}

// Sessions over the built-in origin are production ones, unless the clients
// send that origin's host elsewhere, as the local demo does.
TEST(ApiStateLabel, ProductionOnlyWhenTheBuiltInOriginIsReachedAsItSays) {
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path());
  ScopedEnv zel(kZelRootVariable, std::nullopt);
  const std::string origin(production_api_origin());
  auto direct = build_api_state(origin, HttpWiring{});
  ASSERT_TRUE(direct);
  EXPECT_EQ(environment_label(**direct), "Production");
  HttpWiring demo;
  demo.connect_to.push_back({origin.substr(std::string_view("https://").size()), 443, "127.0.0.1", 18443});
  auto redirected = build_api_state(origin, demo);
  ASSERT_TRUE(redirected);
  EXPECT_EQ(environment_label(**redirected), "Local development");
}

TEST(ContextThread, RunsOnAnEightMebibyteStackAndFailsWithCode101) {
  std::size_t stack = 0;
  // The callable runs on the context's thread, so pthread_self() there names that thread and not
  // the test's. The size is written through a reference and read after the call has come back with
  // the result.
  auto built = build_context_on_thread([&]() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_generated_context(embedded_asset_table());
  });
  ASSERT_TRUE(built);
  EXPECT_GE(stack, 8u * 1024 * 1024);

  auto failed = build_context_on_thread([]() -> TextResult<GeneratedContext> {
    return std::unexpected("bad version text");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().exit_code, 101);
  // An exception that left the thread's function would end the process, so it has to come back as
  // the same kind of failure as a returned error.
  auto threw = build_context_on_thread([]() -> TextResult<GeneratedContext> {
    throw std::runtime_error("fatal inside");
  });
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error().exit_code, 101);
  EXPECT_THAT(threw.error().text, HasSubstr("failed during its creation"));
}

// A headless factory that hands the built application to the test.
struct CapturingFactory {
  // Can be fulfilled once, so one factory serves one build. The pointer does not own the
  // application, which belongs to the run and must not be used after that ends.
  std::promise<shell::HeadlessApp*> built;
  std::vector<std::type_index> state_order;
  // Filled when the shell is asked for, not when it is built. In a normal run an empty list
  // therefore shows that start-up stopped before the factory.
  std::vector<std::string> windows;

  StartupOptions options() {
    StartupOptions options;
    options.make_shell = [this](GeneratedContext context, ProcessMode) -> std::unique_ptr<shell::Shell> {
      for (const auto& w : context.config.windows) windows.push_back(w.label);
      struct Capturing : shell::Shell {
        Capturing(shell::HeadlessConfig c, CapturingFactory* f) : inner(std::move(c)), factory(f) {}
        TextResult<std::unique_ptr<shell::ShellApp>> build(shell::ShellSetup setup) override {
          factory->state_order = setup.states.registration_order();
          auto app = inner.build_headless(std::move(setup));
          // Both lists are written by now, so a test that has waited on the future may read them
          // from its own thread. The application may not have started yet at this point.
          factory->built.set_value(app.get());
          return std::unique_ptr<shell::ShellApp>(std::move(app));
        }
        shell::HeadlessShell inner;
        CapturingFactory* factory;
      };
      return std::make_unique<Capturing>(headless_config_from(context), this);
    };
    return options;
  }
};

// The installer folders of updates cut off earlier, in a temporary folder of
// its own: one past the age rule, one not.
struct EarlierInstallerFolders {
  testing::TempDir dir;
  ScopedEnv tmpdir{"TMPDIR", dir.path()};
  EarlierInstallerFolders() {
    // 70 and 50 minutes lie on either side of the age limit: a start removes the first folder and
    // keeps the second.
    for (const auto& [name, age] : {std::pair{"korvelin-update-Old123", std::chrono::minutes(70)},
                                    std::pair{"korvelin-update-New123", std::chrono::minutes(50)}}) {
      std::filesystem::create_directory(dir.join(name));
      dir.write(std::string(name) + "/korvelin-launcher-installer.sh", "installer");
      // Comes last, as putting a file into a folder renews the folder's modification time.
      testing::make_older_than(dir.join(name), age);
    }
  }
  std::vector<std::string> left() const { return testing::names_in(dir.path()); }
};

TEST(NormalMode, RegistersStatesAnswersCommandsAndEndsAfterClose) {
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path());
  EarlierInstallerFolders earlier;
  ScopedEnv zel(kZelRootVariable, std::nullopt);
  CapturingFactory factory;
  auto options = factory.options();
  // The lambda refers to options and factory, and both are declared earlier: the future from
  // std::async waits for the run in its destructor, so they are still there when a failed ASSERT
  // leaves the test.
  std::future<std::expected<int, StartupFailure>> code =
      std::async(std::launch::async, [&] { return run_normal_mode(options); });
  auto built = factory.built.get_future();
  ASSERT_EQ(built.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  shell::HeadlessApp* app = built.get();

  EXPECT_EQ(factory.windows, (std::vector<std::string>{"main"}));
  EXPECT_EQ(factory.state_order, (std::vector<std::type_index>{typeid(ApiState), typeid(UpdateState),
                                                               typeid(ExitUpdateState)}));
  auto reply = app->invoke("main", "download_zel_root", Json::object()).get();
  EXPECT_EQ(reply, (shell::InvokeReply{true, to_compact_json(Json(home.path() + "/zel"))}));

  // A close does not end the run at once: it is held back until the update on exit has finished,
  // hence the wait with a limit.
  app->request_close("main");
  ASSERT_EQ(code.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = code.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 0);
  // Its start swept what is past the age rule, and only that.
  EXPECT_EQ(earlier.left(), std::vector<std::string>{"korvelin-update-New123"});
}

TEST(NormalMode, StartUpFailuresStopBeforeTheShellIsMade) {
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path());
  CapturingFactory factory;
  auto options = factory.options();
  options.production_origin_url = "http://api.example.com/";
  auto result = run_normal_mode(options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "production API must use HTTPS");

  // Cleared so that the run gets past the origin check and the refusal has to come from the root
  // folder.
  options.production_origin_url.clear();
  ScopedEnv zel(kZelRootVariable, "/usr/zel");
  result = run_normal_mode(options);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text, StartsWith("valid KORVELIN_ZEL_ROOT native configuration"));
  EXPECT_TRUE(factory.windows.empty());
}

TEST(HelperMode, NoWindowNoStatesAndTheHelperSetsTheExitCode) {
  EarlierInstallerFolders earlier;
  CapturingFactory factory;
  auto options = factory.options();
  // Needs no second thread: the helper ends the run by itself, without a close from the test.
  auto result = run_helper_mode(options, "1:0.2.0");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 1);  // no updater component in this build to finish with
  EXPECT_TRUE(factory.windows.empty());
  EXPECT_TRUE(factory.state_order.empty());
  EXPECT_EQ(earlier.left(), std::vector<std::string>{"korvelin-update-New123"});
}

// The end of the process stops the runtime's tasks: a task that listens to
// its stop token ends, one that does not is given up on after the limit.
// The runtime is the process's own, so this runs in a child process.
TEST(Shutdown, StopsTheTasksThatListenAndGivesUpOnTheRest) {
  // This style starts the test binary anew for each child, so the child does not begin as a fork
  // of a process whose other threads are missing from the copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto stops = [](bool with_stubborn_task) {
    std::promise<void> listening_started;
    std::atomic<bool> listening_ended{false};
    task_runtime().spawn([&](std::stop_token stop) {
      listening_started.set_value();
      sleep_for(stop, std::chrono::hours(1));
      listening_ended = true;
    });
    // The task has to be running before the stop, or the child would not show that a sleeping task
    // is woken.
    listening_started.get_future().wait();
    // Never fulfilled, so the wait on it has no end. The task holds its own shared copy.
    auto never = std::make_shared<std::promise<void>>();
    if (with_stubborn_task) {
      std::promise<void> stubborn_started;
      task_runtime().spawn([&, never](std::stop_token) {
        stubborn_started.set_value();
        never->get_future().wait();
      });
      stubborn_started.get_future().wait();
    }
    // Given up on only when a task does not end: the stubborn one.
    if (with_stubborn_task) std::_Exit(stop_remaining_tasks(std::chrono::milliseconds(200)) ? 1 : 0);
    // Needs both: all tasks ended within the limit, and the listener got past its sleep of one
    // hour. _Exit skips destructors, so nothing waits for a task again on the way out.
    std::_Exit(stop_remaining_tasks(std::chrono::seconds(60)) && listening_ended ? 0 : 1);
  };
  EXPECT_EXIT(stops(false), ::testing::ExitedWithCode(0), "");
  // Here 0 stands for the opposite result: after 200 milliseconds the stop reports that a task is
  // still running.
  EXPECT_EXIT(stops(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvelin
