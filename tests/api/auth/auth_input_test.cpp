#include "api/auth/auth_input.h"

#include <gtest/gtest.h>

#include <string>

namespace korvelin {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kCyrillic = "\xD0\xB6";  // one two-byte letter

TEST(AuthTextTest, CountsScalarValuesAndTrimsUnicodeWhiteSpace) {
  EXPECT_EQ(count_scalar_values(repeat(kCyrillic, 12)), 12u);
  EXPECT_EQ(count_scalar_values("\xF0\x9F\x98\x80" "a"), 2u);
  EXPECT_EQ(count_scalar_values("\xFF\xC3"), 2u);  // stray bytes count one each
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 \tname\xC2\xA0\n"), "name");
  EXPECT_EQ(trim_unicode_white_space("a b"), "a b");
  EXPECT_EQ(trim_unicode_white_space(" \xE2\x80\xA8 "), "");
}

TEST(LoginInputTest, ChecksInOrder) {
  const std::string ok_password = repeat("p", 12);
  struct Case {
    std::string username, password, device_name;
    const char* code;  // nullptr: accepted
  };
  const Case cases[] = {
      {" \t ", ok_password, "pc", "validation_error"},
      {" " + repeat("a", 63) + " ", ok_password, "pc", "validation_error"},  // 65 with the spaces
      {repeat("a", 64), ok_password, "pc", nullptr},
      {"user", "", "pc", "validation_error"},
      {"user", repeat("p", 257), "pc", "validation_error"},
      {"user", repeat("p", 256), "pc", nullptr},
      {"user", ok_password, repeat("d", 129), "validation_error"},
      {"user", ok_password, repeat(kCyrillic, 128), nullptr},
      {"user", ok_password, "", nullptr},
      {"user", repeat("p", 11), "pc", "invalid_credentials"},
      {"user", repeat(kCyrillic, 12), "pc", nullptr},
      {"", "short", "pc", "validation_error"},  // earlier checks win
  };
  for (const Case& c : cases) {
    const Status status = check_login_input({c.username, c.password, c.device_name});
    if (c.code == nullptr) {
      EXPECT_TRUE(status.has_value()) << c.username << " / " << c.password.size();
    } else {
      ASSERT_FALSE(status.has_value()) << c.username << " / " << c.password.size();
      EXPECT_EQ(status.error().code, c.code);
      EXPECT_EQ(status.error().message, std::string(c.code) == "validation_error"
                                            ? "Enter a valid username and password."
                                            : "Your username/email or password is incorrect.");
      EXPECT_FALSE(status.error().technical.has_value());
    }
  }
}

TEST(LoginInputTest, DecodesObjectOrArray) {
  const auto from_object = decode_login_input(Json::parse(R"({"username":"u","password":"p","deviceName":"d","x":1})"));
  ASSERT_TRUE(from_object.has_value());
  EXPECT_EQ(from_object->device_name, "d");
  const auto from_array = decode_login_input(Json::parse(R"(["u","p","d"])"));
  ASSERT_TRUE(from_array.has_value());
  EXPECT_EQ(from_array->password, "p");
  for (const char* bad : {R"({"username":"u","password":"p"})", R"({"username":"u","password":1,"deviceName":"d"})",
                          R"(["u","p"])", R"("u")"}) {
    EXPECT_FALSE(decode_login_input(Json::parse(bad)).has_value()) << bad;
  }
}

TEST(RegistrationInputTest, ChecksUsernameEmailAndPassword) {
  const std::string pw = repeat("p", 12);
  const std::string local = repeat("a", 254 - 6);  // local@b.com
  struct Case {
    std::string username, email, password;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {repeat("a", 64), "a@b.c", pw, nullptr},
      {" ", "a@b.c", pw, "Enter a valid username."},
      {repeat(kCyrillic, 33), "a@b.c", pw, "Enter a valid username."},  // 66 bytes
      {"u", "a@.", pw, nullptr},                                         // three bytes
      {"u", "a@b", pw, "Enter a valid email address."},
      {"u", "a@b@c.d", pw, "Enter a valid email address."},
      {"u", "a b@c.d", pw, "Enter a valid email address."},
      {"u", "a\xC2\xA0" "b@c.d", pw, "Enter a valid email address."},
      {"u", "@b.c", pw, "Enter a valid email address."},
      {"u", "ab@", pw, "Enter a valid email address."},
      {"u", local + "@b.com", pw, nullptr},
      {"u", local + "a@b.com", pw, "Enter a valid email address."},  // 255 bytes
      {"u", "a@b.c", repeat("p", 11), "Password must contain at least 12 characters."},
      {"u", "a@b.c", repeat("p", 257), "Password must contain at least 12 characters."},
      {"u", "a@b.c", repeat(kCyrillic, 12), nullptr},
      // Six two-byte letters are six characters, too short to sign in with later.
      {"u", "a@b.c", repeat(kCyrillic, 6), "Password must contain at least 12 characters."},
      {"u", "a@b.c", repeat(kCyrillic, 256), nullptr},  // 512 bytes
  };
  for (const Case& c : cases) {
    const auto result = check_registration_input({c.username, c.email, c.password, "pc"});
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.username << " / " << c.email;
    } else {
      ASSERT_FALSE(result.has_value()) << c.username << " / " << c.email;
      EXPECT_EQ(result.error().code, "registration_invalid");
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST(RegistrationInputTest, NormalizesNamesAsSent) {
  const auto result = check_registration_input({"  Name ", " Ab\xC3\x89@Example.COM ", repeat("p", 12), ""});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->username, "Name");
  EXPECT_EQ(result->email, "ab\xC3\x89@example.com");  // non-ASCII letters keep their case
}

TEST(PasswordChangeTest, CountsCharacters) {
  for (const auto& [password, ok] : {std::pair{repeat("p", 11), false}, std::pair{repeat("p", 257), false},
                                      std::pair{repeat(kCyrillic, 12), true}, std::pair{repeat("p", 256), true}}) {
    const Status status = check_new_password(password);
    EXPECT_EQ(status.has_value(), ok) << password.size();
    if (!ok) {
      EXPECT_EQ(status.error().code, "validation_error");
      EXPECT_EQ(status.error().message, "Use a password with 12 to 256 characters.");
    }
  }
}

}  // namespace
}  // namespace korvelin
