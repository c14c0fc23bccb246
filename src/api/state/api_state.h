#pragma once

// The one shared state of the launcher's API side. Start-up builds exactly one
// value and registers it with the shell; commands, hooks and background tasks
// reach it through the application handle. It lives until the process ends.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/state/download_slot.h"
#include "api/net/api_endpoint.h"
#include "api/net/http_client.h"
#include "api/state/view_state.h"
#include "core/async_mutex.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/poison_mutex.h"
#include "core/task_runtime.h"
#include "core/watch_channel.h"

namespace korvelin {

// The origin that download addresses must match, read as one value.
struct ApiOrigin {
  std::string origin;      // "https://" and the host, no trailing slash
  bool allow_http = false;  // never true in this build
};

// The session summary the sign-in commands answer.
struct SessionView {
  std::string username;
  std::string plan;
  std::string device_id;
  std::string environment;
  std::optional<std::string> account_id;  // only when UUID text; never written to the front end
  bool content_access = false;
  bool password_change_required = false;
  bool operator==(const SessionView&) const = default;
};

// The signed-in session kept in memory.
struct ActiveSession {
  std::string access_token;  // never empty
  SessionView view;
  std::chrono::steady_clock::time_point access_expiry;
};

// The four HTTP clients, built once at start-up.
struct ApiClients {
  HttpClient api;
  HttpClient catalog;
  HttpClient download;
  HttpClient event;
};

// Names of the locks whose poisoning is a fatal error of the process.
inline constexpr const char* kEventOwnerLock = "event owner lock";
inline constexpr const char* kMaintenanceLock = "maintenance lock";
inline constexpr const char* kMaintenanceAppLock = "maintenance app lock";
inline constexpr const char* kContentViewLock = "content view lock";

inline constexpr std::string_view kSessionStateUnavailableMessage = "Session state is unavailable.";
inline constexpr std::string_view kFolderSelectionUnavailableMessage = "Folder selection is unavailable.";
inline constexpr std::string_view kPleaseSignInAgainMessage = "Please sign in again.";

inline constexpr const char* kEnvironmentProduction = "Production";
inline constexpr const char* kEnvironmentLocalDevelopment = "Local development";

struct ApiState {
  // `api_base` is the origin text ("https://" and the host) that every
  // request URL starts with; `production_origin` the built-in production
  // origin text it is compared with for the environment label.
  ApiState(std::string api_base, std::string production_origin, ApiClients clients, std::string zel_root);
  // Aborts the event-stream task, as its owner goes away.
  ~ApiState();
  ApiState(const ApiState&) = delete;
  ApiState& operator=(const ApiState&) = delete;

  HttpClient api_http;
  HttpClient catalog_http;
  HttpClient download_http;
  HttpClient event_http;
  // The current access token; none when signed out. Written only when the
  // sign-in state changes.
  WatchSender<std::optional<std::string>> auth_watch{std::nullopt};
  PoisonMutex<std::optional<TaskHandle>> event_owner;       // "event owner lock"
  PoisonMutex<MaintenanceView> maintenance_view;            // "maintenance lock"
  // The front end's events; empty until the application is set up and
  // again once it exits.
  PoisonMutex<EventSink> event_sink;                         // "maintenance app lock"
  PoisonMutex<ContentView> content_view;                    // "content view lock"
  AsyncMutex content_mutex;
  const std::string api_base;
  const ApiOrigin origin;
  PoisonMutex<std::optional<ActiveSession>> session;
  AsyncMutex sign_in_mutex;
  PoisonMutex<std::optional<ActiveDownload>> download_state;
  PoisonMutex<std::optional<std::string>> folder_selection;
  const std::string zel_root;
  const std::string production_origin;
};

// A copy of the signed-in session's access token, expired or not.
Result<std::string> current_access_token(ApiState& state);

// The API origin and client of `state`, with `bearer_token` for the requests.
ApiEndpoint api_endpoint(const ApiState& state, std::optional<std::string> bearer_token = std::nullopt);

// Whether the signed-in session must change its password first; false when
// signed out.
Result<bool> password_change_pending(ApiState& state);

// The reply text of a session view: {"username","plan","contentAccess",
// "deviceId","environment","passwordChangeRequired"}.
std::string session_view_json(const SessionView& view);

// "Production" when `api_base` is the built-in production origin, else
// "Local development".
std::string environment_label(const ApiState& state);

}  // namespace korvelin
