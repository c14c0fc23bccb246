#pragma once

// JSON bodies of the full answer size for the reader's benchmarks.

#include <string>

#include "api/net/json_limited.h"

namespace korvelin {

// A full-size body that is one long string.
inline std::string one_string_body() {
  std::string body(kResponseLimitBytes, 'a');
  body.front() = '"';
  body.back() = '"';
  return body;
}

// A full-size body of records shaped like catalog items: short keys, texts
// with an escape and a non-ASCII letter, integers, booleans, nulls, nesting.
inline std::string records_body() {
  const std::string item =
      R"({"id":"3f2b8c1e-9a4d-4e7b-8c21-0d5e6f7a8b9c","title":"Waypoints \"north\" Ã©dition",)"
      R"("sizeBytes":18446744073709551615,"generation":42,"score":-17,"ratio":0.125,"active":true,)"
      R"("note":null,"tags":["en","ru","zh-CN"],"release":{"kind":"full","locale":"en"}})";
  std::string body = "[";
  while (body.size() + item.size() + 2 < kResponseLimitBytes) {
    if (body.size() > 1) body += ',';
    body += item;
  }
  body += "]";
  return body;
}

}  // namespace korvelin
