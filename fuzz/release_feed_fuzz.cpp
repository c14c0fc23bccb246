// Fuzz target of the release feed's 200 answer and of version order.
// - An answer the reader accepts is an object of the five known members, with
//   the three required ones, all strings (or null for the optional two); what
//   it read writes back to an object that reads to the same release.
// - Version precedence is a strict order on whatever versions the input
//   holds: never newer than itself, never newer both ways, and transitive.
// The input is the answer's body; its last three lines also serve as versions.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "core/json.h"
#include "updater/https_updater.h"

namespace {

using korvelin::Json;

void check(bool holds) {
  if (!holds) std::abort();
}

Json written_back(const korvelin::UpdateRelease& release) {
  Json out = {{"version", release.version}, {"url", release.url}, {"signature", release.signature}};
  if (release.notes) out["notes"] = *release.notes;
  if (release.pub_date) out["pub_date"] = *release.pub_date;
  return out;
}

void check_answer(std::string_view text) {
  auto parsed = korvelin::parse_json_strict(text);
  if (!parsed) return;
  auto release = korvelin::read_release_answer(*parsed);
  if (!release) return;
  check(parsed->is_object());
  for (const auto& [key, value] : parsed->items()) {
    const bool required = key == "version" || key == "url" || key == "signature";
    const bool optional = key == "notes" || key == "pub_date";
    check(required ? value.is_string() : optional && (value.is_string() || value.is_null()));
  }
  check(parsed->contains("version") && parsed->contains("url") && parsed->contains("signature"));
  check(release->version == (*parsed)["version"].get<std::string>());
  check(release->url == (*parsed)["url"].get<std::string>() && release->url.starts_with("https://"));
  check(release->signature == (*parsed)["signature"].get<std::string>());
  auto again = korvelin::read_release_answer(written_back(*release));
  check(again && *again == *release);
}

void check_order(std::string_view text) {
  std::vector<korvelin::SemVer> versions;
  std::size_t end = text.size();
  while (versions.size() < 3 && end > 0) {
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    if (auto version = korvelin::parse_semver(text.substr(from, end - from))) versions.push_back(*version);
    if (start == std::string_view::npos) break;
    end = start;
  }
  for (const auto& a : versions) {
    check(!korvelin::is_newer_version(a, a));
    for (const auto& b : versions) {
      check(!(korvelin::is_newer_version(a, b) && korvelin::is_newer_version(b, a)));
      for (const auto& c : versions) {
        if (korvelin::is_newer_version(a, b) && korvelin::is_newer_version(b, c)) {
          check(korvelin::is_newer_version(a, c));
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_answer(text);
  check_order(text);
  return 0;
}
