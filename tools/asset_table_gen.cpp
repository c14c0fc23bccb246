// Build-time generator of the embedded front end.
//
//   korvelin-asset-gen <front-end folder> <icon.pam> <output.cpp>
//
// Reads every regular file under the front-end folder, stores identical files
// once as one Brotli stream, computes the policy hashes (one per script file,
// and one per inline script of each HTML page, over its text as the page
// parser reads it) and writes a C++ source with the sorted tables and the
// 16 x 16 RGBA icon.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;  // "/dir/name.ext"
  size_t stream = 0;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string csp_sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The attributes of a start tag, read as the HTML tokenizer reads them: a ">"
// inside a quoted value does not end the tag. `at` is just past the tag name.
struct StartTag {
  size_t end = 0;  // the position of the closing ">"
  bool has_src = false;
};

std::optional<StartTag> read_start_tag(std::string_view low, size_t at) {
  StartTag tag;
  while (at < low.size()) {
    if (is_space(low[at]) || low[at] == '/') {
      ++at;
      continue;
    }
    if (low[at] == '>') {
      tag.end = at;
      return tag;
    }
    const size_t name_start = at;
    ++at;  // a name may start with "=", which is then part of it
    while (at < low.size() && !is_space(low[at]) && low[at] != '/' && low[at] != '>' && low[at] != '=') ++at;
    if (low.substr(name_start, at - name_start) == "src") tag.has_src = true;
    size_t next = at;
    while (next < low.size() && is_space(low[next])) ++next;
    if (next >= low.size() || low[next] != '=') continue;
    at = next + 1;
    while (at < low.size() && is_space(low[at])) ++at;
    if (at < low.size() && (low[at] == '"' || low[at] == '\'')) {
      const size_t close = low.find(low[at], at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      at = close + 1;
    } else {
      while (at < low.size() && !is_space(low[at]) && low[at] != '>') ++at;
    }
  }
  return std::nullopt;
}

// The page parser turns CR LF and a lone CR into LF before a script's text is
// hashed for the policy, so the hash is taken over the text in that form.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// The text of every <script> element without a src attribute, in page order.
std::vector<std::string> inline_scripts(const std::string& page) {
  std::vector<std::string> out;
  std::string low = lower(page);
  size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    size_t name_end = pos + 7;
    if (name_end < low.size() && low[name_end] != '>' && !is_space(low[name_end]) && low[name_end] != '/') {
      pos = name_end;
      continue;
    }
    std::optional<StartTag> tag = read_start_tag(low, name_end);
    if (!tag) break;
    size_t close = low.find("</script", tag->end + 1);
    if (close == std::string::npos) break;
    if (!tag->has_src) {
      out.push_back(normalize_newlines(std::string_view(page).substr(tag->end + 1, close - tag->end - 1)));
    }
    pos = close + 8;
  }
  return out;
}

std::optional<std::string> brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string c_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, std::string_view name, std::string_view bytes) {
  out << "constexpr uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n};\n";
}

// A binary Netpbm PAM image, 16 x 16, depth 4, maxval 255.
std::optional<std::string> read_icon(const fs::path& path, std::string& error) {
  auto data = read_file(path);
  if (!data) {
    error = "cannot read the icon";
    return std::nullopt;
  }
  size_t end = data->find("ENDHDR\n");
  if (data->rfind("P7\n", 0) != 0 || end == std::string::npos) {
    error = "the icon is not a PAM image";
    return std::nullopt;
  }
  std::istringstream header(data->substr(3, end - 3));
  std::map<std::string, std::string> fields;
  std::string key, value;
  while (header >> key >> value) fields[key] = value;
  if (fields["WIDTH"] != "16" || fields["HEIGHT"] != "16" || fields["DEPTH"] != "4" || fields["MAXVAL"] != "255") {
    error = "the icon must be 16 x 16 RGBA with 8 bits per channel";
    return std::nullopt;
  }
  std::string pixels = data->substr(end + 7);
  if (pixels.size() != 16 * 16 * 4) {
    error = "the icon has " + std::to_string(pixels.size()) + " pixel bytes, not 1024";
    return std::nullopt;
  }
  return pixels;
}

int fail(const std::string& text) {
  std::cerr << "korvelin-asset-gen: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: korvelin-asset-gen <front-end folder> <icon.pam> <output.cpp>");
  const fs::path root = argv[1];
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string key = "/" + fs::relative(it->path(), root, ec).generic_string();
    found.emplace_back(key, it->path());
  }
  if (ec) return fail("cannot read " + root.string() + ": " + ec.message());
  std::sort(found.begin(), found.end());
  if (!std::binary_search(found.begin(), found.end(), std::pair<std::string, fs::path>{"/index.html", {}},
                          [](const auto& a, const auto& b) { return a.first < b.first; })) {
    return fail("the front end has no index.html");
  }

  std::vector<File> files;
  std::vector<std::string> streams;           // compressed, one per distinct content
  std::map<std::string, size_t> by_content;   // content -> stream index
  std::vector<std::string> global_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (const auto& [key, path] : found) {
    auto data = read_file(path);
    if (!data) return fail("cannot read " + path.string());
    auto [it, inserted] = by_content.emplace(*data, streams.size());
    if (inserted) {
      auto compressed = brotli(*data);
      if (!compressed) return fail("cannot compress " + path.string());
      streams.push_back(std::move(*compressed));
    }
    files.push_back({key, it->second});
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) global_hashes.push_back(csp_sha256(*data));
    if (ends_with(key, ".html")) {
      std::vector<std::string> hashes;
      for (const std::string& script : inline_scripts(*data)) {
        std::string hash = csp_sha256(script);
        if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
      }
      if (!hashes.empty()) pages.emplace_back(key, std::move(hashes));
    }
  }
  std::string icon_error;
  auto icon = read_icon(argv[2], icon_error);
  if (!icon) return fail(icon_error);

  std::ostringstream out;
  out << "// Generated by korvelin-asset-gen from the front end. Do not edit.\n"
      << "#include \"config/asset_table.h\"\n\nnamespace korvelin {\nnamespace {\n\n";
  for (size_t i = 0; i < streams.size(); ++i) write_bytes(out, "kStream" + std::to_string(i), streams[i]);
  out << "\nconstexpr AssetEntry kAssets[] = {\n";
  for (const File& file : files) out << "    {" << c_string(file.key) << ", kStream" << file.stream << "},\n";
  out << "};\n\n";
  auto hash_list = [&](const std::string& name, const std::vector<std::string>& hashes) {
    out << "constexpr CspHash " << name << "[] = {\n";
    for (const std::string& hash : hashes) out << "    {CspHashKind::script, " << c_string(hash) << "},\n";
    out << "};\n";
  };
  if (!global_hashes.empty()) hash_list("kGlobalHashes", global_hashes);
  for (size_t i = 0; i < pages.size(); ++i) hash_list("kPage" + std::to_string(i), pages[i].second);
  if (!pages.empty()) {
    out << "\nconstexpr PageHashes kPages[] = {\n";
    for (size_t i = 0; i < pages.size(); ++i) out << "    {" << c_string(pages[i].first) << ", kPage" << i << "},\n";
    out << "};\n";
  }
  out << "\nconstexpr AssetTable kTable{kAssets, "
      << (global_hashes.empty() ? "std::span<const CspHash>{}" : "kGlobalHashes") << ", "
      << (pages.empty() ? "std::span<const PageHashes>{}" : "kPages") << "};\n\n";
  write_bytes(out, "kIcon", *icon);
  out << "\n}  // namespace\n\n"
      << "const AssetTable& embedded_asset_table() { return kTable; }\n"
      << "std::span<const uint8_t> embedded_default_icon() { return kIcon; }\n\n"
      << "}  // namespace korvelin\n";

  const fs::path output = argv[3];
  const std::string text = out.str();
  fs::create_directories(output.parent_path(), ec);
  const fs::path temporary = output.string() + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) return fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, output, ec);
  if (ec) return fail("cannot replace " + output.string() + ": " + ec.message());
  return 0;
}
