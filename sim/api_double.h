#pragma once

// An in-process HTTPS/1.1 server on 127.0.0.1 that stands in for the launcher
// API. Each instance makes its own CA and server certificate; clients under
// test trust the CA through `wiring()`. Routes are registered by method and
// path; a handler gets the parsed request and returns a scripted answer,
// which may carry a fault (stall, early close, reset, a declared length
// longer than the body, slow drip). Every request is kept in a journal.
//
// Stateful models (accounts, sessions, content) plug in as sets of route
// handlers registered on an instance; the local API simulator serves one
// instance on a fixed port with `serve_until_stopped`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/net/http_client.h"
#include "core/error.h"
#include "sim/test_tls.h"

namespace korvelin::testing {

struct DoubleRequest {
  std::string method{};
  std::string target{};  // path and query as sent
  std::string path{};    // the target up to '?'
  std::string query{};   // after '?', empty when there is none
  HttpHeaders headers{};  // in the order sent
  std::string body{};     // the exact bytes
  uint64_t connection = 0;  // 1 for the first accepted connection, and so on

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

enum class Framing {
  content_length,   // Content-Length: the size of the body (or `declared_length`)
  chunked,          // Transfer-Encoding: chunked, one HTTP chunk per body piece
  close_delimited,  // neither; the body ends when the connection closes
};

enum class Fault {
  none,
  stall_before_head,  // read the request and answer nothing
  stall,              // after the head and `fault_after` body bytes, send nothing more
  close,              // after the head and `fault_after` body bytes, close the connection
  reset,              // after the head and `fault_after` body bytes and a short pause (so the peer
                      // has taken in what was sent), reset the connection
};

// A body the test feeds while the answer is being sent (an event stream, a
// download whose pace the test sets). Shared between the test and the
// connection that serves it.
class DoubleStream {
 public:
  void push(std::string piece);
  void finish();  // the body ends properly after what was pushed
  void cut();     // the connection closes after what was pushed, the body unfinished
  // Waits until a connection has sent the head and is serving this stream.
  bool wait_until_attached(std::chrono::milliseconds limit) const;

  // Used by the server.
  enum class Next { piece, finished, cut, idle };
  void attach();
  Next next(std::string& piece, std::chrono::milliseconds wait);

 private:
  enum class End { open, finished, cut };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::string> pieces_;
  End end_ = End::open;
  bool attached_ = false;
};

struct DoubleResponse {
  int status = 200;
  HttpHeaders headers{};
  std::vector<std::string> chunks{};  // body pieces, each written on its own
  Framing framing = Framing::content_length;
  // Content-Length to announce instead of the real size; the connection is
  // closed after the body when it differs.
  std::optional<uint64_t> declared_length{};
  std::chrono::milliseconds chunk_delay{0};  // pause before each piece (slow drip)
  Fault fault = Fault::none;
  uint64_t fault_after = 0;
  // When set, the body goes on after `chunks` with the pieces this makes, one
  // call a piece (each after `chunk_delay`), until it answers none: a large
  // body made as it is sent, never held whole. With Content-Length framing,
  // give its whole size as `declared_length`. Faults apply to `chunks` only.
  std::function<std::optional<std::string>()> produce{};
  // When set, the body goes on with what the test pushes to it, after `chunks`
  // (best with chunked or close-delimited framing). Faults apply to `chunks` only.
  std::shared_ptr<DoubleStream> stream{};
  // Trailer fields sent after the last piece of a chunked body.
  HttpHeaders trailers{};
  // A body held once and shared by every answer that serves it (a large
  // artifact), sent before `chunks` in pieces of `shared_piece_bytes`, each
  // written on its own as a chunk is; sizes, faults and body() count it as
  // chunks. No answer copies it.
  std::shared_ptr<const std::string> shared_body{};
  std::size_t shared_piece_bytes = 64 * 1024;

  // A JSON body with Content-Type application/json.
  static DoubleResponse json(int status, std::string body);
  // The API's error body {"error":{"code":...,"message":...}}.
  static DoubleResponse error(int status, std::string_view code, std::string_view message = "Request failed.");
  static DoubleResponse redirect(int status, std::string location);

  DoubleResponse& with_header(std::string name, std::string value);
  // The body's pieces in the order they are written: the shared body's, then `chunks`.
  std::vector<std::string_view> pieces() const;
  std::string body() const;
};

using DoubleHandler = std::function<DoubleResponse(const DoubleRequest&)>;

struct ApiDoubleOptions {
  uint16_t port = 0;  // 0: a free port chosen by the OS
  // Names the server certificate holds besides 127.0.0.1.
  std::vector<std::string> host_names = {"localhost", "api.korvelin.test"};
  // The CA and server certificate to serve with, instead of fresh ones (the
  // simulator keeps its own across restarts, so a running launcher still
  // trusts it).
  std::optional<TestCertificates> certificates{};
};

class ApiDouble {
 public:
  // Makes the certificates, binds 127.0.0.1 and starts serving on threads of its own.
  static TextResult<std::unique_ptr<ApiDouble>> start(ApiDoubleOptions options = {});
  ~ApiDouble();
  ApiDouble(const ApiDouble&) = delete;
  ApiDouble& operator=(const ApiDouble&) = delete;

  uint16_t port() const;
  std::string base_url() const;                   // "https://127.0.0.1:<port>"
  std::string url(std::string_view target) const;  // base_url() + target
  const std::string& ca_pem() const;
  const TestCertificates& certificates() const;
  bool write_ca_pem(const std::string& path) const;

  // Client wiring that trusts this server's CA.
  HttpWiring wiring() const;
  // The same, plus connections for https://<host>/ (port 443) sent to this server.
  HttpWiring wiring_for_host(std::string_view host) const;

  // Exact routes win over prefix routes; the longest prefix wins among those.
  void route(std::string method, std::string path, DoubleHandler handler);
  void route_prefix(std::string method, std::string prefix, DoubleHandler handler);
  void respond(std::string method, std::string path, DoubleResponse response);  // a fixed answer
  // What unrouted requests get; by default 404 with an error body of code "not_found".
  void set_fallback(DoubleHandler handler);

  std::vector<DoubleRequest> journal() const;
  void clear_journal();
  // Waits until at least `count` requests are in the journal, at most `limit`.
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit) const;
  uint64_t connections_accepted() const;

  // Blocks until `stop` is requested or `stop()` is called, then stops serving.
  void serve_until_stopped(std::stop_token stop);
  // Stops accepting, ends every connection (stalled ones included) and joins them.
  void stop();

  struct Impl;

 private:
  explicit ApiDouble(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_{};
};

}  // namespace korvelin::testing
