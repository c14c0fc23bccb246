// The readers of TPM key evidence. Raw bytes: every reader answers without
// touching memory outside its input, and what it accepts is consistent (the
// point of a public area, its Name, certified names of the SHA-256 form) and
// reads the same once written again. Built structures: the test writers turn
// fuzzed fields into well-formed evidence that the readers must take back
// field for field.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/identity/platform_key.h"
#include "api/identity/tpm_structures.h"
#include "core/sha256.h"
#include "sim/tpm_test_blobs.h"

namespace {

namespace t = korvelin::testing;
using korvelin::Bytes;

void check(bool holds) {
  if (!holds) std::abort();
}

// A Name is the two-byte SHA-256 algorithm id, then the digest of the whole public area: 2 + 32 =
// 34 bytes. Computed here apart from the reader, so the two can be compared.
Bytes name_of(const Bytes& area) {
  const auto digest = korvelin::sha256(area);
  Bytes name{0x00, 0x0B};
  name.insert(name.end(), digest.begin(), digest.end());
  return name;
}

// ConsumeBytes gives fewer bytes once the input runs out; padding with zeros keeps fixed-size
// fields at their full length, so a short input still builds well-formed evidence.
Bytes take(FuzzedDataProvider& in, size_t count) {
  Bytes out = in.ConsumeBytes<uint8_t>(count);
  out.resize(count, 0);
  return out;
}

// Right in form only: the digest is fuzzed and belongs to no public area.
Bytes sha256_name(FuzzedDataProvider& in) {
  Bytes name{0x00, 0x0B};
  const Bytes digest = take(in, 32);
  name.insert(name.end(), digest.begin(), digest.end());
  return name;
}

void read_raw(std::span<const uint8_t> bytes) {
  if (auto blob = korvelin::parse_pcp_key_blob_bytes(bytes)) {
    check(blob->point.size() == 65 && blob->point[0] == 0x04);
    check(blob->name == name_of(blob->tpmt_public));
    check(korvelin::parse_tpmt_public(blob->tpmt_public) == blob->point);
    // The blob is rebuilt from its public area alone, so only what derives from that area is
    // compared.
    auto again = korvelin::parse_pcp_key_blob_bytes(t::pcp_key_blob(blob->tpmt_public));
    check(again && again->tpmt_public == blob->tpmt_public && again->point == blob->point);
  }
  if (auto point = korvelin::parse_tpmt_public(bytes)) {
    check(point->size() == 65 && (*point)[0] == 0x04);
    check(std::ranges::equal(*korvelin::tpm_object_name(bytes), name_of(Bytes(bytes.begin(), bytes.end()))));
  }
  if (auto names = korvelin::parse_tpms_attest(bytes)) {
    check(names->name.size() == 34 && names->name[0] == 0x00 && names->name[1] == 0x0B);
    check(names->qualified_name.size() == 34 && names->qualified_name[1] == 0x0B);
    // Only the two names are carried over; the other fields take the builder's defaults, and the
    // names must not depend on them.
    auto again = korvelin::parse_tpms_attest(
        t::TpmsAttestParts{.certified_name = names->name, .qualified_name = names->qualified_name}.build());
    check(again && again->name == names->name && again->qualified_name == names->qualified_name);
  }
  if (auto digest = korvelin::aik_digest_from_rsa_public_blob(bytes)) check(digest->size() == 32);
  const std::array<uint8_t, 32> digest{};
  if (auto aik = korvelin::parse_key_attestation_package(bytes, digest)) {
    check(aik->aik_name == korvelin::kAttestationIdentityKey);
    check(std::ranges::equal(aik->digest, digest) && aik->signature.size() == 256);
    // The attestation kept in the result must parse on its own and give the same names that the
    // package reader reported.
    auto names = korvelin::parse_tpms_attest(aik->attestation);
    check(names && names->name == aik->certified_name && names->qualified_name == aik->qualified_name);
  }
}

// Fields are drawn from the input in statement order, so adding or moving a draw changes what
// every saved input builds.
void write_then_read(FuzzedDataProvider& in) {
  // An ECC public area with every optional form the reader knows.
  t::TpmtPublicParts parts;
  parts.attributes = in.ConsumeIntegral<uint32_t>();
  parts.auth_policy = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
  parts.symmetric = in.ConsumeBool() ? Bytes{0x00, 0x10} : t::concat({t::be16_bytes(0x0006), take(in, 4)});
  static const std::array<uint16_t, 6> kSchemes = {0x0010, 0x0018, 0x0019, 0x001B, 0x001C, 0x001A};
  const uint16_t scheme = in.PickValueInArray(kSchemes);
  // The scheme id decides how many bytes follow: none for 0x0010, four for 0x001A, two for the
  // rest. A wrong length would shift the fields after it, and the reader would no longer find x
  // and y.
  parts.scheme = t::concat({t::be16_bytes(scheme), scheme == 0x0010 ? Bytes{} : take(in, scheme == 0x001A ? 4 : 2)});
  static const std::array<uint16_t, 5> kKdfs = {0x0010, 0x0007, 0x0020, 0x0021, 0x0022};
  const uint16_t kdf = in.PickValueInArray(kKdfs);
  parts.kdf = t::concat({t::be16_bytes(kdf), kdf == 0x0010 ? Bytes{} : take(in, 2)});
  // The coordinates are arbitrary bytes, so the checks below hold only while the reader does not
  // demand a point on the curve.
  parts.x = take(in, 32);
  parts.y = take(in, 32);
  const Bytes area = parts.build();
  const Bytes point = t::concat({{0x04}, parts.x, parts.y});
  check(korvelin::parse_tpmt_public(area) == point);
  // Anything from 0 to 64 bytes; the private part must not change what is read from the public
  // area.
  const Bytes private_part = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
  auto blob = korvelin::parse_pcp_key_blob_bytes(t::pcp_key_blob(area, private_part));
  check(blob && blob->tpmt_public == area && blob->point == point && blob->name == name_of(area));

  // The AIK's public blob and a package with the AIK's entry among others.
  const Bytes exponent = take(in, in.ConsumeIntegralInRange<size_t>(1, 8));
  const Bytes modulus = take(in, in.ConsumeIntegralInRange<size_t>(256, 512));
  auto digest = korvelin::aik_digest_from_rsa_public_blob(t::rsa_public_blob(exponent, modulus));
  // The digest covers the modulus alone; the exponent, whatever its length, must not enter it.
  const auto expected_digest = korvelin::sha256(modulus);
  check(digest && std::ranges::equal(*digest, expected_digest));

  const t::TpmsAttestParts attest{.signer = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64)),
                                  .certified_name = sha256_name(in),
                                  .qualified_name = sha256_name(in)};
  const Bytes signature = take(in, 256);
  std::vector<Bytes> entries;
  const size_t others = in.ConsumeIntegralInRange<size_t>(0, 3);
  // The AIK's entry can stand first, last or between. With others = 2 and aik_at = 1 the loop
  // writes Other.Key.0, the AIK, Other.Key.2.
  const size_t aik_at = in.ConsumeIntegralInRange<size_t>(0, others);
  for (size_t i = 0; i <= others; ++i) {
    if (i == aik_at) {
      entries.push_back(t::Ak2tEntry{t::utf16z(korvelin::kAttestationIdentityKey), *digest, attest.build(), signature}
                            .build());
    } else {
      // These entries hold a 20-byte digest, 6 bytes of attestation and 1 to 41 of signature, so
      // the reader has to pass over them without requiring the AIK's sizes.
      entries.push_back(t::Ak2tEntry{t::utf16z("Other.Key." + std::to_string(i)), take(in, 20), take(in, 6),
                                     take(in, 1 + in.ConsumeIntegralInRange<size_t>(0, 40))}
                            .build());
    }
  }
  auto aik = korvelin::parse_key_attestation_package(t::ak2t_package(entries), *digest);
  check(aik && aik->aik_name == korvelin::kAttestationIdentityKey && aik->digest == *digest);
  check(aik->attestation == attest.build() && aik->signature == signature);
  check(aik->certified_name == attest.certified_name && aik->qualified_name == attest.qualified_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Must come first: with no bytes, data[0] would read outside the input and size - 1 would wrap
  // round.
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  // The lowest bit of the first byte picks the mode, 0x03 building structures and 0x02 reading
  // raw; that byte is not part of what either mode receives.
  if (data[0] & 1) {
    FuzzedDataProvider in(rest.data(), rest.size());
    write_then_read(in);
  } else {
    read_raw(rest);
  }
  return 0;
}
