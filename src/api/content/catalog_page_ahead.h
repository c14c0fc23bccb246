#pragma once

// The pager's look-ahead: the next page's request sent while the page before
// it is read, on a thread of its own.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/error.h"

namespace korvelin {

// Fetches one page's text into `body`, stopped through `stop`.
using PageFetch =
    std::function<Status(const std::optional<std::string>& cursor, std::string& body, std::stop_token stop)>;

// Fetches the next page on a thread of its own while this one is read, one
// request at a time. Each request has a stop of its own, which the run's
// stop reaches too: the moment the page being read is refused the run
// leaves, and the request is stopped where it stands, whatever it waits for,
// and the thread joined. Started on the first request.
class PageAhead {
 public:
  PageAhead(const PageFetch& fetch, std::stop_token run);
  ~PageAhead();
  PageAhead(const PageAhead&) = delete;
  PageAhead& operator=(const PageAhead&) = delete;

  // Starts fetching the page at `cursor` into `body`; take() it before the next.
  void start(std::optional<std::string> cursor, std::string& body);

  // Waits for the request started and answers how it went.
  Status take();

 private:
  void stop_request();
  void run(std::stop_token stop);

  const PageFetch& fetch_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<std::string> cursor_;
  std::string* body_ = nullptr;
  std::stop_source request_stop_;
  Status fetched_;
  bool asked_ = false, answered_ = false, run_stopped_ = false;
  std::stop_callback<std::function<void()>> run_stops_it_;
  std::jthread thread_;  // last: its end stops and joins the thread before the rest goes
};

}  // namespace korvelin
