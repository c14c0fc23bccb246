/*
 * Runs a small HTTPS server on loopback whose answers are scripted by the test. An acceptor thread
 * gives each accepted socket a thread of its own, which loops over one path: read a request, add
 * it to the journal, pick a handler, write the answer with any fault it carries, and then keep,
 * close, hold or reset the connection. Routes, journal, stop flag and connection list each have
 * their own mutex. An eventfd that becomes readable once, and is never read back, wakes the
 * threads that poll it when the server stops. Stopping has a fixed order: raise the signal, join
 * the acceptor, shut down the live sockets, join the connection threads.
 */
#include "sim/api_double.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <list>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "core/json.h"
#include "sim/test_tls.h"

namespace korvelin::testing {

namespace {

// Checked before each further read rather than after it, so a head can pass this limit by up to
// one read before the request is given up.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr std::chrono::milliseconds kPauseBeforeReset{200};

// A code not listed here still goes out with its own number and the filler phrase "Status", so a
// handler may use any status.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Returns a view into the argument, so the caller must copy it before the underlying buffer
// changes.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Two overloads let one deleter serve the unique_ptr of the context and that of each connection.
struct SslFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
};

// Parses both PEM strings and installs them in the context. Input that does not parse gives a null
// pointer, which the chain of checks turns into false; the last check also catches a key that does
// not belong to the certificate.
bool load_credentials(SSL_CTX* ctx, const TestCertificates& certs) {
  BIO* cert_bio = BIO_new_mem_buf(certs.server_cert_pem.data(), static_cast<int>(certs.server_cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(certs.server_key_pem.data(), static_cast<int>(certs.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  // The context holds its own references after a successful use, so the local ones are released on
  // both outcomes. Both free functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------

void DoubleStream::push(std::string piece) {
  {
    std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
  }
  changed_.notify_all();
}

void DoubleStream::finish() {
  {
    std::lock_guard lock(mutex_);
    // The first ending wins: cut() after finish(), or the reverse, changes nothing.
    if (end_ == End::open) end_ = End::finished;
  }
  changed_.notify_all();
}

void DoubleStream::cut() {
  {
    std::lock_guard lock(mutex_);
    if (end_ == End::open) end_ = End::cut;
  }
  changed_.notify_all();
}

bool DoubleStream::wait_until_attached(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // attached_ is never set back, so this also returns true at once after the serving connection
  // has gone.
  return changed_.wait_for(lock, limit, [&] { return attached_; });
}

void DoubleStream::attach() {
  {
    std::lock_guard lock(mutex_);
    attached_ = true;
  }
  changed_.notify_all();
}

// Takes the oldest piece, or tells why there is none. Each piece goes to one caller only, so a
// stream serves a single answer; a second answer given the same stream does not see what the first
// one took.
DoubleStream::Next DoubleStream::next(std::string& piece, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return !pieces_.empty() || end_ != End::open; });
  // Pieces are looked at before the ending, so all that was pushed before finish() or cut() still
  // goes out. Idle means the wait ran out with the stream still open.
  if (!pieces_.empty()) {
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    return Next::piece;
  }
  if (end_ == End::finished) return Next::finished;
  if (end_ == End::cut) return Next::cut;
  return Next::idle;
}

// ---------------------------------------------------------------------------

DoubleResponse DoubleResponse::json(int status, std::string body) {
  DoubleResponse response;
  response.status = status;
  response.headers.push_back({"Content-Type", "application/json"});
  response.chunks.push_back(std::move(body));
  return response;
}

DoubleResponse DoubleResponse::error(int status, std::string_view code, std::string_view message) {
  Json body = {{"error", {{"code", std::string(code)}, {"message", std::string(message)}}}};
  return json(status, to_compact_json(body));
}

// Has no body pieces, so with the default framing it goes out with Content-Length: 0 and the
// connection can be reused.
DoubleResponse DoubleResponse::redirect(int status, std::string location) {
  DoubleResponse response;
  response.status = status;
  response.headers.push_back({"Location", std::move(location)});
  return response;
}

DoubleResponse& DoubleResponse::with_header(std::string name, std::string value) {
  // Appends without replacing: json() followed by with_header("Content-Type", ...) sends the field
  // twice.
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

// The views point into this response and its shared body, so the response must outlive them and
// its chunks must not change meanwhile.
std::vector<std::string_view> DoubleResponse::pieces() const {
  std::vector<std::string_view> out;
  if (shared_body) {
    const std::string_view all(*shared_body);
    // A step of zero would never advance the loop, hence the minimum of 1. With the default of 64
    // KiB, a shared body of 150 KiB gives pieces of 64, 64 and 22 KiB.
    const std::size_t step = std::max<std::size_t>(shared_piece_bytes, 1);
    for (std::size_t at = 0; at < all.size(); at += step) out.push_back(all.substr(at, step));
  }
  for (const std::string& chunk : chunks) out.push_back(chunk);
  return out;
}

// Joins only what pieces() lists; bytes from `produce` or `stream` are not part of the result.
std::string DoubleResponse::body() const {
  std::string out;
  for (std::string_view piece : pieces()) out += piece;
  return out;
}

// ---------------------------------------------------------------------------

struct ApiDouble::Impl {
  ApiDoubleOptions options;
  TestCertificates certs;
  std::unique_ptr<SSL_CTX, SslFree> ctx;
  int listen_fd = -1;
  int stop_fd = -1;  // eventfd, readable once stopping
  uint16_t port = 0;

  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    DoubleHandler handler;
  };
  // Guards `routes` and `fallback`, which tests may change while connections are being served.
  mutable std::mutex routes_mutex;
  std::vector<Route> routes;
  DoubleHandler fallback;

  mutable std::mutex journal_mutex;
  mutable std::condition_variable journal_changed;
  std::vector<DoubleRequest> requests;

  // Guards `stopping`. The condition variable wakes serve_until_stopped, while threads that sit in
  // poll() are woken through stop_fd instead.
  std::mutex stop_mutex;
  std::condition_variable stop_changed;
  bool stopping = false;

  struct Connection {
    std::thread thread;
    // Set by the connection's thread as its last act, so the acceptor can tell which threads can
    // be joined without a wait. The thread and the list entry share ownership.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex connections_mutex;
  std::list<Connection> connections;
  // Sockets whose threads are still serving, so that stop_serving can shut them down. Guarded by
  // connections_mutex, like `connections`.
  std::set<int> live_fds;
  std::atomic<uint64_t> accepted{0};
  std::thread acceptor;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Also reached when start() gives up half way.
  ~Impl() {
    // stop_serving sets listen_fd to -1 after closing it, which keeps this from closing the same
    // number twice.
    if (listen_fd >= 0) ::close(listen_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // -- waiting ---------------------------------------------------------------

  // Waits until the socket is readable. False when stopping or after `limit`.
  bool wait_readable(int fd, int timeout_ms = -1) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // The stop signal is looked at first, so it wins over data that is ready at the same time.
      // An error or hang-up on the socket itself counts as readable and shows up in the read that
      // follows.
      if (fds[1].revents != 0) return false;
      return true;
    }
  }

  // Sleeps for the slow drip; false when stopping.
  bool pause_for(std::chrono::milliseconds delay) const {
    if (delay.count() <= 0) return true;
    pollfd fd = {stop_fd, POLLIN, 0};
    // The poll serves as a timer that stopping can interrupt: it returns 0 only when the whole
    // delay has passed.
    return ::poll(&fd, 1, static_cast<int>(delay.count())) == 0;
  }

  // Holds a stalled connection open until the peer closes it or the server stops.
  void hold_until_closed(SSL* ssl, int fd) const {
    char sink[4096];
    while (wait_readable(fd)) {
      // Whatever the peer still sends is read and thrown away; the loop needs the read to notice
      // the peer closing.
      if (SSL_read(ssl, sink, sizeof sink) <= 0) return;
    }
  }

  // -- one connection --------------------------------------------------------

  // Reads more bytes into `buffer`; false at the end of the stream.
  bool read_more(SSL* ssl, int fd, std::string& buffer) const {
    char chunk[16384];
    for (;;) {
      // Bytes that OpenSSL has already decrypted no longer show on the socket. Polling without
      // asking SSL_pending first could wait forever for data that is already here.
      if (SSL_pending(ssl) == 0 && !wait_readable(fd)) return false;
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
      }
      const int error = SSL_get_error(ssl, n);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
      return false;
    }
  }

  static bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
      // The size goes to OpenSSL as an int, so each write is capped at 1 MiB and longer data takes
      // several rounds.
      const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Parses one request from the front of `buffer`, reading more as needed.
  std::optional<DoubleRequest> read_request(SSL* ssl, int fd, std::string& buffer) const {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadBytes || !read_more(ssl, fd, buffer)) return std::nullopt;
    }
    // This view points into `buffer`, which read_more may reallocate. All that is needed from the
    // head is therefore copied into `request` before the body is read.
    std::string_view head(buffer.data(), head_end);
    DoubleRequest request;
    const size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    const size_t first_space = request_line.find(' ');
    // The target lies between the first and the last space. For "GET /items?page=2 HTTP/1.1" the
    // target is "/items?page=2", the path "/items" and the query "page=2". A line with fewer than
    // two spaces is refused.
    const size_t second_space = request_line.rfind(' ');
    if (first_space == std::string_view::npos || second_space <= first_space) return std::nullopt;
    request.method = std::string(request_line.substr(0, first_space));
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    const size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);

    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
      const size_t end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      request.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    if (request.header("Transfer-Encoding") != nullptr) return std::nullopt;  // request bodies carry a length

    uint64_t length = 0;
    if (const std::string* declared = request.header("Content-Length")) {
      auto [ptr, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
      // The whole value must be a decimal number: "12x" stops early at the x, while an empty or
      // overflowing value sets ec. Each of these refuses the request.
      if (ec != std::errc() || ptr != declared->data() + declared->size()) return std::nullopt;
    }
    buffer.erase(0, head_end + 4);
    while (buffer.size() < length) {
      if (!read_more(ssl, fd, buffer)) return std::nullopt;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return request;
  }

  DoubleResponse dispatch(const DoubleRequest& request) const {
    DoubleHandler handler;
    {
      // The handler is copied under the lock and called after its release. A handler may thus call
      // route() itself, handlers can run at the same time on several connections, and replacing a
      // route does not disturb a call in progress. State that a handler captured by value is
      // changed only in the copy; state kept between requests must be held by reference or
      // pointer.
      std::lock_guard lock(routes_mutex);
      const Route* best = nullptr;
      for (const Route& route : routes) {
        if (route.method != request.method) continue;
        if (!route.prefix && route.path == request.path) {
          best = &route;
          break;
        }
        // Keeps the longest matching prefix: with "/v1/" and "/v1/items/" registered,
        // "/v1/items/7" goes to the second. The scan goes on after a prefix match because an exact
        // route may still follow.
        if (route.prefix && request.path.starts_with(route.path) &&
            (best == nullptr || (best->prefix && route.path.size() > best->path.size()))) {
          best = &route;
        }
      }
      handler = best != nullptr ? best->handler : fallback;
    }
    try {
      if (handler) return handler(request);
      return DoubleResponse::error(404, "not_found", "No route for this path.");
    } catch (...) {
      return DoubleResponse::error(500, "server_unavailable", "The handler failed.");
    }
  }

  // What serve_connection does after an answer: read the next request, close with a TLS close
  // notice, keep the socket open in silence, or drop it with a TCP reset.
  enum class After { keep_open, close, hold, reset };

  bool stopping_now() const {
    pollfd fd = {stop_fd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }

  // `declared` is the size announced for the chunk, which may exceed the piece when a fault cuts
  // it. A chunk of 10 bytes cut to 4 sends "a", the line end and 4 bytes, so the peer still waits
  // for 6. The line end after the chunk is left to the caller. For a size of zero no size line is
  // written, since that would end the body.
  static bool write_piece(SSL* ssl, Framing framing, std::string_view piece, size_t declared) {
    if (framing == Framing::chunked && declared > 0) {
      char size[32];
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", declared);
      if (!write_all(ssl, std::string_view(size, static_cast<size_t>(n)))) return false;
    }
    return write_all(ssl, piece);
  }

  // Sends what the test pushes until it finishes or cuts the body.
  bool send_stream(SSL* ssl, Framing framing, DoubleStream& stream) const {
    stream.attach();
    std::string piece;
    for (;;) {
      // The stream waits on a condition variable, which stop_fd cannot wake, so the wait is short
      // and stopping is checked after each idle round.
      switch (stream.next(piece, std::chrono::milliseconds(20))) {
        case DoubleStream::Next::piece:
          // An empty piece is skipped whole; in chunked framing even its line end would break the
          // format.
          if (piece.empty()) break;
          if (!write_piece(ssl, framing, piece, piece.size())) return false;
          if (framing == Framing::chunked && !write_all(ssl, "\r\n")) return false;
          break;
        case DoubleStream::Next::finished: return true;
        case DoubleStream::Next::cut: return false;
        case DoubleStream::Next::idle:
          if (stopping_now()) return false;
          break;
      }
    }
  }

  // Writes the answer with its faults; says what happens to the connection next.
  After write_response(SSL* ssl, const DoubleRequest& request, const DoubleResponse& response) const {
    if (response.fault == Fault::stall_before_head) return After::hold;

    const std::vector<std::string_view> pieces = response.pieces();
    uint64_t body_size = 0;
    for (std::string_view piece : pieces) body_size += piece.size();
    // An answer to HEAD carries the same head, with the length of the body pieces, but no body
    // bytes.
    const bool send_body = request.method != "HEAD";

    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       std::string(reason_phrase(response.status)) + "\r\n";
    for (const HttpHeader& header : response.headers) head += header.name + ": " + header.value + "\r\n";
    // A framing header set by the handler is sent as it is and none is added. `framing` still
    // decides how the body bytes are written, so the two have to agree unless a test wants a
    // mismatch.
    const bool framing_given = find_header(response.headers, "Content-Length") != nullptr ||
                               find_header(response.headers, "Transfer-Encoding") != nullptr;
    if (!framing_given) {
      switch (response.framing) {
        case Framing::content_length:
          head += "Content-Length: " + std::to_string(response.declared_length.value_or(body_size)) + "\r\n";
          break;
        case Framing::chunked: head += "Transfer-Encoding: chunked\r\n"; break;
        case Framing::close_delimited: head += "Connection: close\r\n"; break;
      }
    }
    head += "\r\n";
    if (!write_all(ssl, head)) return After::close;

    const bool faulted = response.fault != Fault::none;
    uint64_t sent = 0;
    if (send_body) {
      for (std::string_view chunk : pieces) {
        if (!pause_for(response.chunk_delay)) return After::close;
        std::string_view piece = chunk;
        bool cut = false;
        // Cuts the piece in which the limit falls. With pieces of 5 and 5 bytes and fault_after 7,
        // the first goes out whole and the second as 2 bytes. A limit exactly at the end of a
        // piece also cuts there, so a chunked piece then lacks its closing line end. A limit
        // beyond the body lets all pieces out, and the fault follows after them.
        if (faulted && sent + piece.size() >= response.fault_after) {
          piece = piece.substr(0, response.fault_after - sent);
          cut = true;
        }
        if (!write_piece(ssl, response.framing, piece, chunk.size())) return After::close;
        sent += piece.size();
        if (cut) break;
        if (response.framing == Framing::chunked && !chunk.empty() && !write_all(ssl, "\r\n")) return After::close;
      }
    }
    // Each fault returns here, before the last chunk is written, so a chunked body that meets a
    // fault is never properly ended.
    switch (response.fault) {
      case Fault::stall: return After::hold;
      case Fault::close: return After::close;
      case Fault::reset:
        // A reset makes the peer's kernel drop what it has not handed over yet.
        pause_for(kPauseBeforeReset);
        return After::reset;
      case Fault::none:
      case Fault::stall_before_head: break;
    }
    if (send_body && response.produce) {
      // Runs on the connection's thread and outside the try block of dispatch, so `produce` must
      // not throw. An empty piece is passed over; only nullopt ends the body.
      while (auto piece = response.produce()) {
        if (piece->empty()) continue;
        if (!pause_for(response.chunk_delay)) return After::close;
        if (!write_piece(ssl, response.framing, *piece, piece->size())) return After::close;
        if (response.framing == Framing::chunked && !write_all(ssl, "\r\n")) return After::close;
        sent += piece->size();
        body_size += piece->size();
      }
    }
    // A cut stream returns before the last chunk below, which is how the peer can tell that a
    // chunked body is unfinished.
    if (send_body && response.stream && !send_stream(ssl, response.framing, *response.stream)) return After::close;
    if (send_body && response.framing == Framing::chunked) {
      // A chunk of size zero, any trailers and an empty line end the body; without trailers this
      // is "0" followed by two line ends. The connection could not be reused without it.
      std::string last = "0\r\n";
      for (const HttpHeader& trailer : response.trailers) last += trailer.name + ": " + trailer.value + "\r\n";
      if (!write_all(ssl, last + "\r\n")) return After::close;
    }
    if (response.framing == Framing::close_delimited) return After::close;
    // When the announced length is not what was sent, the peer could take the next answer for the
    // rest of this body, or the reverse, so the connection cannot be kept.
    if (response.declared_length && *response.declared_length != body_size) return After::close;
    const std::string* connection = request.header("Connection");
    if (connection != nullptr && *connection == "close") return After::close;
    return After::keep_open;
  }

  void serve_connection(int fd, uint64_t number) {
    // The head and the body go out in separate writes: without this the
    // body would wait for the peer's delayed acknowledgement of the head.
    const int no_delay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    After after = After::close;
    // The handshake blocks without watching stop_fd. What frees it on stopping is the shutdown of
    // the socket through live_fds.
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
      std::string buffer;
      for (;;) {
        std::optional<DoubleRequest> request = read_request(ssl.get(), fd, buffer);
        if (!request) {
          after = After::close;
          break;
        }
        request->connection = number;
        {
          std::lock_guard lock(journal_mutex);
          // Recorded before the handler runs, so wait_for_requests can return while the answer is
          // still to be sent.
          requests.push_back(*request);
        }
        journal_changed.notify_all();
        const DoubleResponse response = dispatch(*request);
        after = write_response(ssl.get(), *request, response);
        if (after != After::keep_open) break;
      }
      if (after == After::hold) hold_until_closed(ssl.get(), fd);
      // Left out for a reset, where the TLS close notice would look like an orderly end.
      if (after == After::close || after == After::hold) SSL_shutdown(ssl.get());
    }
    if (after == After::reset) {
      // Lingering switched on with a time of zero makes close() send a reset instead of the normal
      // ending.
      linger hard = {1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    {
      std::lock_guard lock(connections_mutex);
      // Must come before close(): once closed, the number can be given to a new connection, and
      // stopping or a late erase would then hit the wrong entry.
      live_fds.erase(fd);
    }
    ssl.reset();
    ::close(fd);
    ERR_clear_error();
  }

  // The caller holds connections_mutex. Joining under it cannot deadlock, because a thread sets
  // `done` only after serve_connection has returned and no longer needs that mutex.
  void reap_finished_locked() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void accept_loop() {
    for (;;) {
      if (!wait_readable(listen_fd)) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const uint64_t number = ++accepted;
      auto done = std::make_shared<std::atomic<bool>>(false);
      // Held until the socket and its thread are both listed. A connection that ends at once waits
      // for this lock before it removes its socket, so the insert always comes first.
      std::lock_guard lock(connections_mutex);
      reap_finished_locked();
      live_fds.insert(fd);
      connections.push_back({std::thread([this, fd, number, done] {
                               serve_connection(fd, number);
                               done->store(true);
                             }),
                             done});
    }
  }

  // Only the first call does the work; later calls return at once. It must not run on a connection
  // thread, for instance from a handler, since it joins those threads. A handler that is still
  // running is waited for.
  void stop_serving() {
    {
      std::lock_guard lock(stop_mutex);
      if (stopping) return;
      stopping = true;
    }
    stop_changed.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_fd, &one, sizeof one);
    // With the acceptor gone no new connection can appear, so the list taken below is complete.
    if (acceptor.joinable()) acceptor.join();
    // From now on connecting is refused rather than left waiting in the backlog.
    ::close(listen_fd);
    listen_fd = -1;
    std::list<Connection> finishing;
    {
      std::lock_guard lock(connections_mutex);
      // Unblocks connections stuck writing to a peer that no longer reads.
      for (int fd : live_fds) ::shutdown(fd, SHUT_RDWR);
      // The threads are moved out and joined after the lock is released. Each needs
      // connections_mutex to remove its socket, so joining under the lock would deadlock.
      finishing.swap(connections);
    }
    for (Connection& connection : finishing) connection.thread.join();
  }
};

// ---------------------------------------------------------------------------

TextResult<std::unique_ptr<ApiDouble>> ApiDouble::start(ApiDoubleOptions options) {
  // A peer that closes while we write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto impl = std::make_unique<Impl>();
  // Reads `options` while it is still whole; the next statement moves it away.
  impl->certs = KORVELIN_TRY(options.certificates ? TextResult<TestCertificates>(*options.certificates)
                                                 : generate_test_certificates(options.host_names));
  impl->options = std::move(options);

  impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl->ctx) return std::unexpected("SSL_CTX_new failed");
  SSL_CTX_set_min_proto_version(impl->ctx.get(), TLS1_2_VERSION);
  if (!load_credentials(impl->ctx.get(), impl->certs)) return std::unexpected("server certificate not usable");

  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->stop_fd < 0 || impl->listen_fd < 0) return std::unexpected("socket failed");
  const int yes = 1;
  ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(impl->options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(impl->options.port));
  }
  if (::listen(impl->listen_fd, 64) != 0) return std::unexpected("listen failed");
  // Asks for the bound address, because with port 0 the system chose the port and only the socket
  // knows it.
  socklen_t length = sizeof address;
  ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  impl->port = ntohs(address.sin_port);

  // The acceptor starts last, so no early return above destroys a running thread. The plain
  // pointer stays valid when `impl` is moved, as only the ownership changes and not the object's
  // address.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<ApiDouble>(new ApiDouble(std::move(impl)));
}

ApiDouble::ApiDouble(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stops first, so that no thread still uses Impl when its members are destroyed.
ApiDouble::~ApiDouble() { stop(); }

uint16_t ApiDouble::port() const { return impl_->port; }
std::string ApiDouble::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
std::string ApiDouble::url(std::string_view target) const { return base_url() + std::string(target); }
const std::string& ApiDouble::ca_pem() const { return impl_->certs.ca_pem; }
const TestCertificates& ApiDouble::certificates() const { return impl_->certs; }

// Writes to a neighbouring file and renames it into place, so a reader of `path` finds the old
// content or the complete new one, never a part. A short write counts as a failure, and the
// temporary file is then removed.
bool ApiDouble::write_ca_pem(const std::string& path) const {
  const std::string temporary = path + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string& pem = impl_->certs.ca_pem;
  const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

HttpWiring ApiDouble::wiring() const {
  HttpWiring wiring;
  wiring.extra_ca_pem = impl_->certs.ca_pem;
  return wiring;
}

HttpWiring ApiDouble::wiring_for_host(std::string_view host) const {
  HttpWiring wiring = this->wiring();
  // The server certificate must also name this host, through `host_names` or the given
  // certificates, or a client that checks names will refuse it.
  wiring.connect_to.push_back({std::string(host), 443, "127.0.0.1", impl_->port});
  return wiring;
}

void ApiDouble::route(std::string method, std::string path, DoubleHandler handler) {
  std::lock_guard lock(impl_->routes_mutex);
  auto& routes = impl_->routes;
  // Registering the same method and path again replaces the handler. A prefix route with the same
  // text is a separate entry and stays.
  std::erase_if(routes, [&](const Impl::Route& r) { return !r.prefix && r.method == method && r.path == path; });
  routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void ApiDouble::route_prefix(std::string method, std::string prefix, DoubleHandler handler) {
  std::lock_guard lock(impl_->routes_mutex);
  auto& routes = impl_->routes;
  std::erase_if(routes, [&](const Impl::Route& r) { return r.prefix && r.method == method && r.path == prefix; });
  routes.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void ApiDouble::respond(std::string method, std::string path, DoubleResponse response) {
  // Each request gets a copy of the response. `shared_body` and `stream` are shared pointers, so
  // the copies refer to the same body and the same stream.
  route(std::move(method), std::move(path), [response = std::move(response)](const DoubleRequest&) { return response; });
}

void ApiDouble::set_fallback(DoubleHandler handler) {
  std::lock_guard lock(impl_->routes_mutex);
  impl_->fallback = std::move(handler);
}

std::vector<DoubleRequest> ApiDouble::journal() const {
  std::lock_guard lock(impl_->journal_mutex);
  return impl_->requests;
}

// Counts what is in the journal now, so after clear_journal() the count starts again from zero.
// Connection numbers and connections_accepted() go on regardless.
bool ApiDouble::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->journal_mutex);
  return impl_->journal_changed.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

void ApiDouble::clear_journal() {
  std::lock_guard lock(impl_->journal_mutex);
  impl_->requests.clear();
}

uint64_t ApiDouble::connections_accepted() const { return impl_->accepted.load(); }

void ApiDouble::serve_until_stopped(std::stop_token stop) {
  {
    // Runs at once on this thread if a stop was already requested, so it has to be set up before
    // the lock below is taken. Taking the mutex inside keeps the wake-up from falling between the
    // waiter's check and its sleep.
    std::stop_callback wake(stop, [this] {
      std::lock_guard lock(impl_->stop_mutex);
      impl_->stop_changed.notify_all();
    });
    // Declared after the callback and so released before it: the callback's destructor waits for a
    // call running on another thread, which may itself need this mutex.
    std::unique_lock lock(impl_->stop_mutex);
    impl_->stop_changed.wait(lock, [&] { return impl_->stopping || stop.stop_requested(); });
  }
  // Outside the block because stop_serving locks stop_mutex again. The parameter hides the
  // method's name, hence `this`.
  this->stop();
}

void ApiDouble::stop() { impl_->stop_serving(); }

}  // namespace korvelin::testing
