/*
 * Tests the HTTP client: first its options and header lookup without a network, then real HTTPS
 * exchanges over loopback. Most exchanges use the API double, whose routes and faults are set per
 * test and whose journal shows what reached it. A CONNECT proxy and a TLS server that writes a
 * prepared answer unchanged cover the rest, both built on one accept loop. A send returns once the
 * head has arrived, and next_chunk then gives the body until an empty chunk or an error. Many
 * tests check at which of these two steps a failure shows, and under which kind.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "api/net/http_client.h"

namespace korvelin {
namespace {

using std::chrono::milliseconds;

TEST(HttpProfiles, LimitsAndHeadersOfTheFourClients) {
  struct Case {
    HttpProfile profile;
    bool json_accept;
    std::optional<milliseconds> read_limit;
    std::optional<milliseconds> total_limit;
    std::string_view failure_text;
  };
  // The two JSON profiles have a total limit of 20 s and no read limit. A download may take 15
  // minutes but not pause for more than 30 s. An event stream has no total limit, so once
  // connected a silent one is ended by its 65 s read limit.
  const Case cases[] = {
      {HttpProfile::api, true, std::nullopt, milliseconds(20'000), "HTTP client"},
      {HttpProfile::catalog, true, std::nullopt, milliseconds(20'000), "catalog HTTP client"},
      {HttpProfile::download, false, milliseconds(30'000), milliseconds(900'000), "download HTTP client"},
      {HttpProfile::event_stream, false, milliseconds(65'000), std::nullopt, "event HTTP client"},
  };
  for (const Case& c : cases) {
    const HttpClientOptions options = http_profile_options(c.profile);
    EXPECT_EQ(options.connect_limit, milliseconds(10'000));
    EXPECT_EQ(options.read_limit, c.read_limit);
    EXPECT_EQ(options.total_limit, c.total_limit);
    const std::string* accept = find_header(options.default_headers, "accept");
    if (c.json_accept) {
      ASSERT_NE(accept, nullptr);
      EXPECT_EQ(*accept, "application/json");
      // Accept is the single default header. User-Agent is not among the options although the echo
      // test sees it at the server, so the client adds it elsewhere.
      EXPECT_EQ(options.default_headers.size(), 1u);
    } else {
      EXPECT_TRUE(options.default_headers.empty());
    }
    EXPECT_EQ(http_client_failure_text(c.profile), c.failure_text);
  }
}

TEST(HttpHeaderLookup, IgnoresCaseAndTakesTheFirstValue) {
  // One name in two spellings: the earlier entry, 10, is returned whatever the case of the query.
  // The name that is not found shares a long prefix with these, so a prefix match would be
  // noticed.
  const HttpHeaders headers = {{"X-Korvelin-Delivered-Size", "10"}, {"x-korvelin-delivered-size", "20"}};
  ASSERT_NE(find_header(headers, "x-KORVELIN-delivered-size"), nullptr);
  EXPECT_EQ(*find_header(headers, "x-KORVELIN-delivered-size"), "10");
  EXPECT_EQ(find_header(headers, "x-korvelin-delivered-sha256"), nullptr);
}

TEST(HttpClientBuild, RefusesAnExtraCaThatIsNotPem) {
  HttpWiring wiring;
  // A bad extra certificate fails when the client is built and not at its first request, so
  // callers must check the result of the factory before they send.
  wiring.extra_ca_pem = "not a certificate";
  EXPECT_FALSE(HttpClient::api(wiring).has_value());
}

}  // namespace
}  // namespace korvelin

// ---------------------------------------------------------------------------
// Real HTTPS over loopback against the API double.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/api_double_test.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

using std::chrono::milliseconds;
using testing::DoubleRequest;
using testing::DoubleResponse;
using testing::Fault;
using testing::Framing;

// Reads the body to its end, or answers the error that stopped it.
HttpResult<std::string> read_body(HttpResponse& response, std::stop_token stop = {}) {
  std::string body;
  for (;;) {
    // The result has two layers: no outer value is an error, while an outer value with an empty
    // inner one is the clean end. On an error the bytes gathered so far are dropped, so a test
    // that needs them calls next_chunk itself.
    auto chunk = response.next_chunk(stop);
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return body;
    body += **chunk;
  }
}

HttpClientOptions with_limits(HttpProfile profile, std::optional<milliseconds> read_limit,
                              std::optional<milliseconds> total_limit) {
  // The connect limit and the default headers keep the profile's values. Passing std::nullopt
  // switches a limit off; it does not keep the profile's.
  HttpClientOptions options = http_profile_options(profile);
  options.read_limit = read_limit;
  options.total_limit = total_limit;
  return options;
}

// Waits until `fd` can be read; false once `stop` is asked for first.
bool readable(int fd, const std::stop_token& stop) {
  pollfd p = {fd, POLLIN, 0};
  while (!stop.stop_requested()) {
    // The 20 ms wait bounds how long a stop request goes unnoticed. A hang-up also makes poll
    // return above zero, so true means that a read will not block, not that bytes are there.
    if (::poll(&p, 1, 20) > 0) return true;
  }
  return false;
}

// A server on 127.0.0.1, at a port the system picks, that hands each
// connection to `serve_one` on a thread of its own, one connection at a
// time, and closes it after. port() is 0 when it could not start.
class LoopbackServer {
 public:
  using ServeOne = std::function<void(int connection, const std::stop_token& stop)>;

  explicit LoopbackServer(ServeOne serve_one) : serve_one_(std::move(serve_one)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port field stays zero, so bind lets the system choose and getsockname reads the choice
    // back. If socket() failed, bind fails on -1 and port_ stays 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listen_fd_, 8) == 0 && ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
      // Started last, when the socket listens and port_ is set. The lambda holds this, so the
      // object must stay where it is while the thread runs.
      thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
  }
  ~LoopbackServer() {
    // The thread polls listen_fd_, so it is stopped and joined before the descriptor is closed;
    // otherwise it could poll a number already reused for something else. A handler that ignores
    // its stop token delays the join until it returns. If the constructor started no thread, there
    // is nothing to join.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void serve(const std::stop_token& stop) {
    while (readable(listen_fd_, stop)) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, for example of a client that has already gone, is passed over and the
      // loop waits again.
      if (client < 0) continue;
      // Runs on the accept thread, so further connections wait in the backlog until it returns.
      // The handler borrows the descriptor and must not close it, because that happens right
      // after.
      serve_one_(client, stop);
      ::close(client);
    }
  }

  ServeOne serve_one_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::jthread thread_;
};

// A plain HTTP proxy on 127.0.0.1 that answers CONNECT and then relays bytes
// to 127.0.0.1 at the requested port, one connection at a time.
class ConnectProxy {
 public:
  uint16_t port() const { return server_.port(); }
  // Atomic because the test reads the count while the proxy's thread may be changing it.
  int tunnels() const { return tunnels_.load(); }

 private:
  void tunnel(int client, const std::stop_token& stop) {
    std::string head;
    char buffer[16384];
    // The head may come in several reads, so it is gathered up to the blank line. A client that
    // closes early, or a stop request, ends the connection without an answer.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!readable(client, stop)) return;
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    const size_t colon = head.find(':');
    if (!head.starts_with("CONNECT ") || colon == std::string::npos) return;
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(head.substr(colon + 1))));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // Counted before the answer is written, so a client that has received its 200 finds its
      // tunnel in the count.
      ++tunnels_;
      // Proxy-Agent marks the proxy's own head, which lets a test check that these headers do not
      // end up in the answer.
      const std::string_view answer = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n";
      if (::write(client, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())) relay(client, upstream, stop);
    }
    ::close(upstream);
  }

  static void relay(int a, int b, const std::stop_token& stop) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (!stop.stop_requested()) {
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // A closed or failed end also sets revents. The read then returns zero or less and the
        // relay ends in both directions, so a half-closed connection is not kept. Otherwise the
        // bytes go to fds[1 - i], the other end.
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n) return;
      }
    }
  }

  std::atomic<int> tunnels_{0};
  // Last: its thread serves with the members above.
  LoopbackServer server_{[this](int client, const std::stop_token& stop) { tunnel(client, stop); }};
};

class HttpClientOverTls : public testing::ApiDoubleTest {};

TEST_F(HttpClientOverTls, SendsWhatItIsGivenAndReadsTheAnswer) {
  api().route("POST", "/v2/echo", [](const DoubleRequest& request) {
    DoubleResponse response = DoubleResponse::json(201, request.body);
    // The header goes out twice, in different case, and the client must hand back the value that
    // came first.
    response.with_header("X-Trace", "first").with_header("x-trace", "second");
    return response;
  });
  HttpClient http = client(HttpProfile::api);
  // The length is given because a plain literal would end at the zero byte: seven bytes of JSON,
  // the zero byte and 0xff make nine. None may be altered on the way there or back.
  const std::string body = std::string("{\"a\":1}\0\xff", 9);
  HttpRequest request{.method = "POST",
                      .url = api().url("/v2/echo?cursor=a%2Fb&limit=2"),
                      .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                      .body = body};
  auto response = http.send(request);
  ASSERT_TRUE(response.has_value()) << response.error().detail;
  EXPECT_EQ(response->status(), 201);
  ASSERT_NE(response->header("X-TRACE"), nullptr);
  EXPECT_EQ(*response->header("X-TRACE"), "first");
  EXPECT_EQ(response->size_hint(), body.size());
  EXPECT_EQ(read_body(*response), body);

  const std::vector<DoubleRequest> journal = api().journal();
  ASSERT_EQ(journal.size(), 1u);
  const DoubleRequest& seen = journal[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v2/echo");
  // The %2F must reach the server still escaped; decoding it on the way would change the cursor.
  EXPECT_EQ(seen.query, "cursor=a%2Fb&limit=2");
  EXPECT_EQ(seen.body, body);
  ASSERT_NE(seen.header("user-agent"), nullptr);
  EXPECT_EQ(*seen.header("user-agent"), "Korvelin Launcher/" KORVELIN_BUILD_VERSION);
  ASSERT_NE(seen.header("accept"), nullptr);
  EXPECT_EQ(*seen.header("accept"), "application/json");
  EXPECT_EQ(*seen.header("authorization"), "Bearer t");
  // The client must not add these by itself. Accept-Encoding would invite a compressed body, and
  // Expect would make it wait for an interim answer before it sends its own.
  EXPECT_EQ(seen.header("accept-encoding"), nullptr);
  EXPECT_EQ(seen.header("expect"), nullptr);
}

TEST_F(HttpClientOverTls, KeepsTheConnectionForTheNextRequest) {
  api().respond("GET", "/a", DoubleResponse::json(200, "{}"));
  HttpClient http = client(HttpProfile::catalog);
  for (int i = 0; i < 3; ++i) {
    auto response = http.send({.url = api().url("/a")});
    ASSERT_TRUE(response.has_value());
    // An unread body would keep the connection busy, so each one is read to its end before the
    // next request.
    ASSERT_TRUE(read_body(*response).has_value());
  }
  EXPECT_EQ(api().connections_accepted(), 1u);

  // Once the server closes, the next requests open (and verify) new connections.
  for (int i = 0; i < 2; ++i) {
    auto response = http.send({.url = api().url("/a"), .headers = {{"Connection", "close"}}});
    ASSERT_TRUE(response.has_value()) << response.error().detail;
    ASSERT_TRUE(read_body(*response).has_value());
  }
  auto response = http.send({.url = api().url("/a")});
  ASSERT_TRUE(response.has_value()) << response.error().detail;
  // The first closing request still used connection one, the second opened two, and the last
  // request opened three.
  EXPECT_EQ(api().connections_accepted(), 3u);
}

// Each exchange reuses the handles of the one before; nothing of an
// earlier request (its method, body, headers, or a body left unread) may
// reach the next.
TEST_F(HttpClientOverTls, ReusedHandlesCarryNothingOver) {
  api().route("POST", "/echo", [](const DoubleRequest& request) { return DoubleResponse::json(200, request.body); });
  api().route("GET", "/echo", [](const DoubleRequest& request) { return DoubleResponse::json(200, request.method); });
  // 4 MiB is a body that a single next_chunk call is not expected to finish.
  api().respond("GET", "/large", DoubleResponse::json(200, std::string(4 << 20, 'x')));
  HttpClient http = client(HttpProfile::api);
  auto posted = http.send({.method = "POST", .url = api().url("/echo"), .headers = {{"X-Once", "1"}}, .body = "b"});
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(read_body(*posted), "b");
  auto head = http.send({.method = "HEAD", .url = api().url("/echo")});
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(read_body(*head), "");
  {
    // The block ends the life of this answer with its body unfinished. The request that follows
    // must get its own answer and not the remaining bytes.
    auto dropped = http.send({.url = api().url("/large")});
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->next_chunk().has_value());
  }
  // No method is given, so this goes out as GET. A POST or HEAD left over from before would show
  // in the echoed method and in the journal.
  auto got = http.send({.url = api().url("/echo")});
  ASSERT_TRUE(got.has_value()) << got.error().detail;
  EXPECT_EQ(read_body(*got), "GET");
  const auto journal = api().journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[3].method, "GET");
  EXPECT_EQ(journal[3].header("X-Once"), nullptr);
  EXPECT_TRUE(journal[3].body.empty());
}

TEST_F(HttpClientOverTls, OneClientServesManyThreadsAtOnce) {
  api().route("GET", "/n", [](const DoubleRequest& request) { return DoubleResponse::json(200, request.query); });
  HttpClient http = client(HttpProfile::api);
  std::atomic<int> good{0};
  {
    // The inner block joins the workers before the count is read.
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < 8; ++worker) {
      workers.emplace_back([&, worker] {
        for (int i = 0; i < 5; ++i) {
          // Each of the 40 requests has its own query, such as 3-4, and the server echoes it. An
          // answer handed to the wrong thread would therefore not be counted.
          const std::string query = std::to_string(worker) + "-" + std::to_string(i);
          auto response = http.send({.url = api().url("/n?" + query)});
          if (response && read_body(*response) == query) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), 40);
  // Forty requests fit on sixteen connections, two per worker, only if connections are reused.
  EXPECT_LE(api().connections_accepted(), 16u);
}

TEST_F(HttpClientOverTls, AnswersWithoutABodyHaveNone) {
  api().respond("HEAD", "/a", DoubleResponse::json(200, "{\"ignored\":true}"));
  api().respond("DELETE", "/a", DoubleResponse{.status = 204});
  for (const char* method : {"HEAD", "DELETE"}) {
    auto response = client().send({.method = method, .url = api().url("/a")});
    ASSERT_TRUE(response.has_value()) << method;
    // The HEAD route has a body configured, yet the hint is 0: it tells what next_chunk will give,
    // not what a GET would have returned.
    EXPECT_EQ(response->size_hint(), 0u) << method;
    EXPECT_EQ(read_body(*response), "") << method;
  }
}

TEST_F(HttpClientOverTls, ChunkedBodyArrivesInOrderWithoutSizeHint) {
  DoubleResponse response;
  // Chunked framing announces no length in the head, so there is nothing to base a size hint on.
  response.framing = Framing::chunked;
  response.chunks = {"alpha-", "beta-", std::string(100'000, 'g'), "-omega"};
  api().respond("GET", "/chunks", response);
  auto answer = client(HttpProfile::download).send({.url = api().url("/chunks")});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->size_hint(), std::nullopt);
  EXPECT_EQ(read_body(*answer), response.body());
}

TEST_F(HttpClientOverTls, PiecesArriveAsTheServerSendsThem) {
  for (bool finish : {true, false}) {
    auto stream = std::make_shared<testing::DoubleStream>();
    DoubleResponse response;
    response.framing = Framing::chunked;
    response.headers = {{"Content-Type", "text/event-stream"}};
    response.stream = stream;
    api().respond("GET", "/events", response);
    auto answer = client(HttpProfile::event_stream).send({.url = api().url("/events")});
    ASSERT_TRUE(answer.has_value());
    // Waits until the double has taken up the stream, so that no piece is pushed before a
    // connection is there to carry it.
    ASSERT_TRUE(stream->wait_until_attached(milliseconds(10'000)));
    for (const char* piece : {"event: snapshot\n\n", "event: content_changed\n\n"}) {
      stream->push(piece);
      // The second piece is pushed after the first has been read, so the two cannot arrive merged.
      // A client that waited to fill a buffer would hang here until its read limit.
      auto chunk = answer->next_chunk();
      ASSERT_TRUE(chunk.has_value() && chunk->has_value());
      EXPECT_EQ(**chunk, piece);
    }
    if (finish) {
      stream->finish();
      // A finished stream gives a result without a chunk, whereas a cut one gives an error. A
      // reader of events needs the difference to tell an orderly end from a lost connection.
      auto end = answer->next_chunk();
      ASSERT_TRUE(end.has_value());
      EXPECT_FALSE(end->has_value());
    } else {
      stream->cut();
      auto broken = answer->next_chunk();
      ASSERT_FALSE(broken.has_value());
      EXPECT_EQ(broken.error().kind, HttpErrorKind::network);
    }
  }
}

TEST_F(HttpClientOverTls, RefusesNonHttpsUrlsAndUnsafeHeadersBeforeConnecting) {
  // The double's real port is used, so a client that did try to connect would show in
  // connections_accepted().
  const std::string port = std::to_string(api().port());
  for (const std::string& url : {"http://127.0.0.1:" + port + "/v2/x", "HTTP://127.0.0.1:" + port + "/",
                                "ftp://127.0.0.1:" + port + "/", "127.0.0.1:" + port + "/v2/x", std::string("")}) {
    auto response = client().send({.url = url});
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error().kind, HttpErrorKind::network) << url;
  }
  // A line break would let a value begin a header of its own, and other control bytes are refused
  // too. A name must not be empty or hold a space or a colon. One such header refuses the whole
  // request.
  for (const HttpHeader& header : std::vector<HttpHeader>{
           {"X-Token", "a\r\nX-Injected: 1"}, {"X-Token", "a\nb"}, {"Authorization", "Bearer a\x01"},
           {"Authorization", "Bearer a\x7f"}, {"X-Bad Name", "1"}, {"", "1"}, {"X:Y", "1"}}) {
    auto response = client().send({.url = api().url("/v2/x"), .headers = {header}});
    ASSERT_FALSE(response.has_value()) << header.name;
    EXPECT_EQ(response.error().kind, HttpErrorKind::network);
  }
  EXPECT_EQ(api().connections_accepted(), 0u);
}

TEST_F(HttpClientOverTls, ReturnsRedirectsWithoutFollowingThem) {
  for (int status : {301, 302, 307, 308}) {
    api().respond("GET", "/moved", DoubleResponse::redirect(status, api().url("/elsewhere")));
    auto response = client().send({.url = api().url("/moved")});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), status);
    EXPECT_EQ(*response->header("location"), api().url("/elsewhere"));
  }
  // A redirect that was followed would leave a request for /elsewhere in the journal.
  for (const DoubleRequest& request : api().journal()) EXPECT_EQ(request.path, "/moved");
}

TEST_F(HttpClientOverTls, VerifiesTheServerCertificate) {
  api().respond("GET", "/x", DoubleResponse::json(200, "{}"));
  // Without the double's CA the system roots do not know it.
  auto untrusted = HttpClient::create(http_profile_options(HttpProfile::api));
  ASSERT_TRUE(untrusted.has_value());
  auto refused = untrusted->send({.url = api().url("/x")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::network);

  // Mapped to the double, a host the certificate names works; one it does not name fails.
  auto named = HttpClient::create(http_profile_options(HttpProfile::api, api().wiring_for_host("api.korvelin.test")));
  auto answer = named->send({.url = "https://api.korvelin.test/x"});
  ASSERT_TRUE(answer.has_value()) << answer.error().detail;
  EXPECT_EQ(answer->status(), 200);
  auto other = HttpClient::create(http_profile_options(HttpProfile::api, api().wiring_for_host("other.korvelin.test")));
  // The issuer is trusted here and the name is mapped to the running double, so the name missing
  // from the certificate causes the failure. It is reported as network, like an untrusted issuer.
  auto mismatch = other->send({.url = "https://other.korvelin.test/x"});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, HttpErrorKind::network);
}

TEST_F(HttpClientOverTls, ReadLimitEndsAStallButNotASlowSteadyBody) {
  DoubleResponse silent;
  silent.fault = Fault::stall_before_head;
  api().respond("GET", "/silent", silent);
  DoubleResponse stalled;
  stalled.chunks = {std::string(10, 'x'), std::string(10, 'y')};
  stalled.fault = Fault::stall;
  // Ten of the twenty bytes arrive, then nothing more. The server sends neither an end nor an
  // error, so the client has to give up by itself.
  stalled.fault_after = 10;
  api().respond("GET", "/stalled", stalled);
  DoubleResponse drip;
  drip.chunks = {"a", "b", "c", "d", "e"};
  drip.framing = Framing::chunked;
  drip.chunk_delay = milliseconds(60);
  api().respond("GET", "/drip", drip);

  // The total limit of 60 s is far away, so the 250 ms read limit is the one that acts.
  HttpClient http = client(with_limits(HttpProfile::download, milliseconds(250), milliseconds(60'000)));
  auto no_head = http.send({.url = api().url("/silent")});
  ASSERT_FALSE(no_head.has_value());
  EXPECT_EQ(no_head.error().kind, HttpErrorKind::timeout);

  auto head_only = http.send({.url = api().url("/stalled")});
  // The head came in time, so send succeeds and the timeout shows while the body is read.
  ASSERT_TRUE(head_only.has_value());
  auto partial = read_body(*head_only);
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().kind, HttpErrorKind::timeout);

  // Each pause is well inside the read limit while the whole body takes longer.
  auto steady = http.send({.url = api().url("/drip")});
  ASSERT_TRUE(steady.has_value());
  EXPECT_EQ(read_body(*steady), "abcde");
}

TEST_F(HttpClientOverTls, TotalLimitOfOneRequestReplacesTheClients) {
  DoubleResponse drip;
  drip.chunks = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // Eight pieces at 250 ms make the two seconds. Each pause is far below the client's 5 s read
  // limit, so that limit does not interfere.
  drip.chunk_delay = milliseconds(250);
  api().respond("GET", "/drip", drip);
  api().respond("GET", "/warm", DoubleResponse::json(200, "{}"));
  HttpClient http = client(with_limits(HttpProfile::event_stream, milliseconds(5'000), std::nullopt));
  // A connection made beforehand keeps the handshake out of the measured request.
  auto warm = http.send({.url = api().url("/warm")});
  ASSERT_TRUE(warm.has_value());
  ASSERT_TRUE(read_body(*warm).has_value());

  // The body takes two seconds; the request's own limit ends it long before
  // the client's. On a loaded machine the limit may already end the wait for
  // the head, which is the same verdict.
  auto response = http.send({.url = api().url("/drip"), .total_limit = milliseconds(500)});
  if (!response.has_value()) {
    EXPECT_EQ(response.error().kind, HttpErrorKind::timeout);
    return;
  }
  auto body = read_body(*response);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, HttpErrorKind::timeout);
}

TEST_F(HttpClientOverTls, TotalLimitHoldsUntilTheBodyIsHandedOver) {
  // The whole body is on its way at once; the caller is what is slow.
  DoubleResponse quick;
  quick.chunks = {"abc", "def"};
  quick.framing = Framing::chunked;
  api().respond("GET", "/quick", quick);
  api().respond("GET", "/warm", DoubleResponse::json(200, "{}"));
  HttpClient http = client(with_limits(HttpProfile::download, std::nullopt, std::nullopt));
  // A connection made beforehand keeps the handshake out of the limited request.
  auto warm = http.send({.url = api().url("/warm")});
  ASSERT_TRUE(warm.has_value());
  ASSERT_TRUE(read_body(*warm).has_value());

  const auto started = std::chrono::steady_clock::now();
  auto response = http.send({.url = api().url("/quick"), .total_limit = milliseconds(400)});
  ASSERT_TRUE(response.has_value()) << response.error().detail;
  // The 400 ms begin slightly after started was taken, and the extra 50 ms cover that gap. By then
  // the limit has passed although the server has long finished.
  std::this_thread::sleep_until(started + milliseconds(450));
  auto chunk = response->next_chunk();
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error().kind, HttpErrorKind::timeout);
  // The failure is final: bytes that did arrive are not handed out by a later call either.
  EXPECT_FALSE(response->next_chunk().has_value());
}

TEST_F(HttpClientOverTls, TrailersDoNotJoinTheHeadersOfTheAnswer) {
  DoubleResponse response;
  response.chunks = {"body"};
  response.framing = Framing::chunked;
  response.with_header("X-Korvelin-Delivered-Size", "4");
  // One trailer brings a new name and the other repeats a header with the value 5. Neither may
  // appear beside the 4 from the head or replace it.
  response.trailers = {{"x-korvelin-delivered-sha256", "00"}, {"X-Korvelin-Delivered-Size", "5"}};
  api().respond("GET", "/trailers", response);
  auto answer = client(HttpProfile::download).send({.url = api().url("/trailers")});
  ASSERT_TRUE(answer.has_value());
  // A copy taken before the body is read. Trailers come after the last chunk, and a reference
  // would show a changed list on both sides of the comparison.
  const HttpHeaders head = answer->headers();
  EXPECT_EQ(read_body(*answer), "body");
  EXPECT_EQ(answer->headers().size(), head.size());
  EXPECT_EQ(answer->header("x-korvelin-delivered-sha256"), nullptr);
  EXPECT_EQ(*answer->header("x-korvelin-delivered-size"), "4");
}

TEST_F(HttpClientOverTls, NoTlsSecretsAreWrittenWhereTheEnvironmentAsks) {
  // The TLS library reads the variable once, when the first client is made;
  // this test sets it before that (ctest runs each test in a process of its own).
  testing::TempDir dir;
  const std::string path = dir.join("keys.log");
  testing::ScopedEnv keylog("SSLKEYLOGFILE", path);
  HttpClient http = client(HttpProfile::api);
  api().respond("GET", "/x", DoubleResponse::json(200, "{}"));
  auto answer = http.send({.url = api().url("/x")});
  ASSERT_TRUE(answer.has_value()) << answer.error().detail;
  ASSERT_TRUE(read_body(*answer).has_value());
  // If the file exists, the library has seen the variable and opened it, and a size of 0 then
  // shows that no secrets were written. A missing file proves nothing, hence the skip.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "the TLS library was set up before the variable was set";
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(HttpClientOverTls, AnswersThroughAProxyKeepTheirOwnHead) {
  ConnectProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  testing::ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  api().respond("GET", "/v2/missing", DoubleResponse::error(404, "release_not_found").with_header("X-Trace", "real"));
  auto answer = client(HttpProfile::api).send({.url = api().url("/v2/missing")});
  ASSERT_TRUE(answer.has_value()) << answer.error().detail;
  // Shows that the request went through the proxy; a direct connection would pass the checks that
  // follow as well.
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_EQ(answer->status(), 404);
  ASSERT_NE(answer->header("x-trace"), nullptr);
  EXPECT_EQ(*answer->header("x-trace"), "real");
  EXPECT_EQ(answer->header("proxy-agent"), nullptr);
  EXPECT_EQ(read_body(*answer), R"({"error":{"code":"release_not_found","message":"Request failed."}})");
}

TEST_F(HttpClientOverTls, BrokenBodiesAreNetworkFailures) {
  struct Case {
    const char* path;
    Fault fault;
    std::optional<uint64_t> declared;
  };
  // Reset and close act after 700 of the 2000 bytes. /short has no fault but declares 5000 bytes,
  // so a body that ends 3000 bytes early must count as a failure and not as a clean end.
  const Case cases[] = {
      {"/reset", Fault::reset, std::nullopt},
      {"/closed", Fault::close, std::nullopt},
      {"/short", Fault::none, 5000},
  };
  for (const Case& c : cases) {
    DoubleResponse response;
    response.chunks = {std::string(2000, 'z')};
    response.fault = c.fault;
    response.fault_after = 700;
    response.declared_length = c.declared;
    api().respond("GET", c.path, response);
    auto answer = client(HttpProfile::download).send({.url = api().url(c.path)});
    ASSERT_TRUE(answer.has_value()) << c.path;
    auto body = read_body(*answer);
    ASSERT_FALSE(body.has_value()) << c.path;
    EXPECT_EQ(body.error().kind, HttpErrorKind::network) << c.path;
  }
}

TEST_F(HttpClientOverTls, StopRequestEndsAStalledTransferAtOnce) {
  DoubleResponse silent;
  silent.fault = Fault::stall_before_head;
  api().respond("GET", "/silent", silent);
  DoubleResponse stalled;
  stalled.chunks = {"partial", "never"};
  stalled.fault = Fault::stall;
  stalled.fault_after = 7;
  api().respond("GET", "/stalled", stalled);
  HttpClient http = client(HttpProfile::event_stream);  // no total limit, 65 s between reads

  // Waiting for the head.
  {
    std::stop_source stop;
    // Waits until the request has reached the double, so the stop hits a client that is waiting
    // for the head and not one still connecting. Declared after the stop source, the thread is
    // joined before the source goes away.
    std::jthread canceller([&] {
      api().wait_for_requests(1, milliseconds(10'000));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto response = http.send({.url = api().url("/silent")}, stop.get_token());
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpErrorKind::cancelled);
    // Ten seconds leave room for a busy machine but stay well below the 65 s read limit, so a
    // client that ignored the stop would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  // Waiting for the body.
  auto response = http.send({.url = api().url("/stalled")});
  ASSERT_TRUE(response.has_value());
  auto first = response->next_chunk();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, "partial");
  std::stop_source stop;
  std::jthread canceller([&] {
    // Gives next_chunk time to begin waiting, so the stop has to wake a blocked read.
    std::this_thread::sleep_for(milliseconds(50));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto next = response->next_chunk(stop.get_token());
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind, HttpErrorKind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The transfer stays ended, and the client goes on serving new requests.
  EXPECT_FALSE(response->next_chunk().has_value());
  // Destroys the ended transfer before the new request is sent. Assigning the result of send
  // directly would keep it alive until the new answer had come.
  response = std::unexpected(HttpError{});
  response = http.send({.url = api().url("/stalled")});
  ASSERT_TRUE(response.has_value()) << response.error().detail;
  auto again = response->next_chunk();
  ASSERT_TRUE(again.has_value()) << again.error().detail;
  EXPECT_EQ(**again, "partial");
}

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

// A head the client will not hold is its own kind of failure, told apart
// from a broken exchange: the answer came, but it cannot be read.
TEST_F(HttpClientOverTls, HeadsOverTheLimitAreOversizedNotNetworkFailures) {
  struct Case {
    const char* path;
    size_t headers;
    size_t header_bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"/many-small-under", 24, 8 * 1024, true},      // 192 KiB
      {"/many-small-over", 40, 8 * 1024, false},      // 320 KiB in all
      {"/one-large-over", 1, 200 * 1024, false},      // one line over the library's own line limit
      {"/three-large-over", 3, 90 * 1024, false},     // 270 KiB in three lines
  };
  for (const Case& c : cases) {
    DoubleResponse response = DoubleResponse::json(200, "{}");
    // The index keeps the names apart, so the last one can be looked up to show that an accepted
    // head was not cut short.
    for (size_t i = 0; i < c.headers; ++i) response.with_header("X-Pad-" + std::to_string(i), std::string(c.header_bytes, 'h'));
    api().respond("GET", c.path, response);
    auto answer = client(HttpProfile::api).send({.url = api().url(c.path)});
    if (c.accepted) {
      ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error().detail;
      EXPECT_NE(answer->header("X-Pad-" + std::to_string(c.headers - 1)), nullptr) << c.path;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.path;
      EXPECT_EQ(answer.error().kind, HttpErrorKind::oversized_head) << c.path << ": " << answer.error().detail;
    }
  }
}

}  // namespace
}  // namespace korvelin

// ---------------------------------------------------------------------------
// Answers written byte for byte: interim heads and heads of an exact size,
// which the API double does not write.

#include <csignal>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "sim/test_tls.h"

namespace korvelin {
namespace {

// A TLS server on 127.0.0.1 that reads each request's head, writes `answer`
// exactly as given and closes the connection; one connection at a time.
class ScriptedTlsServer {
 public:
  explicit ScriptedTlsServer(std::string answer) : answer_(std::move(answer)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that stops reading must not end the process
    auto certificates = testing::generate_test_certificates({});
    // A return before the last step leaves server_ empty and started() false. Tests must check
    // started() before they call url(), which dereferences server_.
    if (!certificates) return;
    ca_pem_ = certificates->ca_pem;
    // OpenSSL loads the certificate and the key by file name below, so both are written out first.
    dir_.write("cert.pem", certificates->server_cert_pem);
    dir_.write("key.pem", certificates->server_key_pem);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_file(ctx_, dir_.join("cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, dir_.join("key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
      return;
    }
    // The last step, because from here on the thread may call reply(), which needs answer_ and
    // ctx_ in place.
    server_.emplace([this](int connection, const std::stop_token&) { reply(connection); });
  }
  ~ScriptedTlsServer() {
    // Joins the serving thread first, since reply() may still be using ctx_. SSL_CTX_free accepts
    // null, so a setup that ended early needs no check.
    server_.reset();
    SSL_CTX_free(ctx_);
  }
  ScriptedTlsServer(const ScriptedTlsServer&) = delete;
  ScriptedTlsServer& operator=(const ScriptedTlsServer&) = delete;

  bool started() const { return server_ && server_->port() != 0; }
  std::string url(std::string_view target) const {
    return "https://127.0.0.1:" + std::to_string(server_->port()) + std::string(target);
  }
  HttpClient client() const {
    HttpClientOptions options = http_profile_options(HttpProfile::api);
    // Adds the CA that was made for this server, without which the client would refuse its
    // certificate.
    options.wiring.extra_ca_pem = ca_pem_;
    return std::move(HttpClient::create(std::move(options)).value());
  }

 private:
  // The stop token is not passed on to here, so the receive limit also bounds how long the
  // destructor waits for a silent client.
  void reply(int fd) {
    const timeval limit = {10, 0};  // a client that sends nothing does not hold the server
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_);
    // Each step needs the one before it. If one fails, no answer is written and control goes on to
    // the cleanup.
    if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1 && read_head(ssl)) {
      size_t sent = 0;
      while (sent < answer_.size()) {
        const int n = SSL_write(ssl, answer_.data() + sent, static_cast<int>(answer_.size() - sent));
        // The client may hang up in the middle, as it can once the head exceeds its limit, and the
        // rest is then not sent.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      SSL_shutdown(ssl);
    }
    // SSL_set_fd does not hand over the descriptor, so it stays open here and LoopbackServer
    // closes it. SSL_free accepts null.
    SSL_free(ssl);
    // OpenSSL keeps its error queue per thread, and this thread serves the next connection too, so
    // leftovers are removed.
    ERR_clear_error();
  }

  static bool read_head(SSL* ssl) {
    std::string head;
    char buffer[4096];
    // The search covers all the text so far, so a blank line split between two reads is found. A
    // request body is not waited for.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return false;
      head.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  std::string answer_;
  testing::TempDir dir_;
  std::string ca_pem_;
  SSL_CTX* ctx_ = nullptr;
  std::optional<LoopbackServer> server_;
};

// Interim heads (1xx) come before the answer and are not it: the status,
// headers and body are those of the final head.
TEST(HttpAnswerHead, InterimHeadsAreNotTheAnswer) {
  // The status 404 and X-Final occur in neither interim head, so a client that took the wrong head
  // is noticed.
  const std::string final_answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nX-Final: yes\r\n\r\nno";
  const std::pair<const char*, std::string> cases[] = {
      {"103 Early Hints", "HTTP/1.1 103 Early Hints\r\nLink: </app.css>; rel=preload\r\n\r\n"},
      {"100 Continue, then 103 Early Hints",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </app.css>; rel=preload\r\n\r\n"},
  };
  for (const auto& [name, interim] : cases) {
    SCOPED_TRACE(name);
    // The heads go out back to back on one connection, so the client itself must find where each
    // interim head ends.
    ScriptedTlsServer server(interim + final_answer);
    ASSERT_TRUE(server.started());
    auto answer = server.client().send({.url = server.url("/v2/x")});
    ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    EXPECT_EQ(answer->status(), 404);
    EXPECT_EQ(answer->header("link"), nullptr);
    ASSERT_NE(answer->header("x-final"), nullptr);
    EXPECT_EQ(*answer->header("x-final"), "yes");
    EXPECT_EQ(read_body(*answer), "no");
  }
}

// An answer whose head (status line, header lines and the blank line, each
// with its line end) is exactly `bytes` long, in lines of 8 KiB at most.
std::string answer_with_head_of(size_t bytes) {
  // These two lines take 36 bytes. The last header and the blank line need at least 12 more, so
  // bytes must be 48 or above; the sums are unsigned and would wrap below that.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  constexpr size_t kLine = 8 * 1024;
  constexpr std::string_view kLast = "X-Last: ";
  // Room for the blank line and the last header line's name and line end.
  while (bytes - head.size() - 2 > kLine + kLast.size() + 2) {
    // The name holds the current length, so it differs from line to line. The padding allows for
    // it, which brings each line to 8192 bytes with its line end.
    const std::string name = "X-Pad-" + std::to_string(head.size()) + ": ";
    head += name + std::string(kLine - name.size() - 2, 'h') + "\r\n";
  }
  // Fills what is left to the byte. For 256 KiB, 31 padding lines bring the head to 253988 bytes,
  // and the value gets 262144 - 253988 - 2 - 8 - 2 = 8144. Name, line end and blank line then make
  // it 262144 again.
  head += std::string(kLast) + std::string(bytes - head.size() - 2 - kLast.size() - 2, 'h') + "\r\n";
  return head + "\r\nok";
}

// The head limit is 256 KiB in all: a head of that size is read, one byte more
// is its own kind of failure.
TEST(HttpAnswerHead, AHeadOf256KiBIsReadAndOneByteMoreIsOversized) {
  struct Case {
    size_t head_bytes;
    bool accepted;
  };
  // The limit is inclusive: 262144 bytes are accepted and 262145 are not.
  const Case cases[] = {{250 * 1024, true}, {256 * 1024, true}, {256 * 1024 + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head_bytes);
    const std::string answer = answer_with_head_of(c.head_bytes);
    // Checks the builder first, because with a wrong length the verdict on the limit would mean
    // nothing. The 4 counts the last header's line end and the blank line.
    ASSERT_EQ(answer.find("\r\n\r\n") + 4, c.head_bytes);
    ScriptedTlsServer server(answer);
    ASSERT_TRUE(server.started());
    auto read = server.client().send({.url = server.url("/v2/x")});
    if (c.accepted) {
      ASSERT_TRUE(read.has_value()) << read.error().detail;
      EXPECT_EQ(read->status(), 200);
      // X-Last ends the head, so finding it shows that the head was read to its end.
      EXPECT_NE(read->header("x-last"), nullptr);
      EXPECT_EQ(read_body(*read), "ok");
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, HttpErrorKind::oversized_head) << read.error().detail;
    }
  }
}

}  // namespace
}  // namespace korvelin
