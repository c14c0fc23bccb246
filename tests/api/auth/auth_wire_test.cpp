#include "api/auth/auth_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace korvelin {
namespace {

constexpr const char* kDeviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

Json parse(const std::string& text) { return parse_json_strict(text).value(); }

std::string login_answer(const std::string& expires, const std::string& device_id = kDeviceId) {
  return R"({"accessToken":"at","refreshToken":"rt","accessExpiresIn":)" + expires + R"(,"device":{"id":")" +
         device_id + R"("},"extra":[1]})";
}

TEST(LoginResponseTest, DecodesAndChecksRange) {
  struct Case {
    std::string body;
    bool decodes;
    bool in_range;
  };
  const Case cases[] = {
      {login_answer("60"), true, true},
      {login_answer("900"), true, true},
      {login_answer("59"), true, false},
      {login_answer("901"), true, false},
      {login_answer("18446744073709551615"), true, false},
      {login_answer("60.0"), false, false},
      {login_answer("-1"), false, false},
      {login_answer("300", "0F8FAD5B-D9CB-469F-A165-70867728950E"), true, true},
      {login_answer("300", "{0f8fad5b-d9cb-469f-a165-70867728950}"), true, false},
      {login_answer("300", "0f8fad5bd9cb469fa16570867728950e"), true, false},
      {R"({"accessToken":"","refreshToken":"rt","accessExpiresIn":300,"device":{"id":")" + std::string(kDeviceId) +
           R"("}})",
       true, false},
      {R"({"accessToken":"at","refreshToken":"rt","accessExpiresIn":300,"device":"x"})", false, false},
      {R"({"accessToken":"at","accessExpiresIn":300,"device":{"id":"x"}})", false, false},
      {R"([1,2])", false, false},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_login_response(parse(c.body));
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.body;
    if (decoded) {
      EXPECT_EQ(login_response_in_range(*decoded), c.in_range) << c.body;
    }
  }
}

TEST(SessionResponseTest, DecodesAccountIdAsOptional) {
  const std::string tail =
      R"("username":"u"},"device":{"id":"d"},"plan":{"code":"free"},"contentAccess":true,"passwordChangeRequired":false})";
  const auto with_id = decode_session_response(parse(R"({"account":{"id":"abc",)" + tail));
  ASSERT_TRUE(with_id.has_value());
  EXPECT_EQ(with_id->account_id, "abc");
  EXPECT_EQ(with_id->plan_code, "free");
  EXPECT_TRUE(with_id->content_access);
  EXPECT_EQ(decode_session_response(parse(R"({"account":{"id":null,)" + tail))->account_id, std::nullopt);
  EXPECT_EQ(decode_session_response(parse(R"({"account":{)" + tail))->account_id, std::nullopt);
  EXPECT_FALSE(decode_session_response(parse(R"({"account":{"id":5,)" + tail)).has_value());
  EXPECT_FALSE(decode_session_response(parse(
                   R"({"account":{"username":"u"},"device":{"id":"d"},"plan":{"code":"free"},"contentAccess":1,"passwordChangeRequired":false})"))
                   .has_value());
}

TEST(RegistrationChallengeTest, ChecksEachMember) {
  const std::string challenge(32, 'c');
  const auto body = [&](const std::string& id, const std::string& text, const std::string& expires) {
    std::string out = R"({"challengeId":")" + id + R"(","challenge":")" + text + "\"";
    if (!expires.empty()) out += R"(,"expiresIn":)" + expires;
    return out + "}";
  };
  const auto upper = decode_registration_challenge(parse(body("0F8FAD5B-D9CB-469F-A165-70867728950E", challenge, "30")));
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->challenge_id, "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_TRUE(decode_registration_challenge(parse(body(kDeviceId, std::string(256, 'c'), "300"))).has_value());
  for (const std::string& bad :
       {body(kDeviceId, challenge, "29"), body(kDeviceId, challenge, "301"), body(kDeviceId, challenge, "60.0"),
        body(kDeviceId, challenge, ""), body(kDeviceId, std::string(31, 'c'), "60"),
        body(kDeviceId, std::string(257, 'c'), "60"), body("not-a-uuid", challenge, "60"), std::string("[]")}) {
    EXPECT_FALSE(decode_registration_challenge(parse(bad)).has_value()) << bad;
  }
}

TEST(AuthBodiesTest, AreCompactAndSorted) {
  EXPECT_EQ(login_body({" user ", "pass \"word\"", ""}, "KEY"),
            R"({"deviceName":"","devicePublicKey":"KEY","password":"pass \"word\"","username":"user"})");
  EXPECT_EQ(refresh_body("dev", "rt", "sig", 1700000000),
            R"({"deviceId":"dev","refreshToken":"rt","signature":"sig","timestamp":1700000000})");
  EXPECT_EQ(registration_challenge_body("fp", "KEY"), R"({"deviceFingerprint":"fp","devicePublicKey":"KEY"})");
  RegistrationRequest request{{"CID", "chal"}, "fp", "my pc", "KEY", {"user", "a@b.c"}, " pw ", "sig", 42};
  EXPECT_EQ(registration_body(request),
            R"({"challenge":"chal","challengeId":"CID","deviceFingerprint":"fp","deviceName":"my pc",)"
            R"("devicePublicKey":"KEY","email":"a@b.c","password":" pw ","signature":"sig","timestamp":42,"username":"user"})");
  EXPECT_EQ(change_password_body("  new\xD0\xB6 "), "{\"password\":\"  new\xD0\xB6 \"}");
}

}  // namespace
}  // namespace korvelin
