/*
 * Fetches catalog pages on a thread of its own while the reader works on the page before. follow
 * names a cursor and starts the thread if needed; take lends a string and blocks until a page has
 * been swapped into it. The thread goes on by itself while the peeked cursor is new, and otherwise
 * waits for the next follow.
 */
#include "api/content/catalog_page_ahead.h"

#include <utility>

#include "api/content/catalog_cursor_scan.h"

namespace korvelin {

PageAhead::PageAhead(const PageFetch& fetch, std::size_t page_limit, std::stop_token run)
    : fetch_(fetch), page_limit_(page_limit), run_stops_it_(std::move(run), [this] { stop_request(); }) {}

PageAhead::~PageAhead() { stop_request(); }

void PageAhead::follow(std::optional<std::string> cursor) {
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  std::lock_guard lock(mutex_);
  if (cursor) followed_.insert(*cursor);
  asked_ = std::move(cursor);
  changed_.notify_all();
}

PageAhead::Page PageAhead::take(std::string& body) {
  std::unique_lock lock(mutex_);
  // The thread writes through this pointer, and the wait below keeps the string in place until it
  // has.
  taker_ = &body;
  changed_.notify_all();
  changed_.wait(lock, [&] { return ready_.has_value(); });
  Page page = std::move(*ready_);
  ready_.reset();
  return page;
}

void PageAhead::stop_request() {
  std::lock_guard lock(mutex_);
  request_stop_.request_stop();
}

void PageAhead::run(std::stop_token stop) {
  std::string text;  // the page being fetched, in the room of the one the reader gave back
  std::size_t page_number = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [&] { return asked_.has_value(); })) return;
    std::optional<std::string> cursor = std::move(*asked_);
    asked_.reset();
    for (;;) {
      const std::stop_token request = request_stop_.get_token();
      lock.unlock();
      Status fetched = fetch_(cursor, text, request);
      std::optional<CatalogPageHead> head;
      // With a limit of 3, the third fetched page is not peeked, so no fourth is fetched ahead.
      if (fetched && ++page_number < page_limit_) head = peek_catalog_page_head(text);
      lock.lock();
      // This page goes over once the reader has given the one before back.
      if (!changed_.wait(lock, stop, [&] { return taker_ != nullptr; })) return;
      std::swap(*taker_, text);
      taker_ = nullptr;
      std::optional<std::string> next;
      // The insert fails for a cursor already followed, which stops a looping server from being
      // fetched ahead.
      if (head && head->has_more && head->next_cursor && followed_.insert(*head->next_cursor).second) {
        next = std::move(head->next_cursor);
      }
      ready_ = Page{std::move(fetched), next};
      changed_.notify_all();
      if (!next) break;
      cursor = std::move(next);
    }
  }
}

}  // namespace korvelin
