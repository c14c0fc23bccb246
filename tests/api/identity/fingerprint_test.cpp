#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/identity/fingerprint.h"

namespace korvelin {
namespace {

constexpr const char* kGuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

TEST(Fingerprint, TextAndDigest) {
  EXPECT_EQ(device_fingerprint_text(kGuid, 0x00AB12CD),
            std::string("korvelin-device-fingerprint-v1\n") + kGuid + "\n00ab12cd");
  EXPECT_EQ(device_fingerprint_text(kGuid, 0), std::string("korvelin-device-fingerprint-v1\n") + kGuid + "\n00000000");
  // sha256 of "korvelin-device-fingerprint-v1\n<guid>\nffffffff", as lowercase hex.
  EXPECT_EQ(device_fingerprint_digest(kGuid, 0xFFFFFFFF),
            "331b475809b507b0422c8c0ad8bf27e57aaca5f399ac144e4e1e56e8717e513b");
}

TEST(Fingerprint, RegistryToolOutput) {
  const std::string usual =
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
      "    MachineGuid    REG_SZ    3F2504E0-4F89-11D3-9A0C-0305E82C3301\r\n\r\n";
  EXPECT_EQ(machine_guid_from_reg_output(usual), kGuid);

  struct Case {
    std::string output;
    std::optional<std::string> guid;
  };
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

TEST(Fingerprint, MachineIdRulesAndCase) {
  EXPECT_EQ(normalize_machine_guid("3D1219C7C4C5404AAA1F6D2A48ADFDA4\n"), "3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_EQ(normalize_machine_guid("  short \n"), std::nullopt);
  EXPECT_EQ(normalize_machine_guid(""), std::nullopt);
}

TEST(Fingerprint, ComputeReportsTheInstallationIdFirst) {
  auto digest = compute_device_fingerprint({[] { return std::optional<std::string>(kGuid); },
                                            [] { return std::optional<uint32_t>(0x00AB12CD); }});
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, "aeba5be92dba926541631e1ce8dee70c5319865263997e44666bcac5e51ab9ab");

  const auto no_guid = [] { return std::optional<std::string>(); };
  const auto no_volume = [] { return std::optional<uint32_t>(); };
  EXPECT_EQ(compute_device_fingerprint({no_guid, no_volume}).error(),
            new_native_error("native_unavailable", "Windows system information is unavailable."));
  EXPECT_EQ(compute_device_fingerprint({[] { return std::optional<std::string>(kGuid); }, no_volume}).error(),
            new_native_error("native_unavailable", "Windows system volume is unavailable."));
}

TEST(Fingerprint, ThisMachineGivesOneStableDigest) {
  auto first = compute_device_fingerprint();
  if (!first) GTEST_SKIP() << "no machine id on this system";
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(compute_device_fingerprint(), first);
}

}  // namespace
}  // namespace korvelin
