#pragma once

// Leftover temporaries aged a fixed amount either side of the hour past which
// no write can still own one, some with their last access apart from their
// last change. The age that counts is the last change's, and a change dated
// after now (a clock set back) is not old. Include only from test files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvelin::testing {

struct AgedLeftover {
  const char* what;
  std::chrono::minutes changed_ago;
  std::chrono::minutes accessed_ago;
  bool stale;
};

inline constexpr AgedLeftover kAgedLeftovers[] = {
    {"changed 70 min ago", std::chrono::minutes(70), std::chrono::minutes(70), true},
    {"changed 50 min ago", std::chrono::minutes(50), std::chrono::minutes(50), false},
    {"changed 70 min ago, read just now", std::chrono::minutes(70), std::chrono::minutes(0), true},
    {"changed 50 min ago, read 2 h ago", std::chrono::minutes(50), std::chrono::minutes(120), false},
    {"changed 70 min after now", std::chrono::minutes(-70), std::chrono::minutes(-70), false},
};

// One leftover of each age in `folder`, the case at index i named name_of(i).
class AgedLeftovers {
 public:
  AgedLeftovers(const std::string& folder, const std::function<std::string(std::size_t)>& name_of) {
    for (std::size_t i = 0; i < std::size(kAgedLeftovers); ++i) {
      const AgedLeftover& c = kAgedLeftovers[i];
      paths_.push_back(folder + "/" + name_of(i));
      std::ofstream(paths_.back()) << "left by a write that died";
      EXPECT_TRUE(set_file_times(paths_.back(), c.changed_ago, c.accessed_ago)) << paths_.back();
    }
  }

  // After a sweep that goes by age: the stale ones are gone, the others stay.
  void expect_only_the_stale_gone() const {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      const AgedLeftover& c = kAgedLeftovers[i];
      EXPECT_EQ(std::filesystem::exists(paths_[i]), !c.stale) << c.what;
    }
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace korvelin::testing
