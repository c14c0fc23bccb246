#include "updater/minisign.h"

#include <algorithm>
#include <vector>

#include "core/base64.h"
#include "core/blake2b.h"
#include "core/ed25519.h"

namespace korvelin {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

// The file's lines; a line may end in "\r\n", and the last one may lack its
// line break.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

TextResult<MinisignPublicKey> parse_minisign_key_line(std::string_view line) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != kKeyLineBytes) return fail_text("the public key line is not a minisign key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail_text("the public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

TextResult<MinisignPublicKey> parse_minisign_public_key_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail_text("the public key file is not a comment line and a key line");
  }
  return parse_minisign_key_line(lines[1]);
}

TextResult<MinisignPublicKey> parse_minisign_public_key_setting(std::string_view setting) {
  auto file = decode_base64(setting);
  if (!file) return fail_text("the public key setting is not base64");
  return parse_minisign_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

TextResult<std::string> verify_minisign(const MinisignPublicKey& key, std::span<const uint8_t> data,
                                        std::string_view signature_file) {
  const auto lines = split_lines(signature_file);
  if (lines.size() != 4) return fail_text("the signature file does not have four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail_text("the signature file has no untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return fail_text("the signature file has no trusted comment");

  auto signature_line = decode_base64(lines[1]);
  if (!signature_line || signature_line->size() != kSignatureLineBytes) return fail_text("the signature line is malformed");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail_text("the global signature is malformed");

  const std::span<const uint8_t> line(*signature_line);
  const std::span<const uint8_t> key_id = line.subspan(2, 8);
  const std::span<const uint8_t> signature = line.subspan(10, 64);
  const bool prehashed = line[0] == 'E' && line[1] == 'D';
  const bool legacy = line[0] == 'E' && line[1] == 'd';
  if (!prehashed && !legacy) return fail_text("the signature algorithm is not supported");
  if (!std::equal(key_id.begin(), key_id.end(), key.key_id.begin())) return fail_text("the signature is for another key");

  bool valid = false;
  if (prehashed) {
    valid = ed25519_verify(key.key, blake2b512(data), signature);
  } else {
    valid = ed25519_verify(key.key, data, signature);
  }
  if (!valid) return fail_text("the signature does not match the file");

  // The global signature binds the trusted comment to this signature.
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  std::vector<uint8_t> signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!ed25519_verify(key.key, signed_comment, *global)) return fail_text("the trusted comment signature does not match");
  return std::string(trusted);
}

bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version) {
  constexpr std::string_view kVersionField = "version:";
  int named = 0;
  bool matches = false;
  for (std::size_t start = 0; start <= trusted_comment.size();) {
    const std::size_t end = std::min(trusted_comment.find_first_of("\t ", start), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kVersionField)) {
      ++named;
      matches = field.substr(kVersionField.size()) == version;
    }
    start = end + 1;
  }
  return named == 1 && matches;
}

}  // namespace korvelin
