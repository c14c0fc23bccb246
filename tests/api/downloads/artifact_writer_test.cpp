#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/downloads/artifact_writer.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Chunks of mixed sizes, one of them larger than the whole queue.
std::vector<std::string> chunks_of(std::size_t queue_bytes) {
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < 200; ++i) {
    chunks.push_back(std::string(1 + (i * 37) % 700, static_cast<char>('a' + i % 26)));
  }
  chunks.insert(chunks.begin() + 50, std::string(3 * queue_bytes, 'Q'));
  return chunks;
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& chunk : chunks) all += chunk;
  return all;
}

// The chunks for a queue of `queue_bytes`, what they make together, its
// expectation and a fresh file "out" to write them to.
struct Transfer {
  explicit Transfer(std::size_t queue_bytes)
      : chunks(chunks_of(queue_bytes)), all(joined(chunks)),
        expectation(new_artifact_verifier(sha256_hex(all), all.size())), path(dir.join("out")),
        file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) {}
  testing::TempDir dir;
  std::vector<std::string> chunks;
  std::string all;
  Result<ArtifactExpectation> expectation;
  std::string path;
  platform::UniqueFd file;
};

TEST(ArtifactWriter, WritesAndDigestsEveryChunkInOrderThroughASmallQueue) {
  const std::size_t queue_bytes = 1000;
  Transfer t(queue_bytes);
  ASSERT_TRUE(t.expectation.has_value() && t.file.valid());
  auto& expectation = t.expectation;
  const auto& chunks = t.chunks;
  const std::string& all = t.all;
  const std::string& path = t.path;
  {
    ArtifactWriter writer(*expectation, t.file, queue_bytes);
    for (const auto& chunk : chunks) ASSERT_TRUE(writer.hand(chunk));
    ASSERT_TRUE(writer.finish());
  }
  EXPECT_EQ(file_text(path), all);
  EXPECT_EQ(expectation->received(), all.size());
  EXPECT_TRUE(verify_artifact_digest(std::move(*expectation)).has_value());
}

// A write that fails stops the writer: the chunks after it are refused and
// finish() reports the failure.
TEST(ArtifactWriter, AFailedWriteRefusesEverythingAfterIt) {
  platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.valid()) GTEST_SKIP() << "/dev/full is not available";
  Transfer t(1000);
  ASSERT_TRUE(t.expectation.has_value());
  ArtifactWriter writer(*t.expectation, full, 1000);
  for (const auto& chunk : t.chunks) {
    if (!writer.hand(chunk)) break;
  }
  EXPECT_FALSE(writer.finish());
  EXPECT_FALSE(writer.hand("more"));
  EXPECT_EQ(t.expectation->received(), 0u);  // the digest counts only what reached the file
}

// Dropped before finish(), as a cancelled or broken download drops it: it
// stops without waiting for the queue, and what reached the file is the
// start of what was handed, never anything else.
TEST(ArtifactWriter, DroppedWithChunksQueuedStopsAtAChunkBoundary) {
  Transfer t(1 << 20);
  ASSERT_TRUE(t.expectation.has_value() && t.file.valid());
  {
    ArtifactWriter writer(*t.expectation, t.file, 1 << 20);
    for (const auto& chunk : t.chunks) ASSERT_TRUE(writer.hand(chunk));
  }
  const std::string written = file_text(t.path);
  EXPECT_EQ(t.all.substr(0, written.size()), written);
  EXPECT_EQ(t.expectation->received(), written.size());
}

}  // namespace
}  // namespace korvelin
