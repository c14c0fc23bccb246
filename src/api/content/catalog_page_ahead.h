#pragma once

// The pager's look-ahead: the pages fetched one after the other on a thread
// of their own, each next page asked for the moment the page before it has
// come in, while that one is read.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>

#include "core/error.h"

namespace korvelin {

// Fetches one page's text into `body`, stopped through `stop`.
using PageFetch =
    std::function<Status(const std::optional<std::string>& cursor, std::string& body, std::stop_token stop)>;

// Fetches the catalog's pages on a thread of its own, one request at a time
// and never more than one page beyond the one being read: page N+1 is asked
// for once page N has come in and page N-1 has been taken back, that is,
// while page N is read. Which cursor to follow it takes from each page's
// head (peek_catalog_page_head) on its own thread, so that the request goes
// out without waiting for the reader to wake; a page whose head names no
// cursor to follow, one already followed, or the last page the run may have
// ends the chain until the reader follows a cursor itself.
//
// The requests are stopped through a stop of their own, which the run's stop
// reaches too: the moment the page being read is refused the run leaves, and
// the request under way is stopped where it stands, whatever it waits for,
// and the thread joined.
class PageAhead {
 public:
  PageAhead(const PageFetch& fetch, std::size_t page_limit, std::stop_token run);
  ~PageAhead();
  PageAhead(const PageAhead&) = delete;
  PageAhead& operator=(const PageAhead&) = delete;

  // Fetches the page at `cursor`, and from it on whatever the pages name.
  // Only while the chain has ended (and before the first page).
  void follow(std::optional<std::string> cursor);

  // The next page: how its request went, its text swapped into `body` (whose
  // old text, the page before, is the look-ahead's from here on) and the
  // cursor the look-ahead followed from it, if it did.
  struct Page {
    Status fetched;
    std::optional<std::string> followed;
  };
  Page take(std::string& body);

 private:
  void stop_request();
  void run(std::stop_token stop);

  const PageFetch& fetch_;
  const std::size_t page_limit_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<std::optional<std::string>> asked_;  // a cursor to fetch from, when the chain has ended
  std::unordered_set<std::string> followed_;
  std::string* taker_ = nullptr;  // the reader's text, while it waits in take()
  std::optional<Page> ready_;
  std::stop_source request_stop_;
  std::stop_callback<std::function<void()>> run_stops_it_;
  std::jthread thread_;  // last: its end stops and joins the thread before the rest goes
};

}  // namespace korvelin
