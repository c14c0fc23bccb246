#pragma once

// The values the Windows fingerprint sources read as text: the registry
// tool's ("reg.exe query") output and the SystemDrive variable. Pure text
// work, built and tested on every platform; this platform's launcher reads
// its machine id and root volume instead (api/identity/fingerprint.h).

#include <optional>
#include <string>
#include <string_view>

namespace korvelin {

// The MachineGuid from the output of the registry tool's query: the last
// white-space separated run of the first line that mentions "machineguid"
// (any case), normalised. nullopt for output that is not UTF-8, has no such
// line, or whose value does not qualify.
std::optional<std::string> machine_guid_from_reg_output(std::string_view output);

// The volume root named by a SystemDrive value ("C:" when absent or not
// Unicode): trimmed, trailing backslashes removed, then exactly a letter and
// a colon, answered with one backslash added. nullopt when malformed.
std::optional<std::string> system_volume_root(std::optional<std::string_view> system_drive);

}  // namespace korvelin
