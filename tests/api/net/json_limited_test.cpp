#include <gtest/gtest.h>

#include <chrono>

#include "api/net/json_limited.h"
#include "support/api_double_test.h"

namespace korvelin {
namespace {

using std::chrono::milliseconds;
using testing::DoubleResponse;
using testing::Fault;
using testing::Framing;

// A JSON text (one string value) of exactly `size` bytes.
std::string json_of_size(uint64_t size) {
  std::string text(size, 'a');
  text.front() = '"';
  text.back() = '"';
  return text;
}

class ReadJsonLimited : public testing::ApiDoubleTest {
 protected:
  // Serves `response` once and reads it with a client whose read limit is
  // short, so a reader that waits for bytes it should not need fails visibly.
  Result<Json> read(DoubleResponse response, milliseconds read_limit = milliseconds(3'000)) {
    api().respond("GET", "/body", std::move(response));
    HttpClientOptions options = http_profile_options(HttpProfile::api);
    options.read_limit = read_limit;
    auto answer = client(std::move(options)).send({.url = api().url("/body")});
    if (!answer) return fail("transport", answer.error().detail);
    return read_json_limited(std::move(*answer));
  }

  static DoubleResponse body(std::string text, Framing framing = Framing::content_length) {
    DoubleResponse response;
    response.chunks = {std::move(text)};
    response.framing = framing;
    return response;
  }
};

TEST_F(ReadJsonLimited, AcceptsABodyOfExactlyTheLimit) {
  for (Framing framing : {Framing::content_length, Framing::chunked}) {
    auto value = read(body(json_of_size(kResponseLimitBytes), framing));
    ASSERT_TRUE(value.has_value()) << value.error().code;
    ASSERT_TRUE(value->is_string());
    EXPECT_EQ(value->get_ref<const std::string&>().size(), kResponseLimitBytes - 2);
  }
}

TEST_F(ReadJsonLimited, RefusesOneByteMoreWithoutReadingOn) {
  // A declared length over the limit is refused from the head: the server
  // never sends a body byte, so a reader that tried would run into the stall.
  DoubleResponse declared = body("");
  declared.declared_length = kResponseLimitBytes + 1;
  declared.fault = Fault::stall;
  auto refused = read(declared);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), new_native_error("invalid_response", kInvalidResponseMessage));

  // Without a declared length the piece that passes the limit ends the read;
  // the stall behind it is never reached.
  DoubleResponse streamed = body(json_of_size(kResponseLimitBytes + 1), Framing::chunked);
  streamed.chunks.push_back("more");
  streamed.fault = Fault::stall;
  streamed.fault_after = kResponseLimitBytes + 1;
  auto overflow = read(streamed);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), new_native_error("invalid_response", kInvalidResponseMessage));
}

TEST_F(ReadJsonLimited, ParsesOnlyOneStrictJsonValue) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"{}\n", true},
      {" \t{\"a\":[1,2]}\r\n", true},
      {"{} x", false},
      {"", false},
      {"<html>Bad gateway</html>", false},
      {"{\"a\":1,\"a\":2}", false},
      {"\xEF\xBB\xBF{}", false},
      {std::string("{}\0{\"a\":1}", 10), false},
  };
  for (const Case& c : cases) {
    auto value = read(body(c.text));
    if (c.accepted) {
      EXPECT_TRUE(value.has_value()) << c.text;
    } else {
      ASSERT_FALSE(value.has_value()) << c.text;
      EXPECT_EQ(value.error(), new_native_error("malformed_response", "The response could not be read.")) << c.text;
    }
  }
}

TEST_F(ReadJsonLimited, ABrokenBodyIsAnInterruptedResponse) {
  const NativeError interrupted =
      new_native_error("network_error", "The response was interrupted. Check your connection and retry.");
  DoubleResponse reset = body("{\"error\":{\"code\":\"device_limit\"}}");
  reset.fault = Fault::reset;
  reset.fault_after = 10;
  DoubleResponse short_body = body("{\"a\":1}");
  short_body.declared_length = 100;
  for (const DoubleResponse& response : {reset, short_body}) {
    auto value = read(response);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), interrupted);
  }
  // The client's read limit expiring mid-body counts the same.
  DoubleResponse stalled = body("{\"a\":1}");
  stalled.fault = Fault::stall;
  stalled.fault_after = 3;
  auto value = read(stalled, milliseconds(200));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), interrupted);
}

}  // namespace
}  // namespace korvelin
