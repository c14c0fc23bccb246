/*
 * Runs the minisign command through the shell to make key pairs and sign files, then reads back
 * the files it wrote. The public key travels as text in MinisignKeyPair, while the secret key
 * stays on disk and is handed to each signing by path. A nonzero exit status or a result file that
 * cannot be opened gives nullopt; the tool's own output is discarded.
 */
#include "sim/minisign_tool.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/base64.h"

namespace korvelin::testing {
namespace {

// Single quotes for the shell; the paths come from the tests' own folders.
std::string quoted(std::string_view text) {
  // Nothing can be escaped inside single quotes, so each quote in the text closes the string, adds
  // an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}


}  // namespace

std::optional<MinisignKeyPair> make_minisign_key(const std::string& folder, std::string_view name) {
  const std::string base = folder + "/" + std::string(name);
  // -W leaves the secret key without a password, so no prompt can stall the run; -f overwrites an
  // earlier pair of the same name.
  const std::string command = "minisign -G -f -W -p " + quoted(base + ".pub") + " -s " + quoted(base + ".key") +
                              " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  auto public_key = read_file_text(base + ".pub");
  if (!public_key) return std::nullopt;
  return MinisignKeyPair{std::move(*public_key), base + ".key"};
}

std::optional<std::string> minisign_sign(const MinisignKeyPair& key, const std::string& file_path, MinisignForm form,
                                         std::string_view trusted_comment) {
  const std::string signature_path = file_path + ".minisig";
  const std::string command = std::string("minisign -S ") + (form == MinisignForm::legacy ? "-l " : "") + "-W -s " +
                              quoted(key.secret_key_path) + " -m " + quoted(file_path) + " -x " +
                              quoted(signature_path) + " -t " + quoted(trusted_comment) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return read_file_text(signature_path);
}

std::string release_trusted_comment(std::string_view version) { return "version:" + std::string(version); }

std::optional<std::string> minisign_sign_release(const MinisignKeyPair& key, const std::string& file_path,
                                                 std::string_view version) {
  return minisign_sign(key, file_path, MinisignForm::prehashed, release_trusted_comment(version));
}

// An empty file gives an empty string; nullopt means the file could not be opened.
std::optional<std::string> read_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string minisign_key_setting(const MinisignKeyPair& key) { return encode_base64(as_bytes(key.public_key_file)); }

}  // namespace korvelin::testing
