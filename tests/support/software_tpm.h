#pragma once

// A software TPM 2.0 (swtpm) started for one test in a temporary folder and
// reached over a Unix socket; stopped when the object goes away.

#include <string>

#include "support/temp_dir.h"

namespace korvelin::testing {

class SoftwareTpm {
 public:
  SoftwareTpm();
  ~SoftwareTpm();
  SoftwareTpm(const SoftwareTpm&) = delete;
  SoftwareTpm& operator=(const SoftwareTpm&) = delete;

  // Stopping ends every connection; starting again serves the same state on
  // the same socket, as a TPM that went away and came back.
  void stop();
  void start();

  // Empty when it runs; otherwise why it could not be started.
  const std::string& failure() const { return failure_; }
  // The TCTI loader configuration that reaches it.
  std::string tcti() const;
  const TempDir& folder() const { return folder_; }

 private:
  TempDir folder_;
  std::string socket_;
  std::string failure_;
  int pid_ = -1;
};

}  // namespace korvelin::testing
