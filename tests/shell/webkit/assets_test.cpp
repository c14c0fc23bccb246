/*
 * Follows front-end files from compressed stream to web response. A table sorted by path holds the
 * streams and the script hashes, the provider looks up a path and decompresses its stream, and the
 * server turns a request into a body, a type and, for pages, a security policy. The first tests
 * use a small hand-made table, a later one reads the tables built into the program, and the last
 * group runs the generator as a separate process and searches the source it writes. Expected
 * hashes are computed here from the uncompressed text.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/asset_provider.h"
#include "config/asset_table.h"
#include "shell/webkit/asset_server.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

// The size goes in as the buffer's capacity and comes back as the number of bytes written. The
// final resize must follow, since the decompressor refuses a stream with bytes left over after its
// end.
std::vector<uint8_t> compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds a hash in the quoted form a policy uses. The 32 digest bytes become 44 base64 characters,
// and the terminating zero that the encoder adds also fits the buffer; n does not count that zero.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

// Three placeholders, two for scripts and one for a style, so serving this page once uses up three
// nonces.
const std::string kIndexPage =
    "<html><script nonce=\"{{KORVELIN_SCRIPT_NONCE}}\">a()</script>"
    "<script nonce=\"{{KORVELIN_SCRIPT_NONCE}}\">b()</script>"
    "<style nonce=\"{{KORVELIN_STYLE_NONCE}}\"></style>index</html>";
const std::string kNotFoundPage = "<html>not found</html>";

// A small table shaped like the real one: pages sharing one stream, page-data
// texts sharing another, a script, a style sheet and one damaged stream.
struct Fixture {
  // Members are initialised in the order they are declared, and the entries, table and provider
  // further down refer to the streams and lists above them. Keep that order when adding a member.
  std::vector<uint8_t> index = compress(kIndexPage);
  std::vector<uint8_t> not_found = compress(kNotFoundPage);
  std::vector<uint8_t> page_data = compress("page data");
  std::vector<uint8_t> script = compress("console.log(1)");
  std::vector<uint8_t> style = compress("body{}");
  // Half of a real stream: it begins correctly and stops before its end, so the failure shows up
  // during decompression and not at the lookup.
  std::vector<uint8_t> damaged = [this] {
    std::vector<uint8_t> cut = compress(std::string(4000, 'x') + "tail");
    cut.resize(cut.size() / 2);
    return cut;
  }();
  // The paths must stay in byte order, because lookups rely on it. "/404.html" comes before
  // "/404/index.html" since a dot sorts just before a slash, and the underscore paths come before
  // the lower-case letters.
  std::vector<AssetEntry> assets{
      {"/404.html", not_found},         {"/404/index.html", not_found},
      {"/__next._full.txt", page_data}, {"/_not-found/index.html", not_found},
      {"/app.js", script},              {"/broken.js", damaged},
      {"/index.html", index},           {"/index.txt", page_data},
      {"/style.css", style},
  };
  // These two apply to every path, and a page's own hashes are appended after them.
  CspHash global[2] = {{CspHashKind::script, "'sha256-G1'"}, {CspHashKind::script, "'sha256-G2'"}};
  CspHash index_own[2] = {{CspHashKind::script, "'sha256-SHARED'"}, {CspHashKind::script, "'sha256-INDEX'"}};
  CspHash not_found_own[2] = {{CspHashKind::script, "'sha256-SHARED'"}, {CspHashKind::script, "'sha256-NF'"}};
  // Only pages with hashes of their own are listed here; a path without an entry gets the global
  // list alone.
  std::vector<PageHashes> pages{
      {"/404.html", not_found_own},
      {"/404/index.html", not_found_own},
      {"/_not-found/index.html", not_found_own},
      {"/index.html", index_own},
  };
  AssetTable table{assets, global, pages};
  AssetProvider provider{table};
};

// The part of the policy from style-src on, as it looks for a page without a style nonce. The
// index page gets a nonce inside style-src, so its expected policy is written out in full.
const std::string kPolicyTail = "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
                                "form-action 'none'; frame-src 'none'";

TEST(AssetProvider, SharedStreamsDamagedStreamsAndHashLists) {
  Fixture f;
  auto listed = f.provider.list_assets();
  ASSERT_EQ(listed.size(), f.assets.size());
  EXPECT_EQ(listed.front().first, "/404.html");
  EXPECT_EQ(listed.back().first, "/style.css");
  // Keys that share content share the stored stream and give the same bytes.
  EXPECT_EQ(listed[0].second.data(), listed[1].second.data());
  EXPECT_EQ(f.provider.get_asset("/index.txt"), f.provider.get_asset("/__next._full.txt"));
  EXPECT_EQ(text_of(*f.provider.get_asset("/404/index.html")), kNotFoundPage);

  EXPECT_FALSE(f.provider.get_asset("/broken.js"));     // ends early
  EXPECT_FALSE(f.provider.get_asset("/index.htm"));     // exact match only
  EXPECT_FALSE(f.provider.get_asset("index.html"));
  EXPECT_FALSE(f.provider.get_asset("/INDEX.HTML"));

  auto own = f.provider.page_csp_hashes("/index.html");
  // Two global hashes plus the page's own two. Checking the first and the last entry also pins the
  // order, global before own.
  ASSERT_EQ(own.size(), 4u);
  EXPECT_EQ(own[0].source, "'sha256-G1'");
  EXPECT_EQ(own[3].source, "'sha256-INDEX'");
  EXPECT_EQ(f.provider.page_csp_hashes("/app.js").size(), 2u);  // global list only
}

TEST(AssetProvider, DecompressionRefusesTrailingBytes) {
  std::vector<uint8_t> stream = compress("abc");
  EXPECT_EQ(text_of(*brotli_decompress(stream)), "abc");
  // One extra zero byte after a complete stream is enough for a refusal, so a stored stream must
  // have its exact length.
  stream.push_back(0);
  EXPECT_FALSE(brotli_decompress(stream));
  EXPECT_FALSE(brotli_decompress(std::vector<uint8_t>{0xff, 0xff, 0xff}));
}

TEST(AssetServer, PathRulesAndFallbacks) {
  Fixture f;
  uint64_t counter = 0;
  AssetServer server(f.provider, production_csp(), [&] { return ++counter; });
  struct Case {
    const char* request;
    std::string body;
    const char* type;
    bool policy;
  };
  // The counter's number follows directly after this text, so the index page is compared by its
  // beginning only.
  const std::string index_prefix = "<html><script nonce=\"";
  // Escapes are decoded before the lookup: %5F becomes an underscore and %2F a slash, and a
  // backslash counts as a slash. "/_not-found" is in the table only as a folder with an
  // index.html, so that name is tried as well. What still finds nothing, including "/app.j%" with
  // its unfinished escape, gets the start page with status 200.
  const Case cases[] = {
      {"/", index_prefix, "text/html", true},
      {"", index_prefix, "text/html", true},
      {"/index.html", index_prefix, "text/html", true},
      {"/404", kNotFoundPage, "text/html", true},
      {"/404/", kNotFoundPage, "text/html", true},
      {"/_not-found", kNotFoundPage, "text/html", true},
      {"/_not-found/", kNotFoundPage, "text/html", true},
      {"/%5Fnot-found", kNotFoundPage, "text/html", true},
      {"/404%2Findex.html", kNotFoundPage, "text/html", true},
      {"/404\\index.html", kNotFoundPage, "text/html", true},
      {"/app.js", "console.log(1)", "text/javascript", false},
      {"/style.css", "body{}", "text/css", false},
      {"/index.txt", "page data", "text/plain", false},
      {"/no/such/file", index_prefix, "text/html", true},
      {"/app.j%", index_prefix, "text/html", true},
      {"/broken.js", index_prefix, "text/html", true},  // a damaged stream is a missing file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    AssetResponse response = server.serve(c.request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(text_of(response.body).starts_with(c.body)) << text_of(response.body);
    EXPECT_EQ(response.content_type, c.type);
    // The type is in the header map too: a map set on the response replaces it.
    ASSERT_NE(response.header("Content-Type"), nullptr);
    EXPECT_EQ(*response.header("Content-Type"), c.type);
    // Only the HTML answers carry a policy; for scripts, styles and text the header must be
    // absent.
    EXPECT_EQ(response.header("Content-Security-Policy") != nullptr, c.policy);
    ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), "korvelin://app");
  }
}

TEST(AssetServer, PagesGetFreshNoncesAndTheirHashes) {
  Fixture f;
  // Five below the largest 64-bit value, so the number must be printed as unsigned; read as signed
  // it would come out as -6. The first page takes the values ending in 610, 611 and 612.
  uint64_t next = 18446744073709551610ull;
  AssetServer server(f.provider, production_csp(), [&] { return next++; });

  AssetResponse index = server.serve("/");
  EXPECT_EQ(text_of(index.body),
            "<html><script nonce=\"18446744073709551610\">a()</script>"
            "<script nonce=\"18446744073709551611\">b()</script>"
            "<style nonce=\"18446744073709551612\"></style>index</html>");
  // Within script-src the nonces come first, in page order, then the global hashes, then the
  // page's own. The style placeholder's number goes to style-src.
  EXPECT_EQ(*index.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'nonce-18446744073709551610' 'nonce-18446744073709551611' "
            "'sha256-G1' 'sha256-G2' 'sha256-SHARED' 'sha256-INDEX'; style-src 'self' 'unsafe-inline' "
            "'nonce-18446744073709551612'; img-src 'self' data:; connect-src ipc: http://ipc.localhost; "
            "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'");

  // The next request for the page draws new numbers.
  AssetResponse again = server.serve("/index.html");
  EXPECT_NE(text_of(again.body).find("18446744073709551613"), std::string::npos);

  AssetResponse not_found = server.serve("/404");
  // This page has no placeholders, so its policy names no nonce and just the hashes are added.
  EXPECT_EQ(*not_found.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-G1' 'sha256-G2' 'sha256-SHARED' 'sha256-NF'" +
                kPolicyTail);
}

TEST(AssetServer, PolicyAdjustmentAddsSelfAndMissingDirectives) {
  const std::vector<CspHash> hashes = {{CspHashKind::style, "'sha256-S'"}, {CspHashKind::script, "'sha256-J'"}};
  // The arguments after the policy are script nonces, style nonces and hashes. script-src keeps
  // its source and gains 'self', nonce 7 and the script hash, while the empty style-src gains
  // 'self' and the style hash. The uneven spacing around the semicolons is evened out.
  EXPECT_EQ(adjust_policy("default-src 'none';  script-src https://x ;style-src", {7}, {}, hashes),
            "default-src 'none'; script-src https://x 'self' 'nonce-7' 'sha256-J'; style-src 'self' 'sha256-S'");
  // A hash for a directive that the policy lacks creates that directive, starting with 'self'.
  EXPECT_EQ(adjust_policy("default-src 'self'", {}, {}, {{CspHashKind::script, "'sha256-J'"}}),
            "default-src 'self'; script-src 'self' 'sha256-J'");
  // With nothing to add, no script-src or style-src is created.
  EXPECT_EQ(adjust_policy("default-src 'self'; img-src data:", {}, {}, {}), "default-src 'self'; img-src data:");
  // Browsers honour the first of two equal directives, so the nonce has to go there; the second
  // stays as it was.
  EXPECT_EQ(adjust_policy("script-src 'self'; script-src 'none'", {1}, {}, {}),
            "script-src 'self' 'nonce-1'; script-src 'none'");
}

TEST(AssetServer, NoStartPageAnswers500) {
  // An array cannot have zero elements, so this one holds a single entry and the span of length 0
  // below leaves it out.
  CspHash none[1] = {{CspHashKind::script, "'sha256-X'"}};
  std::vector<uint8_t> script = compress("x");
  AssetEntry only[] = {{"/app.js", script}};
  AssetTable table{only, std::span<const CspHash>(none, 0), {}};
  AssetServer server(AssetProvider(table), production_csp(), [] { return 1; });
  // The table has no "/index.html" to fall back on. The error text repeats the path as it was
  // requested, with %20 still in place.
  AssetResponse response = server.serve("/missing%20page");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(text_of(response.body), "asset not found: /missing%20page");
  EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
}

// The tables generated from frontend/ when the launcher was built.
TEST(EmbeddedAssets, GeneratedTablesMatchTheFrontEnd) {
  const AssetTable& table = embedded_asset_table();
  AssetProvider provider(table);
  ASSERT_FALSE(table.assets.empty());
  // Sets, because script files with equal contents give equal hashes, and the comparison below is
  // about which hashes exist.
  std::set<std::string> script_hashes;
  for (size_t i = 0; i < table.assets.size(); ++i) {
    const AssetEntry& entry = table.assets[i];
    SCOPED_TRACE(std::string(entry.path));
    if (i > 0) {
      EXPECT_LT(table.assets[i - 1].path, entry.path);  // lookups rely on the order
    }
    auto bytes = provider.get_asset(entry.path);
    ASSERT_TRUE(bytes);
    if (entry.path.ends_with(".js")) script_hashes.insert(sha256_source(text_of(*bytes)));
  }
  // One global hash per script file, over its uncompressed bytes.
  std::set<std::string> global;
  for (const CspHash& hash : table.global_hashes) {
    EXPECT_EQ(hash.kind, CspHashKind::script);
    // Eight characters up to the dash, 44 of base64 and the closing quote make 53.
    EXPECT_EQ(hash.source.size(), 53u);
    global.emplace(hash.source);
  }
  EXPECT_EQ(global, script_hashes);

  // Each inline script of the start page (it has no other kind) is covered by
  // its own hash, after the global ones and in page order.
  auto index = provider.get_asset("/index.html");
  ASSERT_TRUE(index);
  std::string page = text_of(*index);
  std::vector<std::string> own;
  // Each round moves open past the tag's closing bracket to the start of the script text, hashes
  // up to the end tag and searches on from there. This holds as long as no attribute in the start
  // page contains a '>' character.
  for (size_t open = page.find("<script"); open != std::string::npos; open = page.find("<script", open)) {
    open = page.find('>', open) + 1;
    own.push_back(sha256_source(page.substr(open, page.find("</script>", open) - open)));
  }
  ASSERT_GE(own.size(), 1u);
  auto hashes = provider.page_csp_hashes("/index.html");
  // The exact count matters as much as the matches: a surplus hash would allow a script that the
  // page does not have.
  ASSERT_EQ(hashes.size(), table.global_hashes.size() + own.size());
  for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(hashes[table.global_hashes.size() + i].source, own[i]);

  EXPECT_EQ(embedded_default_icon().size(), 1024u);
}

// Runs the build-time generator over a fixture folder; answers its exit
// status and the generated source.
struct Generated {
  // Starts as a failure and is replaced by what std::system returns. That is a wait status and not
  // a plain exit code, so compare it with zero only.
  int status = -1;
  std::string source;
};

// The output lies beside the "front" folder and not in it, so a second run does not take it in as
// an asset. Paths go into single quotes for the shell and must not contain one themselves. Error
// output is dropped because some runs are meant to fail.
Generated generate(const korvelin::testing::TempDir& dir, const std::string& icon = KORVELIN_DEFAULT_ICON) {
  const std::string out = dir.join("out.cpp");
  const std::string command = std::string("'") + KORVELIN_ASSET_GEN + "' '" + dir.join("front") + "' '" + icon +
                              "' '" + out + "' 2>/dev/null";
  Generated result;
  result.status = std::system(command.c_str());
  result.source = dir.read("out.cpp");
  return result;
}

// Steps on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(AssetGenerator, StoresIdenticalFilesOnceAndHashesScripts) {
  korvelin::testing::TempDir dir;
  std::filesystem::create_directories(dir.join("front/sub"));
  // Three inline scripts: a(), b() in an upper-case tag, and c(), whose data-src is a different
  // attribute from src. The tag with a real src has no text to hash, and <scripts> is another
  // element.
  dir.write("front/index.html",
            "<html><script>a()</script><SCRIPT type=\"module\">b()</SCRIPT>"
            "<script src=\"/x.js\"></script><script data-src=\"y\">c()</script><scripts>no</scripts></html>");
  // A line break before src and single quotes around its value still make this an external script,
  // so the page has no inline hash.
  dir.write("front/sub/page.html", "<html><script\n src='/x.js'></script></html>");
  dir.write("front/x.js", "shared();");
  dir.write("front/sub/copy.js", "shared();");
  // Files whose names start with a dot are stored as well, and this one sorts first.
  dir.write("front/.build.json", "{}");

  Generated generated = generate(dir);
  ASSERT_EQ(generated.status, 0);
  const std::string& src = generated.source;
  EXPECT_EQ(count(src, "constexpr uint8_t kStream"), 4u);  // five files, two of them equal
  // Table order is byte order of the paths; equal files share their stream.
  const size_t dot = src.find("{\"/.build.json\", kStream");
  const size_t index = src.find("{\"/index.html\", kStream");
  const size_t copy = src.find("{\"/sub/copy.js\", kStream");
  const size_t page = src.find("{\"/sub/page.html\", kStream");
  const size_t script = src.find("{\"/x.js\", kStream");
  ASSERT_TRUE(dot != std::string::npos && index != std::string::npos && copy != std::string::npos &&
              page != std::string::npos && script != std::string::npos);
  EXPECT_TRUE(dot < index && index < copy && copy < page && page < script);
  // Takes "kStream" and the one character after it, which tells the streams apart while their
  // numbers have a single digit.
  const auto stream_of = [&](size_t at) { return src.substr(src.find("kStream", at), 8); };
  EXPECT_EQ(stream_of(copy), stream_of(script));

  // One global hash per script file; the inline scripts of the page that has any.
  const std::string shared = sha256_source("shared();");
  // The stream is shared but the hash is not: both script files get an entry, although the two are
  // equal.
  EXPECT_EQ(count(src, "{CspHashKind::script, \"" + shared + "\"}"), 2u);
  for (const char* inline_script : {"a()", "b()", "c()"}) {
    // Exactly one: an inline hash belongs to its page and must not turn up in the global list too.
    EXPECT_EQ(count(src, sha256_source(inline_script)), 1u) << inline_script;
  }
  EXPECT_EQ(count(src, "{\"/index.html\", kPage"), 1u);
  EXPECT_EQ(count(src, "{\"/sub/page.html\", kPage"), 0u);
}

// The page hashes must match what the web view hashes: the script text after
// the page parser has read the tag's attributes and normalised line breaks.
TEST(AssetGenerator, InlineScriptHashesFollowThePageParser) {
  korvelin::testing::TempDir dir;
  std::filesystem::create_directories(dir.join("front"));
  // The '>' inside the quoted data-note does not end the tag, and " src=1" is part of the data-x
  // value, so u() is still inline. The last tag has an unquoted src and is external.
  dir.write("front/index.html",
            "<html>\r\n<script data-note=\"a>b\">q()</script>\r\n"
            "<script>\r\nr();\r\n</script>"
            "<script>s();\rt();</script>"
            "<script data-x=' src=1'>u()</script>"
            "<script type=module src=/m.js></script>\r\n</html>");

  Generated generated = generate(dir);
  ASSERT_EQ(generated.status, 0);
  const std::string& src = generated.source;
  // Both a CR LF pair and a lone CR become one LF before hashing, so "s();\rt();" is hashed as
  // "s();\nt();".
  for (const char* script : {"q()", "\nr();\n", "s();\nt();", "u()"}) {
    EXPECT_EQ(count(src, sha256_source(script)), 1u) << script;
  }
  // Among these are the results of ending a tag at its first '>' and of hashing the line breaks as
  // they stand in the file.
  for (const char* wrong : {"b\">q()", "\r\nr();\r\n", "s();\rt();", ""}) {
    EXPECT_EQ(count(src, sha256_source(wrong)), 0u) << wrong;
  }
}

TEST(AssetGenerator, RefusesAFrontEndWithoutStartPageAndABadIcon) {
  korvelin::testing::TempDir dir;
  std::filesystem::create_directories(dir.join("front"));
  dir.write("front/app.js", "x");
  EXPECT_NE(generate(dir).status, 0);

  // From here on the folder has its start page, so the next refusal can come only from the icon.
  dir.write("front/index.html", "<html></html>");
  // The header announces 32 by 32 pixels of 4 bytes, 4096 bytes in all, but the file ends right
  // after it.
  dir.write("icon.pam", "P7\nWIDTH 32\nHEIGHT 32\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  EXPECT_NE(generate(dir, dir.join("icon.pam")).status, 0);
  // The same folder passes with the default icon, which shows that the icon caused the refusal
  // above.
  EXPECT_EQ(generate(dir).status, 0);
}

}  // namespace
}  // namespace korvelin
