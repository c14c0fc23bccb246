#pragma once

// The file write and the digest of one artifact transfer, each on a thread
// of its own: the next chunk is received and decrypted while the one before
// is written and the one before that is digested. Between the receiver and
// the digest at most a fixed number of bytes wait, so memory stays flat
// whatever the artifact's size. The file's pages are sent on their way to
// the disk while the transfer runs, so that the flush after it has little
// left to do.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "api/downloads/artifact_checks.h"
#include "platform/file_system.h"

namespace korvelin {

// The bytes that may be held between the receiver and the digest: queued,
// being written or written and waiting for the digest. A chunk that would go
// past it waits until the digest has let go of enough; one larger than the
// whole of it still goes in, alone.
inline constexpr std::size_t kArtifactWriterQueueBytes = 1024 * 1024;

// Every so many bytes written, the writer asks the system to start writing
// them to the disk (without waiting for it).
inline constexpr uint64_t kArtifactWritebackBytes = 8 * 1024 * 1024;

class ArtifactWriter {
 public:
  // Starts the threads. `expectation` and `file` are the writer's alone
  // until finish() has answered, and must outlive it. The file is written
  // from its start.
  ArtifactWriter(ArtifactExpectation& expectation, const platform::UniqueFd& file,
                 std::size_t queue_bytes = kArtifactWriterQueueBytes);
  // Drops whatever is still queued and joins the threads: nothing is written
  // once it has begun, and the digest has counted exactly what was written.
  ~ArtifactWriter();
  ArtifactWriter(const ArtifactWriter&) = delete;
  ArtifactWriter& operator=(const ArtifactWriter&) = delete;

  // Queues a chunk (the caller has already measured it against the size
  // still due), waiting while the queue is full. False once a write has
  // failed: the chunk is dropped and nothing more is written.
  bool hand(std::string chunk);

  // Waits until every queued chunk has been written and fed to the digest
  // (after a failed write: until what was written has been). False when a
  // write failed.
  bool finish();

 private:
  void write_chunks(std::stop_token stop);
  void digest_chunks(std::stop_token stop);

  ArtifactExpectation& expectation_;
  const platform::UniqueFd& file_;
  const std::size_t queue_bytes_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Chunks not yet digested, in order; the first `written_` of them are in
  // the file. The digest only ever counts bytes in the file.
  std::deque<std::string> queue_;
  std::size_t written_ = 0;
  std::size_t queued_bytes_ = 0;
  bool failed_ = false;  // a write failed
  bool closed_ = false;  // finish() was called: no more chunks come
  std::jthread digester_;
  std::jthread writer_;  // last: the threads start once everything above is set
};

}  // namespace korvelin
