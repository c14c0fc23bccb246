#pragma once

// Minisign signatures, read as the minisign tool writes them.
//
// A public key is the base64 key line of a public-key file: the algorithm
// "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature file has four
// lines: an untrusted comment, the signature line (algorithm, key id, 64-byte
// signature), "trusted comment: " with its text, and the global signature,
// which signs the signature together with the trusted comment's text.
//
// Accepted algorithms: "ED" (the Ed25519 signature covers the BLAKE2b-512
// digest of the file) and the legacy "Ed" (it covers the file itself). Any
// other algorithm, another key id, a trusted comment that was changed or a
// file that is not byte for byte the signed one is refused.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "updater/updater.h"

namespace korvelin {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
  bool operator==(const MinisignPublicKey&) const = default;
};

// The base64 key line of a public-key file ("RW...", 56 characters).
TextResult<MinisignPublicKey> parse_minisign_key_line(std::string_view line);

// A whole public-key file: an "untrusted comment: " line, then the key line.
TextResult<MinisignPublicKey> parse_minisign_public_key_file(std::string_view text);

// The form the updater setting holds: the standard base64 text of a whole
// public-key file.
TextResult<MinisignPublicKey> parse_minisign_public_key_setting(std::string_view setting);

// Checks `signature_file` (the text of a .minisig file) over `data`; answers
// the trusted comment's text, which the global signature vouches for.
TextResult<std::string> verify_minisign(const MinisignPublicKey& key, std::span<const uint8_t> data,
                                        std::string_view signature_file);

// A launcher release's trusted comment names its version: among its fields
// (separated by tabs, as minisign writes its own, or by spaces, as a
// publisher types them) exactly one starts with "version:", and the rest of
// that field is the version, byte for byte. So a signed package cannot be
// offered under the version text of another release.
bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace korvelin
