// Fuzz target of the Minisign checks, against real signatures the minisign
// tool made at start (both forms) over a small package.
// - The input edits a real signature file (pairs of offset and byte, the
//   first byte picks the form): an edited file that still verifies carries
//   the original's signature line, trusted comment and global signature; only
//   the untrusted comment and line endings may differ.
// - The input as the package: the original signature verifies it only when it
//   is the signed package, byte for byte.
// - The input as a public-key file or key line: what parses is the key of the
//   line's bytes ("Ed", key id, key).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/base64.h"
#include "sim/minisign_tool.h"
#include "updater/minisign.h"

namespace {

using korvelin::MinisignPublicKey;

void check(bool holds) {
  if (!holds) std::abort();
}

constexpr std::string_view kPackage = "korvelin fuzz package\n";

struct Signed {
  MinisignPublicKey key;
  std::string signatures[2];  // prehashed, legacy
};

const Signed& fixture() {
  static const Signed made = [] {
    Signed out;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("korvelin-minisign-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string package = (folder / "package").string();
    std::ofstream(package, std::ios::binary) << kPackage;
    auto pair = korvelin::testing::make_minisign_key(folder.string(), "fuzz");
    if (!pair) std::abort();
    auto key = korvelin::parse_minisign_public_key_file(pair->public_key_file);
    auto prehashed = korvelin::testing::minisign_sign(*pair, package, korvelin::testing::MinisignForm::prehashed);
    auto legacy = korvelin::testing::minisign_sign(*pair, package, korvelin::testing::MinisignForm::legacy);
    if (!key || !prehashed || !legacy) std::abort();
    out.key = *key;
    out.signatures[0] = *prehashed;
    out.signatures[1] = *legacy;
    std::filesystem::remove_all(folder);
    return out;
  }();
  return made;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (end == text.size() && line.empty()) break;
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool verifies(std::string_view package, std::string_view signature) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(package.data()), package.size());
  return korvelin::verify_minisign(fixture().key, bytes, signature).has_value();
}

void check_edited_signature(std::span<const uint8_t> input) {
  if (input.empty()) return;
  const std::string& original = fixture().signatures[input[0] & 1];
  std::string edited = original;
  for (std::size_t i = 1; i + 1 < input.size(); i += 2) {
    const std::size_t at = input[i] % (edited.size() + 1);
    if (at == edited.size()) {
      edited.push_back(static_cast<char>(input[i + 1]));
    } else {
      edited[at] = static_cast<char>(input[i + 1]);
    }
  }
  if (!verifies(kPackage, edited)) return;
  const auto want = lines_of(original);
  const auto got = lines_of(edited);
  check(got.size() == 4 && want.size() == 4);
  for (std::size_t line = 1; line < 4; ++line) {
    if (line == 2) {
      check(got[line] == want[line]);
    } else {
      check(korvelin::decode_base64(got[line]) == korvelin::decode_base64(want[line]));
    }
  }
}

void check_package(std::string_view input) {
  for (const std::string& signature : fixture().signatures) check(verifies(input, signature) == (input == kPackage));
}

void check_key(std::string_view input) {
  auto from_line = korvelin::parse_minisign_key_line(input);
  if (from_line) {
    auto bytes = korvelin::decode_base64(input);
    check(bytes && bytes->size() == 42 && (*bytes)[0] == 'E' && (*bytes)[1] == 'd');
    check(std::equal(from_line->key_id.begin(), from_line->key_id.end(), bytes->begin() + 2));
    check(std::equal(from_line->key.begin(), from_line->key.end(), bytes->begin() + 10));
  }
  auto from_file = korvelin::parse_minisign_public_key_file(input);
  if (from_file) {
    const auto lines = lines_of(input);
    check(lines.size() == 2 && korvelin::parse_minisign_key_line(lines[1]) == from_file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_edited_signature(bytes);
  check_package(text);
  check_key(text);
  return 0;
}
