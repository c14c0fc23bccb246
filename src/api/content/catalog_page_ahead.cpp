#include "api/content/catalog_page_ahead.h"

#include <utility>

namespace korvelin {

PageAhead::PageAhead(const PageFetch& fetch, std::stop_token run)
    : fetch_(fetch), run_stops_it_(std::move(run), [this] { stop_request(); }) {}

PageAhead::~PageAhead() { stop_request(); }

void PageAhead::start(std::optional<std::string> cursor, std::string& body) {
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  std::lock_guard lock(mutex_);
  cursor_ = std::move(cursor);
  body_ = &body;
  request_stop_ = std::stop_source();
  if (run_stopped_) request_stop_.request_stop();
  asked_ = true;
  changed_.notify_all();
}

Status PageAhead::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return answered_; });
  answered_ = false;
  return std::move(fetched_);
}

void PageAhead::stop_request() {
  std::lock_guard lock(mutex_);
  run_stopped_ = true;
  request_stop_.request_stop();
}

void PageAhead::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [&] { return asked_; })) return;
    asked_ = false;
    const std::optional<std::string> cursor = std::move(cursor_);
    std::string& body = *body_;
    const std::stop_token request = request_stop_.get_token();
    lock.unlock();
    Status fetched = fetch_(cursor, body, request);
    lock.lock();
    fetched_ = std::move(fetched);
    answered_ = true;
    changed_.notify_all();
  }
}

}  // namespace korvelin
