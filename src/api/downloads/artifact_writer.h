#pragma once

// The digest and the file write of one artifact transfer, on a thread of
// their own, so that the next chunk is received and decrypted while the one
// before is hashed and written. Between the two at most a fixed number of
// bytes wait, so memory stays flat whatever the artifact's size.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "api/downloads/artifact_checks.h"
#include "platform/file_system.h"

namespace korvelin {

// The bytes that may wait for the writer; a chunk that would go past it
// waits until the writer has taken what is queued. The writer takes the
// whole queue at once, so at most twice this much is held: the queue and
// the chunks being written.
inline constexpr std::size_t kArtifactWriterQueueBytes = 256 * 1024;

class ArtifactWriter {
 public:
  // Starts the thread. `expectation` and `file` are the writer's alone until
  // finish() has answered, and must outlive it.
  ArtifactWriter(ArtifactExpectation& expectation, const platform::UniqueFd& file,
                 std::size_t queue_bytes = kArtifactWriterQueueBytes);
  // Drops whatever is still queued and joins the thread: nothing is written
  // once it has begun.
  ~ArtifactWriter();
  ArtifactWriter(const ArtifactWriter&) = delete;
  ArtifactWriter& operator=(const ArtifactWriter&) = delete;

  // Queues a chunk (the caller has already measured it against the size
  // still due), waiting while the queue is full. False once a write has
  // failed: the chunk is dropped and nothing more is written.
  bool hand(std::string chunk);

  // Waits until every queued chunk has been fed to the digest and written.
  // False when a write failed.
  bool finish();

 private:
  void run(std::stop_token stop);

  ArtifactExpectation& expectation_;
  const platform::UniqueFd& file_;
  const std::size_t queue_bytes_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool busy_ = false;    // the thread holds chunks taken from the queue
  bool failed_ = false;  // a write failed
  bool closed_ = false;  // finish() was called: no more chunks come
  std::jthread thread_;  // last: it starts once everything above is set
};

}  // namespace korvelin
