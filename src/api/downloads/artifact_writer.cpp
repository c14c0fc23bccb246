#include "api/downloads/artifact_writer.h"

#include <span>
#include <utility>
#include <vector>

namespace korvelin {
namespace {

std::span<const uint8_t> bytes_of(const std::string& chunk) {
  return {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()};
}

}  // namespace

ArtifactWriter::ArtifactWriter(ArtifactExpectation& expectation, const platform::UniqueFd& file,
                               std::size_t queue_bytes)
    : expectation_(expectation), file_(file), queue_bytes_(queue_bytes),
      digester_([this](std::stop_token stop) { digest_chunks(stop); }),
      writer_([this](std::stop_token stop) { write_chunks(stop); }) {}

ArtifactWriter::~ArtifactWriter() {
  // The writer first: once it has stopped, nothing more reaches the file,
  // and the digest then counts what did before it stops too.
  writer_.request_stop();  // wakes the thread through the stop token of its wait
  writer_.join();
  digester_.request_stop();
  digester_.join();
}

bool ArtifactWriter::hand(std::string chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || queued_bytes_ == 0 || queued_bytes_ + chunk.size() <= queue_bytes_; });
  if (failed_) return false;
  const bool writer_idle = written_ == queue_.size();
  queued_bytes_ += chunk.size();
  queue_.push_back(std::move(chunk));
  lock.unlock();
  if (writer_idle) changed_.notify_all();
  return true;
}

bool ArtifactWriter::finish() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.wait(lock, [&] { return queue_.empty() || (failed_ && written_ == 0); });
  return !failed_;
}

void ArtifactWriter::write_chunks(std::stop_token stop) {
  uint64_t offset = 0, flushed = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [&] { return written_ < queue_.size(); }) || stop.stop_requested()) return;
    // The digest never takes chunks from `written_` on out of the queue, and
    // adding to a deque's end moves none of its elements.
    const std::string& chunk = queue_[written_];
    lock.unlock();
    const bool ok = platform::write_all(file_, bytes_of(chunk)).has_value();
    offset += chunk.size();
    if (ok && offset - flushed >= kArtifactWritebackBytes) {
      platform::start_writeback(file_, flushed, offset - flushed);
      flushed = offset;
    }
    lock.lock();
    if (!ok) {
      failed_ = true;
      changed_.notify_all();
      return;
    }
    ++written_;
    changed_.notify_all();
  }
}

void ArtifactWriter::digest_chunks(std::stop_token stop) {
  std::vector<const std::string*> taken;
  bool refused = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stopped once the writer has: only what was written is left to count.
    if (!changed_.wait(lock, stop, [&] { return written_ > 0; })) return;
    taken.clear();
    for (std::size_t i = 0; i < written_; ++i) taken.push_back(&queue_[i]);
    lock.unlock();
    std::size_t bytes = 0;
    for (const std::string* chunk : taken) {
      refused = refused || !expectation_.feed(bytes_of(*chunk));
      bytes += chunk->size();
    }
    lock.lock();
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken.size()));
    written_ -= taken.size();
    queued_bytes_ -= bytes;
    failed_ = failed_ || refused;
    changed_.notify_all();
  }
}

}  // namespace korvelin
