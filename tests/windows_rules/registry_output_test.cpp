/*
 * Tests two parsers of Windows text: one takes the machine GUID out of registry tool output, the
 * other turns a system drive value into a volume root. Both tables use an empty optional for input
 * that gives no answer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "windows_rules/registry_output.h"

namespace korvelin {
namespace {

// Lower case on purpose: the sample below holds the same value in capitals, so a match proves the
// result was lowered.
constexpr const char* kGuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

TEST(Fingerprint, RegistryToolOutput) {
  const std::string usual =
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
      "    MachineGuid    REG_SZ    3F2504E0-4F89-11D3-9A0C-0305E82C3301\r\n\r\n";
  EXPECT_EQ(machine_guid_from_reg_output(usual), kGuid);

  struct Case {
    std::string output;
    std::optional<std::string> guid;
  };
  // The accepted length runs from 16 to 128 bytes, with 15 and 129 as the refused neighbours.
  // Lowering touches ASCII letters only, so the accented capital in the last row stays as it is.
  const Case cases[] = {
      // The first line that names the value decides, even when it has none.
      {"    MachineGuid    \r\n    MACHINEGUID    REG_SZ    " + std::string(kGuid) + "\r\n", std::nullopt},
      {"header\nmachineGUID\tREG_SZ\t" + std::string(kGuid), kGuid},  // no final line break, tabs
      {"nothing here\r\n", std::nullopt},
      {"", std::nullopt},
      {"MachineGuid REG_SZ 0123456789abcde\r\n", std::nullopt},                   // 15 bytes
      {"MachineGuid REG_SZ 0123456789ABCDEF\r\n", "0123456789abcdef"},            // 16 bytes
      {"MachineGuid REG_SZ " + std::string(128, 'A') + "\r\n", std::string(128, 'a')},
      {"MachineGuid REG_SZ " + std::string(129, 'a') + "\r\n", std::nullopt},
      {"MachineGuid REG_SZ\xC2\xA0" + std::string(kGuid) + "\xE3\x80\x80\r\n", kGuid},  // Unicode spaces
      {"MachineGuid REG_SZ " + std::string(kGuid) + "\xFF\r\n", std::nullopt},            // not UTF-8
      {"MachineGuid REG_SZ \xC3\x89" + std::string(kGuid) + "\r\n", "\xC3\x89" + std::string(kGuid)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine_guid_from_reg_output(c.output), c.guid) << c.output;
  }
}

TEST(Fingerprint, SystemDriveRoot) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> root;
  };
  // An absent or undecodable value falls back to C:, but a readable value of the wrong shape, even
  // an empty one, gives no root. Outer spaces and trailing backslashes are ignored, and the letter
  // keeps its case.
  const Case cases[] = {
      {std::nullopt, "C:\\"},       {"d:\\\\", "d:\\"},      {"  E:  ", "E:\\"},   {"C:", "C:\\"},
      {"\xFF:", "C:\\"},  // not Unicode: the default drive
      {"C", std::nullopt},          {"CD:", std::nullopt},   {"1:", std::nullopt}, {"", std::nullopt},
      {"C:\\Windows", std::nullopt}, {"\\\\", std::nullopt},
  };
  for (const auto& c : cases) {
    auto root = system_volume_root(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    EXPECT_EQ(root, c.root) << c.value.value_or("(absent)");
  }
}

}  // namespace
}  // namespace korvelin
