// The request bodies of signing in: whatever the texts, each body is one
// compact JSON object with exactly its keys in sorted order, and reads back
// to the texts and numbers it was given (the username trimmed, as the login
// sends it). Texts that are not UTF-8 come out with replacement characters,
// never as a broken body.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "api/auth/auth_wire.h"
#include "core/json.h"
#include "core/unicode_space.h"
#include "security/path_text.h"

namespace {

using namespace korvelin;

void check(bool holds) {
  if (!holds) std::abort();
}

using Member = std::pair<const char*, Json>;

// The body reads back as an object with exactly these members, in this
// order; a text that was not UTF-8 only has to be a string.
void expect_body(const std::string& body, std::initializer_list<Member> members) {
  auto parsed = parse_json_strict(body);
  check(parsed && parsed->is_object() && parsed->size() == members.size());
  check(to_compact_json(*parsed) == body);
  auto it = parsed->begin();
  for (const auto& [key, value] : members) {
    check(it.key() == key);
    if (value.is_string() && !is_valid_utf8(value.get_ref<const std::string&>())) {
      check(it->is_string());
    } else {
      check(*it == value);
    }
    ++it;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) texts.push_back(in.ConsumeRandomLengthString(128));
  const int64_t timestamp = in.ConsumeIntegral<int64_t>();

  const LoginInput login{texts[0], texts[1], texts[2]};
  const std::string trimmed(trim_unicode_white_space(login.username));
  expect_body(login_body(login, texts[3]),
              {{"deviceName", texts[2]}, {"devicePublicKey", texts[3]}, {"password", texts[1]}, {"username", trimmed}});

  expect_body(refresh_body(texts[4], texts[5], texts[6], timestamp),
              {{"deviceId", texts[4]}, {"refreshToken", texts[5]}, {"signature", texts[6]}, {"timestamp", timestamp}});

  expect_body(registration_challenge_body(texts[6], texts[7]),
              {{"deviceFingerprint", texts[6]}, {"devicePublicKey", texts[7]}});

  const RegistrationRequest request{{texts[0], texts[1]}, texts[2], texts[3], texts[4],
                                    {texts[5], texts[6]}, texts[7], texts[1], timestamp};
  expect_body(registration_body(request), {{"challenge", texts[1]},
                                           {"challengeId", texts[0]},
                                           {"deviceFingerprint", texts[2]},
                                           {"deviceName", texts[3]},
                                           {"devicePublicKey", texts[4]},
                                           {"email", texts[6]},
                                           {"password", texts[7]},
                                           {"signature", texts[1]},
                                           {"timestamp", timestamp},
                                           {"username", texts[5]}});

  expect_body(change_password_body(texts[7]), {{"password", texts[7]}});
  return 0;
}
