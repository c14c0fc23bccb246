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
