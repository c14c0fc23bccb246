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
  for (std::size_t i = 0; i < 200; ++i) chunks.push_back(std::string(1 + (i * 37) % 700, static_cast<char>('a' + i % 26)));
  chunks.insert(chunks.begin() + 50, std::string(3 * queue_bytes, 'Q'));
  return chunks;
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& chunk : chunks) all += chunk;
  return all;
}

TEST(ArtifactWriter, WritesAndDigestsEveryChunkInOrderThroughASmallQueue) {
  testing::TempDir dir;
  const std::size_t queue_bytes = 1000;
  const auto chunks = chunks_of(queue_bytes);
  const std::string all = joined(chunks);
  auto expectation = new_artifact_verifier(sha256_hex(all), all.size());
  ASSERT_TRUE(expectation.has_value());
  const std::string path = dir.join("out");
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  {
    ArtifactWriter writer(*expectation, file, queue_bytes);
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
  const auto chunks = chunks_of(1000);
  const std::string all = joined(chunks);
  auto expectation = new_artifact_verifier(sha256_hex(all), all.size());
  ASSERT_TRUE(expectation.has_value());
  ArtifactWriter writer(*expectation, full, 1000);
  for (const auto& chunk : chunks) {
    if (!writer.hand(chunk)) break;
  }
  EXPECT_FALSE(writer.finish());
  EXPECT_FALSE(writer.hand("more"));
  EXPECT_EQ(expectation->received(), 0u);  // the digest counts only what reached the file
}

// Dropped before finish(), as a cancelled or broken download drops it: it
// stops without waiting for the queue, and what reached the file is the
// start of what was handed, never anything else.
TEST(ArtifactWriter, DroppedWithChunksQueuedStopsAtAChunkBoundary) {
  testing::TempDir dir;
  const auto chunks = chunks_of(1 << 20);
  const std::string all = joined(chunks);
  auto expectation = new_artifact_verifier(sha256_hex(all), all.size());
  ASSERT_TRUE(expectation.has_value());
  const std::string path = dir.join("out");
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  {
    ArtifactWriter writer(*expectation, file, 1 << 20);
    for (const auto& chunk : chunks) ASSERT_TRUE(writer.hand(chunk));
  }
  const std::string written = file_text(path);
  EXPECT_EQ(all.substr(0, written.size()), written);
  EXPECT_EQ(expectation->received(), written.size());
}

}  // namespace
}  // namespace korvelin
