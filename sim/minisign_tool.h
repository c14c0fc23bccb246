#pragma once

// Real Minisign keys and signatures, made by the minisign tool for tests and
// the local API simulator.

#include <optional>
#include <string>
#include <string_view>

namespace korvelin::testing {

struct MinisignKeyPair {
  std::string public_key_file;  // the text of the public-key file
  std::string secret_key_path;  // unencrypted secret key file
};

enum class MinisignForm { prehashed, legacy };

// A new key pair in `folder` (files `name`.pub and `name`.key).
std::optional<MinisignKeyPair> make_minisign_key(const std::string& folder, std::string_view name);

// The text of the signature file of `file_path`.
std::optional<std::string> minisign_sign(const MinisignKeyPair& key, const std::string& file_path,
                                         MinisignForm form = MinisignForm::prehashed,
                                         std::string_view trusted_comment = "korvelin test release");

// The trusted comment of a launcher release's signature: the field
// "version:<version>", which the updater requires to be the offered version.
std::string release_trusted_comment(std::string_view version);

// The signature file of the release `version` whose package is `file_path`.
std::optional<std::string> minisign_sign_release(const MinisignKeyPair& key, const std::string& file_path,
                                                 std::string_view version);

// The whole content of a file (a key, a package, a signature).
std::optional<std::string> read_file_text(const std::string& path);

// The updater setting of a public key: base64 of the whole public-key file.
std::string minisign_key_setting(const MinisignKeyPair& key);

}  // namespace korvelin::testing
