#pragma once

#include <string>

namespace korvelin::testing {

// Redirects the process's standard error into a temporary file for the
// lifetime of the object; text() answers what was written so far.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const;

 private:
  int saved_fd_ = -1;
  int capture_fd_ = -1;
};

}  // namespace korvelin::testing
