#pragma once

// What a process needs to know of others: its own id and environment, the
// environment handed to a child, and waiting for another process to end.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::platform {

// This process's id.
uint32_t current_process_id();

// The environment a child receives: `environment` ("NAME=value" entries)
// with `name` set to `value`; an entry of the same name, compared without
// regard to letter case, is replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& environment, std::string_view name,
                                          std::string_view value);

// This process's own environment as "NAME=value" entries.
std::vector<std::string> own_environment();

enum class ProcessWait {
  ended,         // the process ended, or no such process exists
  cannot_wait,   // the process could not be opened for waiting
  still_running,  // it did not end within the limit, or the wait failed
};

// Waits up to `limit` for the process `pid` to end. Process id 0 names no
// process and counts as ended.
ProcessWait wait_for_process_exit(uint32_t pid, std::chrono::milliseconds limit);

}  // namespace korvelin::platform
