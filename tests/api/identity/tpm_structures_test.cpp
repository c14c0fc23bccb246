/*
 * Checks the parsers for TPM key evidence, from single structures up to whole key verification
 * against a fake key store. Most tests build one valid input, then cut or alter it so that a
 * single rule breaks, and pass the resulting table to a shared loop that compares exact error
 * texts. Cuts and patches use fixed byte offsets, so a change to the builders' default sizes moves
 * the fields those offsets point at. Since an input may break several rules, the expected text
 * also pins the order in which the parser applies them. Later tests feed the same parsers with
 * recorded fixture files and with keys held in the fake store.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "api/identity/tpm_structures.h"
#include "core/sha256.h"
#include "support/cng_print.h"
#include "sim/fake_key_store.h"
#include "sim/tpm_test_blobs.h"
#include "sim/tpm_test_ca.h"

namespace korvelin {

namespace {

using testing::Ak2tEntry;
using testing::be16_bytes;
using testing::concat;
using testing::le16_bytes;
using testing::le32_bytes;
using testing::TpmsAttestParts;
using testing::TpmtPublicParts;
using testing::tpm2b;
using testing::utf16z;

// One row of a parser table. The label appears in failure messages, since all rows of a table run
// from the same source line.
struct Case {
  std::string label;
  Bytes input;
  std::string error;  // empty: must pass
};

// Copies the digest into Bytes so that it can be concatenated and compared with parser output.
Bytes digest_bytes(const Bytes& data) {
  const auto digest = sha256(data);
  return Bytes(digest.begin(), digest.end());
}

// There is no bounds check: count must not exceed bytes.size(), or the end iterator runs past the
// buffer.
Bytes prefix(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

// The buffer is taken by value, so the caller's valid blob stays intact for the next row and calls
// can be nested to patch two fields. The four bytes from at must already exist, because the copy
// overwrites and never grows the buffer.
Bytes with_le32(Bytes bytes, size_t at, uint32_t value) {
  auto word = le32_bytes(value);
  std::copy(word.begin(), word.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// Parse may return any result type that offers has_value() and error(), which lets one loop serve
// parsers with different value types. The function must return void because ASSERT_FALSE leaves it
// with a plain return.
template <typename Parse>
void expect_cases(const std::vector<Case>& cases, Parse parse) {
  for (const auto& c : cases) {
    auto result = parse(c.input);
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed part only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().operation;
    } else {
      // This has to be an ASSERT: error() on the next line is valid only for a failed result. An
      // input that is wrongly accepted therefore ends the table, while a wrong error text lets the
      // remaining rows run.
      ASSERT_FALSE(result.has_value()) << c.label;
      // The status must be -1 in every failing row, which marks a rule broken in the data as
      // opposed to a status returned by a CNG call.
      EXPECT_EQ(result.error(), (CngError{c.error, -1})) << c.label;
    }
  }
}

Bytes valid_area() { return TpmtPublicParts{}.build(); }

// The change edits the fields before build() runs, so a caller can still reach single fields by
// name instead of patching offsets.
TpmtPublicParts parts_with(auto change) {
  TpmtPublicParts parts;
  change(parts);
  return parts;
}

TEST(TpmtPublic, EachRuleHasItsOwnText) {
  const Bytes area = valid_area();
  // Layout of the valid area: 10 bytes up to authPolicy, symmetric at 10,
  // scheme at 12, curve at 16, kdf at 18, x at 20, y at 54, end at 88.
  ASSERT_EQ(area.size(), 88u);
  // With the scheme at offset 12, the algorithm ends at 14, the hash at 16 and the count at 18.
  // Cutting this area at 14 or 16 therefore removes exactly the hash or the count.
  Bytes ecdaa = parts_with([](auto& p) { p.scheme = {0x00, 0x1A, 0x00, 0x0B, 0x00, 0x01}; }).build();
  // Key bits start at 12 and the mode at 14, so the cuts at 12 and 14 below each end right before
  // the field they name. 0x0080 is 128 key bits.
  Bytes aes = parts_with([](auto& p) { p.symmetric = {0x00, 0x06, 0x00, 0x80, 0x00, 0x43}; }).build();
  // The KDF algorithm fills offsets 18 and 19, so a cut at 20 keeps the algorithm and loses the
  // hash.
  Bytes mgf1 = parts_with([](auto& p) { p.kdf = {0x00, 0x07, 0x00, 0x0B}; }).build();
  // A cut at or inside a field must report that field: 3 bytes hold the type and half of nameAlg,
  // 7 bytes leave objectAttributes one byte short, and 87 bytes leave y with 31 of its 32 bytes.
  // Rows with a fully readable but refused value expect a different text from rows where the value
  // is missing.
  std::vector<Case> cases = {
      {"valid", area, ""},
      {"empty", {}, "TPMT_PUBLIC type"},
      {"one byte", {0x00}, "TPMT_PUBLIC type"},
      {"rsa", parts_with([](auto& p) { p.type = 0x0001; }).build(), "TPMT_PUBLIC is not ECC"},
      {"no nameAlg", prefix(area, 3), "TPMT_PUBLIC nameAlg"},
      {"sha1 nameAlg", parts_with([](auto& p) { p.name_alg = 0x0004; }).build(), "TPMT_PUBLIC nameAlg is not SHA-256"},
      {"no attributes", prefix(area, 7), "TPMT_PUBLIC objectAttributes"},
      {"no authPolicy", prefix(area, 9), "TPMT_PUBLIC authPolicy"},
      {"authPolicy past end", concat({prefix(area, 8), be16_bytes(5), {1, 2}}), "TPMT_PUBLIC authPolicy"},
      {"authPolicy present", parts_with([](auto& p) { p.auth_policy = Bytes(32, 7); }).build(), ""},
      {"no symmetric", prefix(area, 10), "TPMT_SYM_DEF_OBJECT algorithm"},
      {"aes-128-cfb", aes, ""},
      {"aes without key bits", prefix(aes, 12), "TPMT_SYM_DEF_OBJECT key bits"},
      {"aes without mode", prefix(aes, 14), "TPMT_SYM_DEF_OBJECT mode"},
      {"no scheme", prefix(area, 12), "TPMT_ECC_SCHEME algorithm"},
      {"ecdsa without hash", prefix(area, 14), "TPMT_ECC_SCHEME hash"},
      {"null scheme", parts_with([](auto& p) { p.scheme = {0x00, 0x10}; }).build(), ""},
      {"ecdaa", ecdaa, ""},
      {"ecdaa without hash", prefix(ecdaa, 14), "TPMT_ECC_SCHEME ECDAA hash"},
      {"ecdaa without count", prefix(ecdaa, 16), "TPMT_ECC_SCHEME ECDAA count"},
      {"scheme above ecschnorr", parts_with([](auto& p) { p.scheme = {0x00, 0x1D, 0x00, 0x0B}; }).build(),
       "unsupported TPMT_ECC_SCHEME algorithm"},
      {"no curve", prefix(area, 16), "TPMT_PUBLIC curveID"},
      {"p-384", parts_with([](auto& p) { p.curve = 0x0004; }).build(), "TPMT_PUBLIC curve is not NIST P-256"},
      {"no kdf", prefix(area, 18), "TPMT_KDF_SCHEME algorithm"},
      {"mgf1 kdf", mgf1, ""},
      {"mgf1 without hash", prefix(mgf1, 20), "TPMT_KDF_SCHEME hash"},
      {"kdf 0x0023", parts_with([](auto& p) { p.kdf = {0x00, 0x23, 0x00, 0x0B}; }).build(),
       "unsupported TPMT_KDF_SCHEME algorithm"},
      {"no x", prefix(area, 20), "TPMT_PUBLIC unique.x"},
      {"x past end", prefix(area, 40), "TPMT_PUBLIC unique.x"},
      {"no y", prefix(area, 54), "TPMT_PUBLIC unique.y"},
      {"y past end", prefix(area, 87), "TPMT_PUBLIC unique.y"},
      {"y of 31", parts_with([](auto& p) { p.y = Bytes(31, 2); }).build(), "TPMT_PUBLIC P-256 coordinate length"},
      {"y of 31 then a byte", parts_with([](auto& p) {
         // A 31-byte y plus one extra byte gives 88 bytes, the same total as the valid area, so a
         // check of the total length alone would accept it. The expected text also shows that
         // trailing bytes are reported before the coordinate length.
         p.y = Bytes(31, 2);
         p.trailing = {0};
       }).build(),
       "TPMT_PUBLIC trailing bytes"},
      {"x of 33", parts_with([](auto& p) { p.x = Bytes(33, 2); }).build(), "TPMT_PUBLIC P-256 coordinate length"},
  };
  expect_cases(cases, [](const Bytes& in) { return parse_tpmt_public(in); });
}

TEST(TpmtPublic, PointIsXThenY) {
  TpmtPublicParts parts;
  // x holds 0x00 to 0x1F and y holds 0x80 to 0x9F, so all 64 bytes differ and a swapped, shifted
  // or reversed coordinate cannot pass.
  for (uint8_t i = 0; i < 32; ++i) {
    parts.x[i] = i;
    parts.y[i] = static_cast<uint8_t>(0x80 + i);
  }
  auto point = parse_tpmt_public(parts.build());
  ASSERT_TRUE(point);
  // The point is 65 bytes: the uncompressed marker 0x04, then 32 bytes of x and 32 of y without
  // their size fields.
  EXPECT_EQ(*point, concat({{0x04}, parts.x, parts.y}));
}

TEST(TpmObjectName, IsSha256OfTheWholeArea) {
  const Bytes area = valid_area();
  auto name = tpm_object_name(area);
  ASSERT_TRUE(name);
  // The Name is 34 bytes: the two-byte SHA-256 identifier 0x000B, then the 32-byte digest. The
  // digest covers the area from its type field on, with no TPM2B size in front.
  EXPECT_EQ(*name, concat({{0x00, 0x0B}, digest_bytes(area)}));
  // Four bytes are enough to reach the algorithm rule, although they are far from a complete area.
  // The Name function therefore does not validate the area, and a Name alone does not prove that
  // the area parses.
  expect_cases(
      {
          {"three bytes", {0x00, 0x23, 0x00}, "TPMT_PUBLIC too short for Name"},
          {"sha1", {0x00, 0x23, 0x00, 0x04}, "TPMT_PUBLIC Name algorithm is not SHA-256"},
      },
      [](const Bytes& in) { return tpm_object_name(in); });
}

TEST(PcpKeyBlob, HeaderRulesInOrder) {
  const Bytes area = valid_area();
  const Bytes blob = testing::pcp_key_blob(area, tpm2b(Bytes(20, 9)));
  // 54 bytes: header 52, public size 2, TPM2B size 0.
  const Bytes empty_public = testing::pcp_key_blob({});
  ASSERT_EQ(empty_public.size(), 54u);
  // The TPM2B size is big-endian at offset 52, so byte 53 is its low half and 88 becomes 87. The
  // header still counts 90 bytes for the public part, and the two sizes must agree.
  Bytes short_inner = blob;
  short_inner[53] = static_cast<uint8_t>(short_inner[53] - 1);
  // Two sizes of 0xFFFFFFFF added in 32 bits would wrap to two less than the real total and seem
  // to fit, so the sum needs a wider type. A public size of 1 cannot even hold the TPM2B size
  // field, while 2 is accepted by the header rules and then fails in the area parser, whose own
  // text comes through.
  std::vector<Case> cases = {
      {"valid", blob, ""},
      {"51 bytes", prefix(blob, 51), "PCP opaque blob shorter than PCP_KEY_BLOB_WIN8"},
      {"magic", with_le32(blob, 0, 0x4D504351), "PCP key blob magic"},
      {"tpm 1.2", with_le32(blob, 8, 1), "PCP key blob is not TPM 2.0"},
      {"header 51", with_le32(blob, 4, 51), "PCP key blob header boundary"},
      {"header past end", with_le32(blob, 4, static_cast<uint32_t>(blob.size() + 1)), "PCP key blob header boundary"},
      {"public size 1", with_le32(blob, 16, 1), "PCP TPM2B_PUBLIC size"},
      {"private past end", with_le32(blob, 20, 1000), "PCP key blob component boundary"},
      {"sizes summing past 32 bits", with_le32(with_le32(blob, 40, 0xFFFFFFFF), 44, 0xFFFFFFFF),
       "PCP key blob component boundary"},
      {"empty public area", empty_public, "TPMT_PUBLIC type"},
      {"empty public area cut", prefix(empty_public, 53), "PCP key blob component boundary"},
      {"inner size one short", short_inner, "TPM2B_PUBLIC length mismatch"},
  };
  expect_cases(cases, [](const Bytes& in) { return parse_pcp_key_blob_bytes(in); });

  // The name and point must equal what the standalone functions give for the same area, so callers
  // can use the three fields together.
  auto parsed = parse_pcp_key_blob_bytes(blob);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->tpmt_public, area);
  EXPECT_EQ(parsed->name, *tpm_object_name(area));
  EXPECT_EQ(parsed->point, *parse_tpmt_public(area));
}

TEST(AikRsaPublicBlob, DimensionsAndBoundary) {
  const Bytes exponent = {0x01, 0x00, 0x01};
  const Bytes modulus(256, 0xC3);
  const Bytes blob = testing::rsa_public_blob(exponent, modulus);
  // Bit length and modulus length must agree, as 2048 bits do with 256 bytes; 2047 does not.
  // Moduli of 256 and 384 bytes pass, while 255 and 513 are refused even though the builder makes
  // the rest of the blob. The blob must also end exactly after the modulus, so one byte more or
  // less fails the boundary rule.
  std::vector<Case> cases = {
      {"rsa-2048", blob, ""},
      {"rsa-3072", testing::rsa_public_blob(exponent, Bytes(384, 1)), ""},
      {"23 bytes", prefix(blob, 23), "AIK RSA public blob too short"},
      {"private magic", with_le32(blob, 0, 0x32415352), "AIK RSA public magic"},
      {"bit length", with_le32(blob, 4, 2047), "AIK RSA public dimensions"},
      {"no exponent", with_le32(blob, 8, 0), "AIK RSA public dimensions"},
      {"exponent of 9", with_le32(blob, 8, 9), "AIK RSA public dimensions"},
      {"modulus of 255", testing::rsa_public_blob(exponent, Bytes(255, 1)), "AIK RSA public dimensions"},
      {"modulus of 513", testing::rsa_public_blob(exponent, Bytes(513, 1)), "AIK RSA public dimensions"},
      {"prime", with_le32(blob, 20, 128), "AIK RSA public dimensions"},
      {"extra byte", concat({blob, {0}}), "AIK RSA public blob boundary"},
      {"cut", prefix(blob, blob.size() - 1), "AIK RSA public blob boundary"},
  };
  expect_cases(cases, [](const Bytes& in) { return aik_digest_from_rsa_public_blob(in); });
  // Only the modulus bytes are hashed; the header and the exponent stay out of the digest.
  EXPECT_EQ(*aik_digest_from_rsa_public_blob(blob), digest_bytes(modulus));
}

// This and the qualified name have the same length and algorithm but different fill bytes, so a
// parser that swaps the two fails the comparisons.
Bytes certified_name() { return concat({{0x00, 0x0B}, Bytes(32, 0xAB)}); }
Bytes qualified_name() { return concat({{0x00, 0x0B}, Bytes(32, 0xCD)}); }

TpmsAttestParts attest_parts() {
  TpmsAttestParts parts;
  parts.certified_name = certified_name();
  parts.qualified_name = qualified_name();
  return parts;
}

TpmsAttestParts attest_with(auto change) {
  auto parts = attest_parts();
  change(parts);
  return parts;
}

TEST(TpmsAttest, CertifyStructure) {
  const Bytes attest = attest_parts().build();
  // magic 4, type 2, signer 2+34 (to 42), extra 2 (to 44), clock 25 (to 69),
  // name 2+34 (to 105), qualified name 2+34 (to 141).
  ASSERT_EQ(attest.size(), 141u);
  Bytes wrong_type = attest;
  // The type is big-endian at offset 4, so this changes its low byte and leaves the high byte
  // alone.
  wrong_type[5] = 0x18;
  // The cut at 43 leaves one of the two size bytes of the extra data, 68 leaves the fixed 25-byte
  // clock block one byte short, and 70 leaves one size byte of the name. A name that cannot be
  // read and a name that reads but has the wrong length or algorithm give different texts; for the
  // qualified name both give the same one.
  std::vector<Case> cases = {
      {"valid", attest, ""},
      {"magic", concat({{0xFF, 0x54, 0x43, 0x48}, Bytes(attest.begin() + 4, attest.end())}), "TPMS_ATTEST magic"},
      {"quote type", wrong_type, "TPMS_ATTEST certify type"},
      {"seven bytes", prefix(attest, 7), "TPMS_ATTEST qualified signer"},
      {"signer cut", prefix(attest, 30), "TPMS_ATTEST qualified signer"},
      {"no extra data", prefix(attest, 43), "TPMS_ATTEST extra data"},
      {"extra data", attest_with([](auto& p) { p.extra = {1}; }).build(), "TPMS_ATTEST unexpected extra data"},
      {"clock cut", prefix(attest, 68), "TPMS_ATTEST clock info"},
      {"no name", prefix(attest, 70), "TPMS_CERTIFY_INFO name"},
      {"no qualified name", prefix(attest, 105), "TPMS_CERTIFY_INFO qualified name"},
      {"trailing", attest_with([](auto& p) { p.trailing = {0}; }).build(), "TPMS_ATTEST trailing data"},
      {"short name", attest_with([](auto& p) { p.certified_name.pop_back(); }).build(),
       "TPMS_CERTIFY_INFO certified name"},
      {"sha1 name", attest_with([](auto& p) { p.certified_name[1] = 0x04; }).build(),
       "TPMS_CERTIFY_INFO certified name"},
      {"sha1 qualified name", attest_with([](auto& p) { p.qualified_name[1] = 0x04; }).build(),
       "TPMS_CERTIFY_INFO qualified name"},
  };
  expect_cases(cases, [](const Bytes& in) { return parse_tpms_attest(in); });
  auto names = parse_tpms_attest(attest);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->name, certified_name());
  EXPECT_EQ(names->qualified_name, qualified_name());
}

// Serves both as the digest stored in the entry and as the one the parser is told to look for, so
// the unmodified entry matches.
const Bytes kAikDigest(32, 0x3D);

// The baseline entry that satisfies every rule in the package table; rows change one field of it
// and keep the others valid.
Ak2tEntry aik_entry() {
  return {utf16z("Korvelin.AttestationIdentity.v1"), kAikDigest, attest_parts().build(), Bytes(256, 0x5E)};
}

Ak2tEntry entry_with(auto change) {
  auto entry = aik_entry();
  change(entry);
  return entry;
}

// An entry of raw body bytes with a correct size field.
Bytes raw_entry(const Bytes& body) { return concat({le32_bytes(static_cast<uint32_t>(body.size())), body}); }

TEST(KeyAttestation, PackageAndEntryRules) {
  const Bytes name = utf16z("Korvelin.AttestationIdentity.v1");
  // This body and the two built from it grow by one size-prefixed field at a time. Each ends
  // exactly at a field boundary, so wrapping it as an entry makes the next length field the first
  // thing missing.
  const Bytes named = concat({le16_bytes(static_cast<uint16_t>(name.size())), name});
  const Bytes with_digest = concat({named, le16_bytes(32), kAikDigest});
  const Bytes attestation = attest_parts().build();
  const Bytes with_attestation =
      concat({with_digest, le16_bytes(static_cast<uint16_t>(attestation.size())), attestation});
  // A well-formed entry under another name. Its 6-byte attestation is not a real structure, yet
  // the package containing it must parse, so attestation contents are examined only for the
  // matching entry.
  const Bytes other = Ak2tEntry{utf16z("Other.Aik"), Bytes(32, 1), Bytes(6, 1), Bytes(256, 1)}.build();
  const Bytes valid = testing::ak2t_package({other, aik_entry().build()});
  // The subtracted numbers are tag 4, entry size 4, name size 2, name 20 (ten UTF-16 units with
  // the terminator), digest size 2, digest 32, attestation size 2, attestation 6 and signature
  // size 2. That is 74, leaving a signature of 65463 bytes, which still fits a 16-bit size.
  Bytes big = testing::ak2t_package({Ak2tEntry{utf16z("Other.Aik"), Bytes(32, 1), Bytes(6, 1),
                                               Bytes(65537 - 4 - 4 - 2 - 20 - 2 - 32 - 2 - 6 - 2, 1)}
                                         .build()});
  ASSERT_EQ(big.size(), 65537u);
  Bytes units = utf16z("Korvelin.AttestationIdentity.v1");
  // Replaces the low byte of the first UTF-16 unit, so the name differs in letter case alone and
  // must not match.
  units[0] = 'k';
  Bytes embedded = utf16z("Korvelin.AttestationIdentity.v1");
  // The second unit's high byte is already zero, so clearing the low byte turns the unit into a
  // terminator in the middle of the name.
  embedded[2] = 0;
  Bytes surrogate = utf16z("Korvelin.AttestationIdentity.v1");
  // Little-endian bytes 00 DC form the unit 0xDC00, a low surrogate with no high surrogate before
  // it, which is invalid UTF-16.
  surrogate[0] = 0x00;
  surrogate[1] = 0xDC;

  // An entry size of 0xFFFFFFFF plus its own 4 bytes would wrap to 3 in 32 bits, so it must be
  // compared with the bytes left. An attestation size of 142 is one more than the 141 bytes
  // present. Entries are checked to the end of the package: a malformed one after the matching
  // entry still fails the whole parse, and a second match is an error, not ignored.
  std::vector<Case> cases = {
      {"valid", valid, ""},
      {"seven bytes", prefix(valid, 7), "AK2T total length"},
      {"65537 bytes", big, "AK2T total length"},
      {"tag", with_le32(valid, 0, 0x414B3253), "AK2T tag"},
      {"one trailing byte", concat({valid, {0}}), "AK2T package size"},
      {"three trailing bytes", concat({valid, {0, 0, 0}}), "AK2T package size"},
      {"zero size", testing::ak2t_package({le32_bytes(0)}), "AK2T zero package size"},
      {"size past end", testing::ak2t_package({concat({le32_bytes(100), Bytes(10, 0)})}), "AK2T package boundary"},
      {"huge size", testing::ak2t_package({concat({le32_bytes(0xFFFFFFFF), Bytes(10, 0)})}), "AK2T package boundary"},
      {"size of one", testing::ak2t_package({raw_entry({0})}), "AK2T AIK name length"},
      {"name past entry", testing::ak2t_package({raw_entry(concat({le16_bytes(10), Bytes(4, 'a')}))}),
       "AK2T AIK name"},
      {"empty name", testing::ak2t_package({raw_entry(concat({le16_bytes(0), Bytes(4, 1)}))}),
       "AK2T AIK name length"},
      {"odd name", testing::ak2t_package({raw_entry(concat({le16_bytes(3), {'a', 0, 0}}))}), "AK2T AIK name length"},
      {"no terminator", testing::ak2t_package({entry_with([](auto& e) { e.name.erase(e.name.end() - 2, e.name.end()); }).build()}),
       "AK2T AIK name terminator"},
      {"embedded terminator", testing::ak2t_package({entry_with([&](auto& e) { e.name = embedded; }).build()}),
       "AK2T AIK name embedded terminator"},
      {"lone surrogate", testing::ak2t_package({entry_with([&](auto& e) { e.name = surrogate; }).build()}),
       "AK2T AIK name UTF-16"},
      {"no digest size", testing::ak2t_package({raw_entry(named)}), "AK2T AIK digest length"},
      {"zero digest", testing::ak2t_package({entry_with([](auto& e) { e.digest = {}; }).build()}),
       "AK2T zero AIK digest"},
      {"digest past entry", testing::ak2t_package({raw_entry(concat({named, le16_bytes(32), Bytes(31, 1)}))}),
       "AK2T AIK digest"},
      {"no attestation size", testing::ak2t_package({raw_entry(with_digest)}), "AK2T attestation length"},
      {"five-byte attestation", testing::ak2t_package({entry_with([](auto& e) { e.attestation = Bytes(5, 1); }).build()}),
       "AK2T short attestation"},
      {"attestation past entry", testing::ak2t_package({raw_entry(concat({with_digest, le16_bytes(142), attestation}))}),
       "AK2T attestation data"},
      {"no signature size", testing::ak2t_package({raw_entry(with_attestation)}), "AK2T signature length"},
      {"zero signature", testing::ak2t_package({entry_with([](auto& e) { e.signature = {}; }).build()}),
       "AK2T zero signature"},
      {"signature past entry",
       testing::ak2t_package({raw_entry(concat({with_attestation, le16_bytes(256), Bytes(255, 1)}))}),
       "AK2T signature"},
      {"byte after signature",
       testing::ak2t_package({raw_entry(concat({with_attestation, le16_bytes(256), Bytes(257, 1)}))}),
       "AK2T package size mismatch"},
      {"broken entry of another key",
       testing::ak2t_package({aik_entry().build(), raw_entry(concat({le16_bytes(4), {'a', 0, 'b', 0}}))}),
       "AK2T AIK name terminator"},
      {"only other keys", testing::ak2t_package({other}), "AK2T Korvelin AIK missing"},
      {"other letter case", testing::ak2t_package({entry_with([&](auto& e) { e.name = units; }).build()}),
       "AK2T Korvelin AIK missing"},
      {"twice", testing::ak2t_package({aik_entry().build(), aik_entry().build()}), "AK2T duplicate Korvelin AIK"},
      {"other digest", testing::ak2t_package({entry_with([](auto& e) { e.digest = Bytes(32, 0x3E); }).build()}),
       "AK2T Korvelin AIK digest mismatch"},
      {"sha-1 sized digest", testing::ak2t_package({entry_with([](auto& e) { e.digest = Bytes(20, 0x3D); }).build()}),
       "AK2T Korvelin AIK digest mismatch"},
      {"rsa-3072 signature", testing::ak2t_package({entry_with([](auto& e) { e.signature = Bytes(384, 1); }).build()}),
       "AK2T Korvelin AIK signature length"},
      {"attestation with extra data", testing::ak2t_package({entry_with([](auto& e) {
                                        // The entry itself is well formed here, so the failure
                                        // must come from the attestation parser and keep that
                                        // parser's text.
                                        e.attestation = attest_with([](auto& p) { p.extra = {1}; }).build();
                                      }).build()}),
       "TPMS_ATTEST unexpected extra data"},
  };
  // Every row is parsed against the same expected digest, so the mismatch rows differ through the
  // entry and not through the argument.
  expect_cases(cases, [](const Bytes& in) { return parse_key_attestation_package(in, kAikDigest); });

  // The name comes back as a narrow string without its terminator, and the two certified names are
  // those found inside the attestation bytes.
  auto parsed = parse_key_attestation_package(valid, kAikDigest);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->aik_name, "Korvelin.AttestationIdentity.v1");
  EXPECT_EQ(parsed->digest, kAikDigest);
  EXPECT_EQ(parsed->attestation, attestation);
  EXPECT_EQ(parsed->signature, Bytes(256, 0x5E));
  EXPECT_EQ(parsed->certified_name, certified_name());
  EXPECT_EQ(parsed->qualified_name, qualified_name());
}

// Binary mode keeps Windows from translating line endings or stopping at a control byte. A file
// that cannot be opened yields empty Bytes and no error, so callers have to check for emptiness.
Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(KORVELIN_TPM_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Evidence a software TPM produced (tools/tpm_fixture_gen.cpp writes it).
TEST(TpmEvidenceFixture, RealEvidenceParsesAndNamesMatch) {
  const Bytes opaque = fixture("device-key.opaque");
  const Bytes ecc_public = fixture("device-key.eccpublic");
  const Bytes package = fixture("device-key.ak2t");
  const Bytes rsa_public = fixture("aik.rsapublic");
  // Stops before any parsing if one of these files is missing. The ECC blob must be 72 bytes, an
  // 8-byte header and two 32-byte coordinates, because the comparison below skips exactly 8.
  ASSERT_FALSE(opaque.empty() || ecc_public.size() != 72 || package.empty() || rsa_public.empty());

  auto blob = parse_pcp_key_blob_bytes(opaque);
  ASSERT_TRUE(blob) << blob.error().text();
  EXPECT_EQ(blob->point, concat({{0x04}, Bytes(ecc_public.begin() + 8, ecc_public.end())}));
  auto digest = aik_digest_from_rsa_public_blob(rsa_public);
  ASSERT_TRUE(digest) << digest.error().text();
  // The digest computed from the RSA blob selects the package entry, and the certified name in
  // that entry must equal the Name computed from the key blob. Together these tie the attestation
  // to this device key.
  auto attestation = parse_key_attestation_package(package, *digest);
  ASSERT_TRUE(attestation) << attestation.error().text();
  EXPECT_EQ(attestation->aik_name, "Korvelin.AttestationIdentity.v1");
  EXPECT_EQ(attestation->certified_name, blob->name);
  // An empty string is the success result here; any other text is shown by the failed comparison.
  EXPECT_EQ(testing::check_tpm_evidence(fixture("ca.cer"), fixture("aik.cer"), package, blob->tpmt_public,
                                        blob->point),
            "");
}

TEST(VerifyTpmKey, KeyStorageRulesInOrder) {
  using testing::FakeKeyStorage;
  using Script = FakeKeyStorage::Script;
  namespace ks = platform::key_status;
  const std::string v2(kDeviceRootV2);
  auto ca = testing::TpmTestCa::create();
  // Hides the outer row type inside this test. Rows here change a key store instead of supplying
  // bytes, and they need a full CngError because one expected status comes from the store and is
  // not -1.
  struct Case {
    std::string label;
    std::function<void(FakeKeyStorage&)> change;
    CngError error;
  };
  const Case cases[] = {
      {"certified key", [](FakeKeyStorage&) {}, {"", 0}},
      {"exportable, before the blob is read", [&](FakeKeyStorage& s) { s.find_key(v2)->exportable = true; },
       {"TPM v2 private key is exportable", -1}},
      {"opaque blob of another key",
       [&](FakeKeyStorage& s) {
         // The substituted blob is valid in itself, so parsing succeeds and only the comparison
         // with the public key that CNG reports can refuse it.
         std::vector<uint8_t> other;
         s.add_key("Other").export_blob(platform::kBlobOpaqueKey, other);
         s.find_key(v2)->blobs[std::string(platform::kBlobOpaqueKey)] = other;
       },
       {"TPMT_PUBLIC does not match CNG P-256 public key", -1}},
      {"certification of another key",
       [&](FakeKeyStorage& s) {
         // The other key gets a proper certification first, so its package passes the parser. Only
         // the certified name, which belongs to the other key, reveals the exchange.
         s.add_key("Other");
         testing::certify_fake_key(s, "Other");
         s.find_key(v2)->properties = s.find_key("Other")->properties;
       },
       {"TPMS_CERTIFY_INFO name does not match DeviceRoot.v2 TPMT_PUBLIC", -1}},
      {"no attestation identity key, before the package is read",
       [&](FakeKeyStorage& s) {
         // The three-byte package would fail on its length if it were parsed first. Seeing the
         // NCryptOpenKey error instead proves that the identity key is opened earlier.
         s.remove_key(std::string(kAttestationIdentityKey), true);
         s.find_key(v2)->properties[std::string(platform::kPropertyKeyAttestation)] = {1, 2, 3};
       },
       {"NCryptOpenKey", ks::bad_keyset}},
      {"oversized property",
       [](FakeKeyStorage& s) { s.script("NCryptGetProperty(size)", Script::sized(65537)); },
       {"NCryptGetProperty oversized value", -1}},
      {"property of 65536 bytes is read",
       [&](FakeKeyStorage& s) {
         // 65536 bytes is the largest size let through, one below the refused row above. The zeros
         // then fail on the tag, which shows that the value was read and handed to the package
         // parser.
         s.find_key(v2)->properties[std::string(platform::kPropertyKeyAttestation)] = Bytes(65536, 0);
       },
       {"AK2T tag", -1}},
      {"nothing written", [](FakeKeyStorage& s) { s.script("NCryptGetProperty", Script::writing(0)); },
       {"NCryptGetProperty length", -1}},
  };
  for (const auto& c : cases) {
    // Each row gets its own store, because the changes remove keys, replace blobs and queue
    // scripted replies that would otherwise leak into the next row.
    FakeKeyStorage storage;
    testing::install_fake_attestation_identity(storage, *ca);
    auto key = open_or_create_p256_key(storage, kDeviceRootV2);
    ASSERT_TRUE(key) << c.label;
    // The change has to come after the key is created. Applied earlier, it could disturb creation,
    // and the row would no longer test verification.
    c.change(storage);
    auto verdict = verify_tpm_key(storage, *key->key);
    if (c.error.operation.empty()) {
      EXPECT_TRUE(verdict) << c.label << ": " << verdict.error().text();
    } else {
      ASSERT_FALSE(verdict) << c.label;
      EXPECT_EQ(verdict.error(), c.error) << c.label;
    }
    // The label selects this extra check, so renaming that row would silently drop it. A count of
    // zero proves that the exportable rule stops verification before the opaque blob is requested.
    if (c.label.starts_with("exportable")) {
      EXPECT_EQ(storage.count("NCryptExportKey(size):OpaqueKeyBlob"), 0);
    }
  }

  FakeKeyStorage storage;
  testing::install_fake_attestation_identity(storage, *ca);
  storage.find_key(std::string(kAttestationIdentityKey), true)->properties[std::string(platform::kPropertyCertificate)] =
      Bytes(255, 0x30);
  EXPECT_EQ(read_aik_certificate(storage).error(), (CngError{"AIK certificate length", -1}));
  // The read failed on the certificate length, and still no handle may remain open, so the error
  // path must release what it opened.
  EXPECT_EQ(storage.open_handles(), 0);
}

TEST(CngErrorText, StatusAsEightHexDigits) {
  // The cast is required because 0x80090016 does not fit a signed 32-bit integer and braces reject
  // narrowing. The text prints the status as unsigned with eight digits, so -1 becomes 0xffffffff
  // and 0 is padded with zeros.
  EXPECT_EQ((CngError{"NCryptOpenKey", static_cast<int32_t>(0x80090016)}).text(),
            "NCryptOpenKey failed with CNG status 0x80090016");
  EXPECT_EQ((CngError{"unexpected TPM signature length", -1}).text(),
            "unexpected TPM signature length failed with CNG status 0xffffffff");
  EXPECT_EQ((CngError{"NCryptSignHash(size)", 0}).text(), "NCryptSignHash(size) failed with CNG status 0x00000000");
}

}  // namespace
}  // namespace korvelin
