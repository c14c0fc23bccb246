/*
 * Turns a request path into a response with body and headers. The path is decoded, then tried
 * against the asset table under several keys, and the first hit wins. An HTML page also gets fresh
 * nonces written into its body and a policy header listing those same numbers, so the body has to
 * be filled before the header is built.
 */
#include "shell/webkit/asset_server.h"

#include <array>
#include <cstdlib>

#include "core/log.h"
#include "core/random.h"

namespace korvelin {

namespace {

constexpr std::string_view kStartKey = "/index.html";
constexpr std::string_view kPolicyHeader = "Content-Security-Policy";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Answers 0 to 15, or -1 for a character that is no hex digit, which the decoder takes as "leave
// the percent sign alone".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes 4 * 16 + 1 = 65, "A", while a trailing
    // "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes the whole escape. Decoded output is not scanned
        // again, so "%2541" yields "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Table keys start with one slash and use forward slashes, so "docs\a.js" becomes "/docs/a.js".
std::string table_key(std::string_view candidate) {
  std::string key = "/";
  key += candidate;
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

// Replaces every occurrence of `placeholder` in the page by a fresh number and
// answers the numbers in page order.
std::vector<uint64_t> fill_nonces(std::vector<uint8_t>& page, std::string_view placeholder, const RandomU64& random) {
  std::vector<uint64_t> nonces;
  // A view into the page's own bytes, so the result is built in `out` and the page is overwritten
  // only after the last read of `text`.
  std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
  if (text.find(placeholder) == std::string_view::npos) return nonces;
  std::string out;
  out.reserve(page.size());
  size_t at = 0;
  for (size_t hit = text.find(placeholder); hit != std::string_view::npos; hit = text.find(placeholder, at)) {
    out.append(text.substr(at, hit - at));
    nonces.push_back(random());
    out += std::to_string(nonces.back());
    at = hit + placeholder.size();
  }
  out.append(text.substr(at));
  page.assign(out.begin(), out.end());
  return nonces;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at semicolons, then at whitespace: the first word is the name, the rest are sources in
// their order. Empty parts are dropped, so "img-src *; ;" gives one directive.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    std::string_view part = policy.substr(start, end == std::string_view::npos ? policy.npos : end - start);
    Directive directive;
    size_t pos = 0;
    while (pos < part.size()) {
      size_t word_start = part.find_first_not_of(" \t\r\n", pos);
      if (word_start == std::string_view::npos) break;
      size_t word_end = part.find_first_of(" \t\r\n", word_start);
      std::string word(part.substr(word_start, word_end == std::string_view::npos ? part.npos : word_end - word_start));
      if (directive.name.empty()) {
        directive.name = std::move(word);
      } else {
        directive.sources.push_back(std::move(word));
      }
      pos = word_end == std::string_view::npos ? part.size() : word_end;
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return directives;
}

// Adds the nonces and the hashes of the given kind to one directive, creating it if needed. With
// nonce 7 and no style-src in the policy, the result is "style-src 'self' 'nonce-7'".
void extend_directive(std::vector<Directive>& directives, std::string_view name, const std::vector<uint64_t>& nonces,
                      const std::vector<CspHash>& hashes, CspHashKind kind) {
  std::vector<std::string> added;
  for (uint64_t nonce : nonces) added.push_back("'nonce-" + std::to_string(nonce) + "'");
  for (const CspHash& hash : hashes) {
    if (hash.kind == kind) added.emplace_back(hash.source);
  }
  // With nothing to add, a missing directive must stay missing: creating it would replace the
  // fallback to default-src.
  if (added.empty()) return;
  Directive* directive = nullptr;
  // Of a repeated directive the web view obeys only the first.
  for (Directive& d : directives) {
    if (d.name == name) {
      directive = &d;
      break;
    }
  }
  if (directive == nullptr) directive = &directives.emplace_back(Directive{std::string(name), {}});
  bool has_self = false;
  for (const std::string& source : directive->sources) has_self = has_self || source == "'self'";
  // A newly created directive no longer inherits from default-src, so without this the page's own
  // script or style files would be blocked.
  if (!has_self) directive->sources.emplace_back("'self'");
  directive->sources.insert(directive->sources.end(), added.begin(), added.end());
}

}  // namespace

// Names are compared exactly, including case. The pointer refers into `headers` and is good only
// while that list is unchanged; null means no such header.
const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

uint64_t os_random_u64() {
  std::array<uint8_t, 8> bytes{};
  if (!fill_random(bytes)) {
    // Without a random source no page can get an unguessable nonce.
    diag_line("[korvelin-shell] random_unavailable");
    std::abort();
  }
  uint64_t value = 0;
  // The first byte ends up highest, whatever the machine's byte order.
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".txt", "text/plain"},
      {".png", "image/png"},         {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},        {".webp", "image/webp"},       {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  // The comparison is case-sensitive, so "/a.PNG" gets the general binary type below.
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(key, extension)) return type;
  }
  return "application/octet-stream";
}

// Rebuilds the policy from its parsed form, so spacing is normalised and empty parts vanish, while
// the directives keep their order and new ones go to the end.
std::string adjust_policy(std::string_view policy, const std::vector<uint64_t>& script_nonces,
                          const std::vector<uint64_t>& style_nonces, const std::vector<CspHash>& hashes) {
  std::vector<Directive> directives = parse_policy(policy);
  extend_directive(directives, "script-src", script_nonces, hashes, CspHashKind::script);
  extend_directive(directives, "style-src", style_nonces, hashes, CspHashKind::style);
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

AssetServer::AssetServer(AssetProvider assets, std::string policy, RandomU64 random)
    : assets_(assets), policy_(std::move(policy)), random_(std::move(random)) {}

AssetResponse AssetServer::serve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  // Only one trailing slash goes, and before decoding: "/" becomes empty and so the start page,
  // "/docs/" becomes "/docs".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    // `table_key` puts the leading slash back.
    path.erase(0, 1);
  }

  // For "/about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html".
  // Because of the last one an unknown path answers the start page with status 200, and the error
  // below is reached only when the table has no start page either.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    std::string key = table_key(candidate);
    std::optional<std::vector<uint8_t>> body = assets_.get_asset(key);
    if (!body) continue;
    AssetResponse response;
    response.content_type = std::string(content_type_for(key));
    response.headers.emplace_back("Content-Type", response.content_type);
    // Tests the key that matched, not the requested path: "/about" found as "/about.html" still
    // needs its nonces and policy.
    if (ends_with(key, ".html")) {
      std::vector<uint64_t> script_nonces = fill_nonces(*body, kScriptNoncePlaceholder, random_);
      std::vector<uint64_t> style_nonces = fill_nonces(*body, kStyleNoncePlaceholder, random_);
      // The hashes are looked up by the matched key as well, so a fallback to the start page uses
      // that page's hashes.
      response.headers.emplace_back(kPolicyHeader,
                                    adjust_policy(policy_, script_nonces, style_nonces, assets_.page_csp_hashes(key)));
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
    // Moved last, since the nonce steps above rewrite the body in place.
    response.body = std::move(*body);
    return response;
  }

  AssetResponse missing;
  missing.status = 500;
  missing.content_type = "text/plain";
  missing.headers.emplace_back("Content-Type", missing.content_type);
  // Quotes the path as requested, before trimming and decoding.
  std::string text = "asset not found: " + std::string(request_path);
  missing.body.assign(text.begin(), text.end());
  return missing;
}

}  // namespace korvelin
