#include "api/net/http_client.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/error.h"
#include "core/version.h"

namespace korvelin {

const std::string& user_agent() {
  static const std::string text = "Korvelin Launcher/" + std::string(version_text());
  return text;
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kPooledMultiHandles = 16;
// Pieces that arrive together are handed out as one chunk up to this size,
// so a fast body costs one hand-over per batch rather than one per piece.
constexpr size_t kPendingBodyBytes = 64 * 1024;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// curl (and with it the TLS library) is set up before the first handle a
// client makes rather than when the client is built: the launcher builds its
// clients before its window, and none of them transfers anything before the
// page asks for it. From 7.84 curl sets itself up safely while other threads
// run; the once flag keeps it to one call.
static_assert(LIBCURL_VERSION_NUM >= 0x075400, "global set-up on a worker thread needs curl 7.84 or later");
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owned certificates parsed from the extra CA text.
struct CaList {
  std::vector<X509*> certs;
  CaList() = default;
  CaList(const CaList&) = delete;
  CaList& operator=(const CaList&) = delete;
  ~CaList() {
    for (X509* cert : certs) X509_free(cert);
  }
};

bool parse_pem_certificates(const std::string& pem, CaList& out) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // Fills the certificate's lazily computed extension cache now, before
    // the certificate is shared by handshakes on several threads.
    X509_check_purpose(cert, -1, 0);
    out.certs.push_back(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
  return !out.certs.empty();
}

// The roots curl would read for every new connection, read once for the
// process: the certificates (and any revocation lists) of its default CA
// file, and its default CA folder, whose certificates are looked up by
// subject hash when needed. Reading the file took about 20 ms a connection.
// Kept for the life of the process.
struct SystemRoots {
  X509_STORE* file = nullptr;  // what the CA file holds; null when it cannot be read
  bool has_file = false;       // curl names a default CA file
  std::string folder;          // empty when curl names none
};

const SystemRoots& system_roots() {
  static const SystemRoots roots = [] {
    SystemRoots found;
    global_init_once();
    CURL* probe = curl_easy_init();
    char* file = nullptr;
    char* folder = nullptr;
    if (probe != nullptr) {
      curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
      curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder);
    }
    found.has_file = file != nullptr;
    if (folder != nullptr) found.folder = folder;
    if (file != nullptr) {
      X509_STORE* store = X509_STORE_new();
      if (store != nullptr && X509_STORE_load_file(store, file) == 1) {
        found.file = store;
      } else {
        X509_STORE_free(store);
      }
    }
    if (probe != nullptr) curl_easy_cleanup(probe);
    ERR_clear_error();
    return found;
  }();
  return roots;
}

// The trust of one client: the system roots, as curl would set them up, and
// the client's extra CA. Built once, at the client's first connection, and
// shared by all of its connections; null when the system's CA file named by
// curl cannot be read (every connection then fails, as curl's own loading
// would have made it fail).
class TrustStore {
 public:
  TrustStore() = default;
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;
  ~TrustStore() {
    X509_STORE_free(store_);
  }

  bool parse_extra(const std::string& pem) { return parse_pem_certificates(pem, extra_); }

  X509_STORE* get() {
    std::call_once(built_, [this] { store_ = build(); });
    return store_;
  }

 private:
  X509_STORE* build() const {
    const SystemRoots& roots = system_roots();
    if (roots.has_file && roots.file == nullptr) return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    bool ok = true;
    if (roots.file != nullptr) {
      const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots.file);
      for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        const X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
        if (X509* cert = X509_OBJECT_get0_X509(object)) {
          // Fills the certificate's lazily computed caches before handshakes
          // on several threads share it.
          X509_check_purpose(cert, -1, 0);
          ok = ok && X509_STORE_add_cert(store, cert) == 1;
        } else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object)) {
          ok = ok && X509_STORE_add_crl(store, crl) == 1;
        }
      }
    }
    if (!roots.folder.empty()) ok = ok && X509_STORE_load_path(store, roots.folder.c_str()) == 1;
    for (X509* cert : extra_.certs) X509_STORE_add_cert(store, cert);  // a duplicate is harmless
    // The flags curl sets on the store of a connection that verifies its peer.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();
    if (!ok) {
      X509_STORE_free(store);
      return nullptr;
    }
    return store;
  }

  CaList extra_;
  std::once_flag built_;
  X509_STORE* store_ = nullptr;
};

// Final say over each new TLS context. curl hands session secrets to a key
// log when the environment names a file (SSLKEYLOGFILE); that would let
// anyone who reads the file decrypt tokens and passwords, so the key log is
// switched off again. Then the client's trust store replaces the context's
// own: curl is told to read no CA file or folder itself, and verification
// stays on.
CURLcode prepare_tls_context(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_keylog_callback(ctx, nullptr);
  X509_STORE* store = static_cast<TrustStore*>(user)->get();
  if (store == nullptr) {
    ERR_clear_error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set1_cert_store(ctx, store);
  ERR_clear_error();
  return CURLE_OK;
}

HttpError make_error(HttpErrorKind kind, std::string detail) { return HttpError{kind, std::move(detail)}; }

bool is_https_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool ok = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      ok = std::string_view(scheme) == "https";
      curl_free(scheme);
    }
  }
  curl_url_cleanup(parsed);
  return ok;
}

// A header that forms a valid field: a token as its name, and a value with no
// control character but tab (so no line can be smuggled into the request).
bool is_sendable_header(const HttpHeader& header) {
  if (header.name.empty()) return false;
  for (char c : header.name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  for (char c : header.value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// The body's length as the head declares it: a Content-Length of plain
// digits and no Transfer-Encoding.
std::optional<uint64_t> declared_body_length(const HttpHeaders& headers) {
  if (find_header(headers, "Transfer-Encoding") != nullptr) return std::nullopt;
  const std::string* length = find_header(headers, "Content-Length");
  if (length == nullptr || length->empty()) return std::nullopt;
  uint64_t value = 0;
  const char* end = length->data() + length->size();
  auto [ptr, ec] = std::from_chars(length->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (equals_ignoring_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

HttpHeaders json_accept_headers() { return {{"Accept", "application/json"}}; }

HttpClientOptions http_profile_options(HttpProfile profile, HttpWiring wiring) {
  HttpClientOptions options;
  options.connect_limit = milliseconds(10'000);
  switch (profile) {
    case HttpProfile::api:
    case HttpProfile::catalog:
      options.default_headers = json_accept_headers();
      options.total_limit = milliseconds(20'000);
      break;
    case HttpProfile::download:
      options.read_limit = milliseconds(30'000);
      options.total_limit = milliseconds(900'000);
      break;
    case HttpProfile::event_stream:
      options.read_limit = milliseconds(65'000);
      break;
  }
  options.wiring = std::move(wiring);
  return options;
}

std::string_view http_client_failure_text(HttpProfile profile) {
  switch (profile) {
    case HttpProfile::api: return "HTTP client";
    case HttpProfile::catalog: return "catalog HTTP client";
    case HttpProfile::download: return "download HTTP client";
    case HttpProfile::event_stream: return "event HTTP client";
  }
  return "HTTP client";
}

// ---------------------------------------------------------------------------

// A multi handle with its own connection cache for keep-alive, and the easy
// handle that last ran in it, reset to its defaults: the next exchange
// reuses both, and with them the connection and curl's buffers.
struct PooledHandles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

struct HttpClient::Impl {
  HttpClientOptions options;
  TrustStore trust;
  std::vector<std::string> connect_to_lines;

  std::mutex pool_mutex;
  std::vector<PooledHandles> idle;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    for (PooledHandles& handles : idle) release(handles);
  }

  static void release(PooledHandles& handles) {
    if (handles.easy != nullptr) curl_easy_cleanup(handles.easy);
    if (handles.multi != nullptr) curl_multi_cleanup(handles.multi);
  }

  // Both handles, or none of them.
  PooledHandles take() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        const PooledHandles handles = idle.back();
        idle.pop_back();
        return handles;
      }
    }
    global_init_once();
    PooledHandles handles{curl_multi_init(), curl_easy_init()};
    if (handles.multi == nullptr || handles.easy == nullptr) {
      release(handles);
      return {};
    }
    return handles;
  }

  // `easy` is no longer in `multi` and has been reset.
  void give_back(PooledHandles handles) {
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() < kPooledMultiHandles) {
        idle.push_back(handles);
        return;
      }
    }
    release(handles);
  }
};

// One exchange in flight: the easy handle inside a multi handle pumped on the
// calling thread.
struct HttpResponse::Transfer {
  std::shared_ptr<HttpClient::Impl> client;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool added = false;  // easy is in multi
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  std::string body;  // kept alive for the upload
  char error_buffer[CURL_ERROR_SIZE] = {};

  Clock::time_point started;
  std::optional<Clock::time_point> total_deadline;
  std::optional<milliseconds> read_limit;
  Clock::time_point idle_deadline;

  int status = 0;
  HttpHeaders headers;
  size_t head_bytes = 0;
  bool head_too_large = false;
  bool connected = false;  // the connection is up and the request on its way
  bool head_done = false;
  bool head_request = false;
  std::string pending;  // body bytes received and not yet handed out
  std::optional<uint64_t> declared_length;  // the head's Content-Length, when it has a usable one
  uint64_t body_received = 0;
  bool paused = false;
  bool finished = false;
  std::optional<HttpError> failure;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (added) curl_multi_remove_handle(multi, easy);
    // Reset before the lists and buffers it points to go away.
    if (easy != nullptr) curl_easy_reset(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(connect_to);
    if (multi != nullptr) client->give_back({multi, easy});
  }

  // Ends the exchange for good with `error`; later reads answer it again.
  HttpError end_with(HttpError error) {
    finished = true;
    pending.clear();
    failure = error;
    return error;
  }

  void touch() {
    if (read_limit) idle_deadline = Clock::now() + *read_limit;
  }

  // The read limit starts once the connection stands; before that the connect limit rules.
  static int on_request_start(void* user, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(user);
    self->connected = true;
    self->touch();
    return CURL_PREREQFUNC_OK;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    self->touch();
    // Trailer fields after a chunked body are not part of the answer's head:
    // they would pose as headers the head never had, and callers hold
    // pointers into the head while they read the body.
    if (self->head_done) return length;
    self->head_bytes += length;
    if (self->head_bytes > kMaxResponseHeadBytes) {
      self->head_too_large = true;
      return 0;  // ends the transfer
    }
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim (1xx) head before it is forgotten.
      self->headers.clear();
      self->status = 0;
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view rest = line.substr(space + 1);
        std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), self->status);
      }
      return length;
    }
    if (trim(line).empty()) {
      if (self->status >= 200) {
        self->head_done = true;
        self->declared_length = declared_body_length(self->headers);
      }
      return length;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return length;
    self->headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    self->touch();
    if (!self->pending.empty() && self->pending.size() + length > kPendingBodyBytes) {
      // curl keeps the rest until the caller asks.
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->pending.empty()) {
      // Room for what is still due of a declared body, up to one chunk, so
      // that pieces arriving together are not copied again as it grows.
      size_t room = length;
      if (self->declared_length && *self->declared_length > self->body_received) {
        room = static_cast<size_t>(std::min<uint64_t>(*self->declared_length - self->body_received, kPendingBodyBytes));
      }
      self->pending.reserve(std::max(room, length));
    }
    self->pending.append(data, length);
    self->body_received += length;
    return length;
  }

  HttpError classify(CURLcode code) const {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    std::string detail = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') {
      detail += ": ";
      detail += error_buffer;
    }
    // The library refuses a single header line over its own limit as "out of
    // memory" before the line reaches us.
    if (head_too_large || (!head_done && code == CURLE_OUT_OF_MEMORY)) {
      return make_error(HttpErrorKind::oversized_head, std::move(detail));
    }
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
    return make_error(timed_out ? HttpErrorKind::timeout : HttpErrorKind::network, std::move(detail));
  }

  // Drives the transfer until `ready()` holds or it ends. Fails on a stop
  // request or an expired limit; a transfer error is kept in `failure`.
  template <typename Ready>
  HttpResult<void> pump(const std::stop_token& stop, Ready ready) {
    CURLM* const m = multi;
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    for (;;) {
      if (stop.stop_requested()) return std::unexpected(make_error(HttpErrorKind::cancelled, "cancelled"));
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        return std::unexpected(make_error(HttpErrorKind::network, curl_multi_strerror(mc)));
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          finished = true;
          if (message->data.result != CURLE_OK) failure = classify(message->data.result);
        }
      }
      if (ready() || finished) return {};

      const Clock::time_point now = Clock::now();
      Clock::time_point wake_at = now + milliseconds(1000);
      if (total_deadline) {
        if (now >= *total_deadline) return std::unexpected(make_error(HttpErrorKind::timeout, "total time limit"));
        wake_at = std::min(wake_at, *total_deadline);
      }
      if (read_limit && connected) {
        if (now >= idle_deadline) return std::unexpected(make_error(HttpErrorKind::timeout, "read time limit"));
        wake_at = std::min(wake_at, idle_deadline);
      }
      const auto wait = std::chrono::ceil<milliseconds>(wake_at - now).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait, 1)), nullptr);
    }
  }
};

// ---------------------------------------------------------------------------

TextResult<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto impl = std::make_shared<Impl>();
  if (options.wiring.extra_ca_pem && !impl->trust.parse_extra(*options.wiring.extra_ca_pem)) {
    return fail_text("the extra CA is not a PEM certificate");
  }
  for (const ConnectTo& mapping : options.wiring.connect_to) {
    impl->connect_to_lines.push_back(mapping.host + ":" + std::to_string(mapping.port) + ":" +
                                     mapping.target_host + ":" + std::to_string(mapping.target_port));
  }
  impl->options = std::move(options);
  return HttpClient(std::move(impl));
}

TextResult<HttpClient> HttpClient::api(HttpWiring wiring) {
  return create(http_profile_options(HttpProfile::api, std::move(wiring)));
}
TextResult<HttpClient> HttpClient::catalog(HttpWiring wiring) {
  return create(http_profile_options(HttpProfile::catalog, std::move(wiring)));
}
TextResult<HttpClient> HttpClient::download(HttpWiring wiring) {
  return create(http_profile_options(HttpProfile::download, std::move(wiring)));
}
TextResult<HttpClient> HttpClient::event_stream(HttpWiring wiring) {
  return create(http_profile_options(HttpProfile::event_stream, std::move(wiring)));
}

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

HttpResult<HttpResponse> HttpClient::send(HttpRequest request, std::stop_token stop) const {
  if (!is_https_url(request.url)) {
    return std::unexpected(make_error(HttpErrorKind::network, "refused: the URL is not https"));
  }
  const HttpClientOptions& options = impl_->options;

  auto transfer = std::make_unique<HttpResponse::Transfer>();
  HttpResponse::Transfer& t = *transfer;
  t.client = impl_;
  const PooledHandles handles = impl_->take();
  if (handles.multi == nullptr) {
    return std::unexpected(make_error(HttpErrorKind::network, "curl handles could not be created"));
  }
  t.multi = handles.multi;
  t.easy = handles.easy;

  // Default headers, overridden by the request's own of the same name.
  HttpHeaders merged;
  for (const HttpHeader& header : options.default_headers) {
    if (find_header(request.headers, header.name) == nullptr) merged.push_back(header);
  }
  for (HttpHeader& header : request.headers) merged.push_back(std::move(header));
  if (!std::ranges::all_of(merged, is_sendable_header)) {
    return std::unexpected(make_error(HttpErrorKind::network, "refused: a header name or value is not sendable"));
  }
  for (const HttpHeader& header : merged) {
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  t.header_list = curl_slist_append(t.header_list, "Expect:");  // never wait for 100-continue
  for (const std::string& line : impl_->connect_to_lines) t.connect_to = curl_slist_append(t.connect_to, line.c_str());

  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Through a proxy, its answer to CONNECT is not the answer's head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpResponse::Transfer::on_request_start);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  if (t.connect_to != nullptr) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t.connect_to);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &prepare_tls_context);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &impl_->trust);
  // The trust store set above holds what these would have read for every connection.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);

  if (request.body) t.body = std::move(*request.body);
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    t.head_request = true;
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
    }
  }

  t.started = Clock::now();
  const std::optional<milliseconds> total = request.total_limit ? request.total_limit : options.total_limit;
  if (total) t.total_deadline = t.started + *total;
  t.read_limit = options.read_limit;
  t.touch();

  if (curl_multi_add_handle(t.multi, t.easy) != CURLM_OK) {
    return std::unexpected(make_error(HttpErrorKind::network, "curl_multi_add_handle failed"));
  }
  t.added = true;

  KORVELIN_TRY(t.pump(stop, [&t] { return t.head_done; }));
  if (!t.head_done) {
    if (t.failure) return std::unexpected(std::move(*t.failure));
    return std::unexpected(make_error(HttpErrorKind::network, "the exchange ended without an answer"));
  }
  return HttpResponse(std::move(transfer));
}

// ---------------------------------------------------------------------------

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_->status; }
const HttpHeaders& HttpResponse::headers() const { return transfer_->headers; }

std::optional<uint64_t> HttpResponse::size_hint() const {
  // These answers never carry a body, whatever their headers say.
  if (transfer_->head_request || transfer_->status == 204 || transfer_->status == 304) return 0;
  return declared_body_length(transfer_->headers);
}

HttpResult<std::optional<std::string>> HttpResponse::next_chunk(std::stop_token stop) {
  Transfer& t = *transfer_;
  // The total limit runs until the body has been handed over, also when its
  // bytes are already here and only the caller has been slow.
  if ((!t.finished || !t.pending.empty()) && t.total_deadline && Clock::now() >= *t.total_deadline) {
    return std::unexpected(t.end_with(make_error(HttpErrorKind::timeout, "total time limit")));
  }
  if (t.pending.empty() && !t.finished) {
    t.touch();
    if (t.paused) {
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may hand over the held piece at once
    }
    auto pumped = t.pump(stop, [&t] { return !t.pending.empty(); });
    // A stop request or an expired limit ends the exchange for good.
    if (!pumped) return std::unexpected(t.end_with(std::move(pumped.error())));
  }
  if (!t.pending.empty()) {
    std::string chunk = std::move(t.pending);
    t.pending.clear();
    return std::optional<std::string>(std::move(chunk));
  }
  if (t.failure) return std::unexpected(*t.failure);
  return std::optional<std::string>();
}

}  // namespace korvelin
