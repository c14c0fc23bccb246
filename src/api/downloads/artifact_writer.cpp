#include "api/downloads/artifact_writer.h"

#include <span>
#include <utility>

namespace korvelin {

ArtifactWriter::ArtifactWriter(ArtifactExpectation& expectation, const platform::UniqueFd& file,
                               std::size_t queue_bytes)
    : expectation_(expectation), file_(file), queue_bytes_(queue_bytes),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ArtifactWriter::~ArtifactWriter() {
  thread_.request_stop();  // wakes the thread through the stop token of its wait
  thread_.join();
}

bool ArtifactWriter::hand(std::string chunk) {
  std::unique_lock lock(mutex_);
  // One chunk larger than the whole queue still goes in, alone.
  changed_.wait(lock, [&] { return failed_ || queued_bytes_ == 0 || queued_bytes_ + chunk.size() <= queue_bytes_; });
  if (failed_) return false;
  const bool was_idle = queue_.empty() && !busy_;
  queued_bytes_ += chunk.size();
  queue_.push_back(std::move(chunk));
  lock.unlock();
  if (was_idle) changed_.notify_all();
  return true;
}

bool ArtifactWriter::finish() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return failed_ || (queue_.empty() && !busy_); });
  return !failed_;
}

void ArtifactWriter::run(std::stop_token stop) {
  std::deque<std::string> taken;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      // Room has been made, or the queue has run dry for finish().
      changed_.notify_all();
      if (!changed_.wait(lock, stop, [&] { return !queue_.empty() || closed_; })) return;
      if (queue_.empty()) {
        // Closed and drained: wait for more only if a chunk still comes.
        if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      }
      taken.swap(queue_);
      queued_bytes_ = 0;
      busy_ = true;
    }
    changed_.notify_all();  // a chunk waiting for room goes in now, while these are written
    for (std::string& chunk : taken) {
      if (stop.stop_requested()) return;
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
      // Written first, so the digest only ever counts bytes in the file.
      if (!platform::write_all(file_, bytes) || !expectation_.feed(bytes)) {
        std::lock_guard lock(mutex_);
        failed_ = true;
        busy_ = false;
        changed_.notify_all();
        return;
      }
    }
    taken.clear();
  }
}

}  // namespace korvelin
