#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace korvelin::platform {

// Data protection for the current user, standing in for the system service
// the launcher uses on Windows. Protected blobs are AES-256-GCM under a
// per-user master key kept in a private file of the user's configuration
// folder. This keeps the launcher's secrets useless when its data files are
// copied without that key (another account, another machine, a backup of
// the data folder alone); it does not protect them from the user's own
// processes, which can read the key as the launcher does.
//
// Blob layout: the 4-byte version tag "KDP" 0x01, a 12-byte random nonce,
// the ciphertext (as long as the plaintext) and the 16-byte GCM tag. The
// version tag is authenticated with the ciphertext.

// Failure numbers reported where the system service would report its error
// number. Values are fixed: they appear in diagnostics.
enum class DataProtectionFailure : uint32_t {
  key_storage_unavailable = 1,  // no configuration folder, or it cannot be opened or created
  key_refused = 2,              // the key folder or file belongs to someone else, is not plain, or is damaged
  key_missing = 3,              // nothing was ever protected for this user
  blob_malformed = 4,           // too short, or not of this format version
  blob_rejected = 5,            // authentication failed: altered, or protected with another key
  cipher_failure = 6,           // the crypto library failed
  random_unavailable = 7,       // no random source for a nonce or a new key
};

using DataProtectionResult = std::expected<std::vector<uint8_t>, DataProtectionFailure>;

// Encrypts for the current user; creates the master key on first use.
DataProtectionResult protect_for_current_user(std::span<const uint8_t> plaintext);

// Decrypts a blob made by protect_for_current_user with this user's key.
// Never creates a key.
DataProtectionResult unprotect_for_current_user(std::span<const uint8_t> blob);

// The folder that holds the master key: $XDG_CONFIG_HOME/KorvelinLauncher,
// else $HOME/.config/KorvelinLauncher; empty when neither is usable.
std::string data_protection_key_folder();

inline constexpr const char* kDataProtectionKeyFileName = "data-protection.key";

}  // namespace korvelin::platform
