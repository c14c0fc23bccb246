#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::platform {

// The machine's installation identifier as the system stores it: the texts
// of /etc/machine-id and of /var/lib/dbus/machine-id, in that order, each
// that could be read (at most 4 KiB, as it is: the caller checks and trims).
std::vector<std::string> read_machine_id_texts();

// The machine's identifier text from one file, nullopt when it cannot be read
// or is larger than 4 KiB.
std::optional<std::string> read_machine_id_file(const char* path);

// A 32-bit serial of the system volume: the root file system's id folded to
// 32 bits. nullopt when the file system cannot be asked.
std::optional<uint32_t> root_volume_serial();

}  // namespace korvelin::platform
