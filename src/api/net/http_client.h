#pragma once

// The launcher's HTTPS client. One type, four profiles (API, catalog,
// download, event stream). Calls block the calling thread and take a stop
// token; a stop request ends a transfer at once.
//
// Rules every client keeps, whatever its options:
// - HTTPS only: a URL that is not https:// fails before any connection.
// - Redirects are never followed: a 3xx answer reaches the caller as it is.
// - TLS peer and host name are always verified. Options may add one trusted
//   CA on top of the system roots; nothing can switch verification off.
// - No automatic decompression (no Accept-Encoding is sent).
// - User-Agent "Korvelin Launcher/" and the launcher's version.
// - TLS settings never come from the environment: the key log curl would
//   open for SSLKEYLOGFILE stays off. curl's proxy variables are honoured;
//   through a proxy TLS still runs end to end with the API.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvelin {

// "Korvelin Launcher/<version>": the product name and the launcher's version.
const std::string& user_agent();

enum class HttpErrorKind {
  timeout,         // a configured limit expired, or the network timed out
  cancelled,       // the caller's stop token was triggered
  oversized_head,  // the answer's head (status line and headers) is over its limit
  network,         // anything else: refused URL, DNS, connect, TLS, broken exchange
};

// The most an answer's head may hold, its lines counted with their line ends;
// a single header line is also refused beyond the transfer library's own
// limit (100 KiB).
inline constexpr size_t kMaxResponseHeadBytes = 256 * 1024;

// A failed exchange. `detail` is diagnostic text from the client; it never
// holds request headers or bodies.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::network;
  std::string detail{};
};

template <typename T>
using HttpResult = std::expected<T, HttpError>;

struct HttpHeader {
  std::string name{};
  std::string value{};
};
using HttpHeaders = std::vector<HttpHeader>;

// The first header whose name matches without regard to case, or null.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};  // added after the client's default headers; a same-named one replaces it
  std::optional<std::string> body{};
  // Replaces the client's total limit for this request only.
  std::optional<std::chrono::milliseconds> total_limit{};
};

// "connect to" mapping: connections for host:port go to target_host:target_port
// instead, while TLS still verifies the certificate for `host`.
struct ConnectTo {
  std::string host{};
  uint16_t port = 443;
  std::string target_host = "127.0.0.1";
  uint16_t target_port = 443;
};

// Construction-time wiring for tests and the local demo build.
struct HttpWiring {
  std::optional<std::string> extra_ca_pem{};  // one or more PEM certificates trusted besides the system roots
  std::vector<ConnectTo> connect_to{};
};

struct HttpClientOptions {
  HttpHeaders default_headers{};
  std::chrono::milliseconds connect_limit{10'000};
  // Longest wait for the response (once connected) and between two reads of its body.
  std::optional<std::chrono::milliseconds> read_limit{};
  // From the start of the request until its body has been read.
  std::optional<std::chrono::milliseconds> total_limit{};
  HttpWiring wiring{};
};

enum class HttpProfile { api, catalog, download, event_stream };

// The header map holding the one header Accept: application/json.
HttpHeaders json_accept_headers();

// The options of a profile:
//   api, catalog:  Accept application/json, connect 10 s, total 20 s
//   download:      connect 10 s, 30 s between reads, total 900 s
//   event_stream:  connect 10 s, 65 s between reads, no total limit
HttpClientOptions http_profile_options(HttpProfile profile, HttpWiring wiring = {});

// The text start-up reports when building the profile's client fails.
std::string_view http_client_failure_text(HttpProfile profile);

class HttpResponse;

// Cheap to copy; copies share one connection pool. Safe to use from many
// threads at once.
class HttpClient {
 public:
  // Fails (with a reason) when the options cannot be applied, for example an
  // extra CA that is not PEM.
  static TextResult<HttpClient> create(HttpClientOptions options);

  static TextResult<HttpClient> api(HttpWiring wiring = {});
  static TextResult<HttpClient> catalog(HttpWiring wiring = {});
  static TextResult<HttpClient> download(HttpWiring wiring = {});
  static TextResult<HttpClient> event_stream(HttpWiring wiring = {});

  // Sends the request and answers once the status line and headers of the
  // final answer are in; the body is then read from the response.
  HttpResult<HttpResponse> send(HttpRequest request, std::stop_token stop = {}) const;

  const HttpClientOptions& options() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_{};
};

// An answer whose head is in. Move-only; used by one thread at a time.
// Dropping it aborts whatever of the body is still unread.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // A status of 200-299: the request was accepted.
  bool succeeded() const { return status() >= 200 && status() <= 299; }
  const HttpHeaders& headers() const;
  const std::string* header(std::string_view name) const { return find_header(headers(), name); }

  // The body's exact size when the answer declared one (Content-Length).
  std::optional<uint64_t> size_hint() const;

  // The next piece of the body, or nullopt at its end: what has arrived
  // since the last call (several of the network's pieces when they came
  // together, up to 64 KiB each time unless one alone is larger), waiting
  // only while nothing has. Waits at most the client's read limit for data
  // and never past the total limit.
  HttpResult<std::optional<std::string>> next_chunk(std::stop_token stop = {});

  struct Transfer;

 private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_{};
};

}  // namespace korvelin
