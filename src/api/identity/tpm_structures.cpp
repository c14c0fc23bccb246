#include "api/identity/tpm_structures.h"

#include <algorithm>
#include <optional>

#include "core/sha256.h"
#include "core/utf8.h"

namespace korvelin {

namespace {

namespace ks = platform::key_status;

constexpr uint16_t kAlgEcc = 0x0023;
constexpr uint16_t kAlgSha256 = 0x000B;
constexpr uint16_t kAlgNull = 0x0010;
constexpr uint16_t kEccNistP256 = 0x0003;
constexpr uint32_t kTpmGeneratedValue = 0xFF544347;
constexpr uint16_t kStAttestCertify = 0x8017;
constexpr size_t kNameSize = 34;
constexpr size_t kP256Coordinate = 32;
constexpr size_t kAikDigestSize = 32;
constexpr size_t kAikSignatureSize = 256;
constexpr size_t kMinCertificateSize = 256;

uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | static_cast<uint32_t>(b[at + 3]);
}

uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool has(std::span<const uint8_t> b, size_t position, size_t count) {
  return position <= b.size() && count <= b.size() - position;
}

// A big-endian u16 at `position`, advancing it; nullopt when it does not fit.
std::optional<uint16_t> take_be16(std::span<const uint8_t> b, size_t& position) {
  if (!has(b, position, 2)) return std::nullopt;
  uint16_t value = be16(b, position);
  position += 2;
  return value;
}

// A TPM2B (big-endian u16 size, then the bytes), advancing `position`.
std::optional<std::span<const uint8_t>> take_tpm2b(std::span<const uint8_t> b, size_t& position) {
  size_t at = position;
  auto size = take_be16(b, at);
  if (!size || !has(b, at, *size)) return std::nullopt;
  position = at + *size;
  return b.subspan(at, *size);
}

// The same inside an entry of the little-endian package, bounded by `end`.
std::optional<std::span<const uint8_t>> take_le_sized(std::span<const uint8_t> b, size_t& position, size_t end,
                                                      std::string_view size_error, std::string_view data_error,
                                                      size_t minimum, std::string_view minimum_error,
                                                      CngError& error) {
  if (position > end || end - position < 2) {
    error = {std::string(size_error), -1};
    return std::nullopt;
  }
  size_t size = le16(b, position);
  position += 2;
  if (size < minimum) {
    error = {std::string(minimum_error), -1};
    return std::nullopt;
  }
  if (end - position < size) {
    error = {std::string(data_error), -1};
    return std::nullopt;
  }
  auto data = b.subspan(position, size);
  position += size;
  return data;
}

bool is_sha256_name(std::span<const uint8_t> name) {
  return name.size() == kNameSize && name[0] == 0x00 && name[1] == 0x0B;
}

// Decodes UTF-16LE code units (no terminator) into UTF-8; nullopt when the
// units are not valid UTF-16.
std::optional<std::string> utf16le_to_utf8(std::span<const uint8_t> units) {
  std::string out;
  for (size_t i = 0; i < units.size(); i += 2) {
    uint32_t cp = le16(units, i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= units.size()) return std::nullopt;
      uint32_t low = le16(units, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

CngResult<Bytes> aik_digest(platform::KeyStorage& storage) {
  const OpenedKey aik = KORVELIN_TRY(open_existing_key(storage, kAttestationIdentityKey, platform::kMachineKeyFlag));
  const Bytes blob = KORVELIN_TRY(export_key_blob(*aik.key, platform::kBlobRsaPublic));
  return aik_digest_from_rsa_public_blob(blob);
}

}  // namespace

CngResult<Bytes> read_ncrypt_property(platform::KeyHandle& handle, std::string_view property) {
  TwoStepRead read = KORVELIN_TRY(read_two_step(
      [&](std::span<uint8_t> out, uint32_t& result) { return handle.get_property(property, out, result); },
      "NCryptGetProperty(size)", "NCryptGetProperty", kMaxKeyPropertySize, "NCryptGetProperty oversized value"));
  if (read.written == 0 || read.written > read.buffer.size()) return cng_fail("NCryptGetProperty length");
  read.buffer.resize(read.written);
  return std::move(read.buffer);
}

CngResult<PcpKeyBlob> parse_pcp_key_blob(platform::KeyHandle& key) {
  const Bytes blob = KORVELIN_TRY(export_key_blob(key, platform::kBlobOpaqueKey));
  return parse_pcp_key_blob_bytes(blob);
}

CngResult<PcpKeyBlob> parse_pcp_key_blob_bytes(std::span<const uint8_t> blob) {
  if (blob.size() < platform::kPcpKeyBlobHeaderSize) return cng_fail("PCP opaque blob shorter than PCP_KEY_BLOB_WIN8");
  if (le32(blob, 0) != platform::kPcpKeyBlobMagic) return cng_fail("PCP key blob magic");
  if (le32(blob, 8) != platform::kPcpKeyBlobTpm20) return cng_fail("PCP key blob is not TPM 2.0");
  const uint64_t header_size = le32(blob, 4);
  if (header_size < platform::kPcpKeyBlobHeaderSize || header_size > blob.size()) {
    return cng_fail("PCP key blob header boundary");
  }
  const uint64_t public_size = le32(blob, 16);
  if (public_size < 2) return cng_fail("PCP TPM2B_PUBLIC size");
  uint64_t total = header_size + public_size;
  for (size_t at = 20; at < platform::kPcpKeyBlobHeaderSize; at += 4) total += le32(blob, at);
  if (total > blob.size()) return cng_fail("PCP key blob component boundary");
  const size_t start = static_cast<size_t>(header_size);
  const uint16_t inner = be16(blob, start);
  if (inner != public_size - 2) return cng_fail("TPM2B_PUBLIC length mismatch");

  PcpKeyBlob result;
  auto area = blob.subspan(start + 2, inner);
  result.tpmt_public.assign(area.begin(), area.end());
  result.point = KORVELIN_TRY(parse_tpmt_public(result.tpmt_public));
  result.name = KORVELIN_TRY(tpm_object_name(result.tpmt_public));
  return result;
}

CngResult<void> parse_tpmt_sym_def_object(std::span<const uint8_t> area, size_t& position) {
  size_t at = position;
  auto algorithm = take_be16(area, at);
  if (!algorithm) return cng_fail("TPMT_SYM_DEF_OBJECT algorithm");
  if (*algorithm != kAlgNull) {
    if (!take_be16(area, at)) return cng_fail("TPMT_SYM_DEF_OBJECT key bits");
    if (!take_be16(area, at)) return cng_fail("TPMT_SYM_DEF_OBJECT mode");
  }
  position = at;
  return {};
}

CngResult<void> parse_tpmt_ecc_scheme(std::span<const uint8_t> area, size_t& position) {
  size_t at = position;
  auto scheme = take_be16(area, at);
  if (!scheme) return cng_fail("TPMT_ECC_SCHEME algorithm");
  switch (*scheme) {
    case 0x0010:
      break;
    case 0x0018:  // ECDSA
    case 0x0019:  // ECDH
    case 0x001B:  // SM2
    case 0x001C:  // ECSCHNORR
      if (!take_be16(area, at)) return cng_fail("TPMT_ECC_SCHEME hash");
      break;
    case 0x001A:  // ECDAA
      if (!take_be16(area, at)) return cng_fail("TPMT_ECC_SCHEME ECDAA hash");
      if (!take_be16(area, at)) return cng_fail("TPMT_ECC_SCHEME ECDAA count");
      break;
    default:
      return cng_fail("unsupported TPMT_ECC_SCHEME algorithm");
  }
  position = at;
  return {};
}

CngResult<Bytes> parse_tpmt_public(std::span<const uint8_t> area) {
  if (area.size() < 2) return cng_fail("TPMT_PUBLIC type");
  if (be16(area, 0) != kAlgEcc) return cng_fail("TPMT_PUBLIC is not ECC");
  if (area.size() < 4) return cng_fail("TPMT_PUBLIC nameAlg");
  if (be16(area, 2) != kAlgSha256) return cng_fail("TPMT_PUBLIC nameAlg is not SHA-256");
  if (area.size() < 8) return cng_fail("TPMT_PUBLIC objectAttributes");
  if (area.size() < 10 || 10 + static_cast<size_t>(be16(area, 8)) > area.size()) {
    return cng_fail("TPMT_PUBLIC authPolicy");
  }
  size_t position = 10 + static_cast<size_t>(be16(area, 8));
  KORVELIN_TRY(parse_tpmt_sym_def_object(area, position));
  KORVELIN_TRY(parse_tpmt_ecc_scheme(area, position));
  auto curve = take_be16(area, position);
  if (!curve) return cng_fail("TPMT_PUBLIC curveID");
  if (*curve != kEccNistP256) return cng_fail("TPMT_PUBLIC curve is not NIST P-256");
  auto kdf = take_be16(area, position);
  if (!kdf) return cng_fail("TPMT_KDF_SCHEME algorithm");
  switch (*kdf) {
    case 0x0010:
      break;
    case 0x0007:  // MGF1
    case 0x0020:  // KDF1_SP800_56A
    case 0x0021:  // KDF2
    case 0x0022:  // KDF1_SP800_108
      if (!take_be16(area, position)) return cng_fail("TPMT_KDF_SCHEME hash");
      break;
    default:
      return cng_fail("unsupported TPMT_KDF_SCHEME algorithm");
  }
  auto x = take_tpm2b(area, position);
  if (!x) return cng_fail("TPMT_PUBLIC unique.x");
  auto y = take_tpm2b(area, position);
  if (!y) return cng_fail("TPMT_PUBLIC unique.y");
  if (position != area.size()) return cng_fail("TPMT_PUBLIC trailing bytes");
  if (x->size() != kP256Coordinate || y->size() != kP256Coordinate) {
    return cng_fail("TPMT_PUBLIC P-256 coordinate length");
  }
  Bytes point;
  point.reserve(1 + 2 * kP256Coordinate);
  point.push_back(0x04);
  point.insert(point.end(), x->begin(), x->end());
  point.insert(point.end(), y->begin(), y->end());
  return point;
}

CngResult<Bytes> tpm_object_name(std::span<const uint8_t> area) {
  if (area.size() < 4) return cng_fail("TPMT_PUBLIC too short for Name");
  if (be16(area, 2) != kAlgSha256) return cng_fail("TPMT_PUBLIC Name algorithm is not SHA-256");
  Bytes name{0x00, 0x0B};
  const Sha256Digest digest = sha256(area);
  name.insert(name.end(), digest.begin(), digest.end());
  return name;
}

CngResult<Bytes> aik_digest_from_rsa_public_blob(std::span<const uint8_t> blob) {
  if (blob.size() < 24) return cng_fail("AIK RSA public blob too short");
  if (le32(blob, 0) != platform::kRsaPublicMagic) return cng_fail("AIK RSA public magic");
  const uint64_t bit_length = le32(blob, 4);
  const uint64_t exponent_size = le32(blob, 8);
  const uint64_t modulus_size = le32(blob, 12);
  bool dimensions = bit_length == modulus_size * 8 && exponent_size >= 1 && exponent_size <= 8 &&
                    modulus_size >= 256 && modulus_size <= 512 && le32(blob, 16) == 0 && le32(blob, 20) == 0;
  if (!dimensions) return cng_fail("AIK RSA public dimensions");
  if (blob.size() != 24 + exponent_size + modulus_size) return cng_fail("AIK RSA public blob boundary");
  const Sha256Digest digest = sha256(blob.subspan(24 + static_cast<size_t>(exponent_size)));
  return Bytes(digest.begin(), digest.end());
}

CngResult<AikAttestation> parse_key_attestation(platform::KeyStorage& storage, std::span<const uint8_t> package) {
  // The AIK comes first, so a missing or broken AIK is what gets reported.
  const Bytes digest = KORVELIN_TRY(aik_digest(storage));
  return parse_key_attestation_package(package, digest);
}

CngResult<AikAttestation> parse_key_attestation_package(std::span<const uint8_t> package,
                                                        std::span<const uint8_t> aik_digest) {
  if (package.size() < 8 || package.size() > kMaxKeyPropertySize) return cng_fail("AK2T total length");
  if (le32(package, 0) != platform::kKeyAttestationTag) return cng_fail("AK2T tag");

  std::optional<AikAttestation> kept;
  size_t p = 4;
  while (p < package.size()) {
    if (package.size() - p < 4) return cng_fail("AK2T package size");
    const uint64_t size = le32(package, p);
    if (size == 0) return cng_fail("AK2T zero package size");
    uint64_t end64 = 0;
    if (__builtin_add_overflow(static_cast<uint64_t>(p) + 4, size, &end64)) return cng_fail("AK2T package overflow");
    if (end64 > package.size()) return cng_fail("AK2T package boundary");
    if (size == 1) return cng_fail("AK2T AIK name length");
    const size_t end = static_cast<size_t>(end64);

    size_t at = p + 4;
    const size_t name_size = le16(package, at);
    at += 2;
    if (end - at < name_size) return cng_fail("AK2T AIK name");
    if (name_size < 2 || name_size % 2 != 0) return cng_fail("AK2T AIK name length");
    auto name_units = package.subspan(at, name_size);
    at += name_size;
    if (le16(name_units, name_size - 2) != 0) return cng_fail("AK2T AIK name terminator");
    for (size_t i = 0; i + 2 < name_size; i += 2) {
      if (le16(name_units, i) == 0) return cng_fail("AK2T AIK name embedded terminator");
    }
    auto name = utf16le_to_utf8(name_units.first(name_size - 2));
    if (!name) return cng_fail("AK2T AIK name UTF-16");

    CngError error;
    auto digest = take_le_sized(package, at, end, "AK2T AIK digest length", "AK2T AIK digest", 1,
                                "AK2T zero AIK digest", error);
    if (!digest) return std::unexpected(error);
    auto attestation = take_le_sized(package, at, end, "AK2T attestation length", "AK2T attestation data", 6,
                                     "AK2T short attestation", error);
    if (!attestation) return std::unexpected(error);
    auto signature =
        take_le_sized(package, at, end, "AK2T signature length", "AK2T signature", 1, "AK2T zero signature", error);
    if (!signature) return std::unexpected(error);
    if (at != end) return cng_fail("AK2T package size mismatch");

    if (*name == kAttestationIdentityKey) {
      if (kept) return cng_fail("AK2T duplicate Korvelin AIK");
      kept = AikAttestation{std::move(*name),
                            Bytes(digest->begin(), digest->end()),
                            Bytes(attestation->begin(), attestation->end()),
                            Bytes(signature->begin(), signature->end()),
                            {},
                            {}};
    }
    p = end;
  }

  if (!kept) return cng_fail("AK2T Korvelin AIK missing");
  if (kept->digest.size() != kAikDigestSize || !std::ranges::equal(kept->digest, aik_digest)) {
    return cng_fail("AK2T Korvelin AIK digest mismatch");
  }
  if (kept->signature.size() != kAikSignatureSize) return cng_fail("AK2T Korvelin AIK signature length");
  CertifiedNames names = KORVELIN_TRY(parse_tpms_attest(kept->attestation));
  kept->certified_name = std::move(names.name);
  kept->qualified_name = std::move(names.qualified_name);
  return std::move(*kept);
}

CngResult<CertifiedNames> parse_tpms_attest(std::span<const uint8_t> attest) {
  if (attest.size() < 4 || be32(attest, 0) != kTpmGeneratedValue) return cng_fail("TPMS_ATTEST magic");
  if (attest.size() < 6 || be16(attest, 4) != kStAttestCertify) return cng_fail("TPMS_ATTEST certify type");
  size_t position = 6;
  if (attest.size() < 8 || !take_tpm2b(attest, position)) return cng_fail("TPMS_ATTEST qualified signer");
  auto extra = take_tpm2b(attest, position);
  if (!extra) return cng_fail("TPMS_ATTEST extra data");
  if (!extra->empty()) return cng_fail("TPMS_ATTEST unexpected extra data");
  constexpr size_t kClockAndFirmware = 17 + 8;
  if (!has(attest, position, kClockAndFirmware)) return cng_fail("TPMS_ATTEST clock info");
  position += kClockAndFirmware;
  auto name = take_tpm2b(attest, position);
  if (!name) return cng_fail("TPMS_CERTIFY_INFO name");
  auto qualified = take_tpm2b(attest, position);
  if (!qualified) return cng_fail("TPMS_CERTIFY_INFO qualified name");
  if (position != attest.size()) return cng_fail("TPMS_ATTEST trailing data");
  if (!is_sha256_name(*name)) return cng_fail("TPMS_CERTIFY_INFO certified name");
  if (!is_sha256_name(*qualified)) return cng_fail("TPMS_CERTIFY_INFO qualified name");
  return CertifiedNames{Bytes(name->begin(), name->end()), Bytes(qualified->begin(), qualified->end())};
}

CngResult<Bytes> read_aik_certificate(platform::KeyStorage& storage) {
  const OpenedKey aik = KORVELIN_TRY(open_existing_key(storage, kAttestationIdentityKey, platform::kMachineKeyFlag));
  Bytes certificate = KORVELIN_TRY(read_ncrypt_property(*aik.key, platform::kPropertyCertificate));
  if (certificate.size() < kMinCertificateSize || certificate.size() > kMaxKeyPropertySize) {
    return cng_fail("AIK certificate length");
  }
  return certificate;
}

CngResult<void> verify_tpm_key(platform::KeyStorage& storage, platform::KeyHandle& key) {
  const Bytes point = KORVELIN_TRY(export_p256_public_blob(key));
  KORVELIN_TRY(require_not_exportable(key, "TPM v2 private key is exportable"));
  const PcpKeyBlob blob = KORVELIN_TRY(parse_pcp_key_blob(key));
  if (blob.point != point) return cng_fail("TPMT_PUBLIC does not match CNG P-256 public key");
  const Bytes package = KORVELIN_TRY(read_ncrypt_property(key, platform::kPropertyKeyAttestation));
  const AikAttestation attestation = KORVELIN_TRY(parse_key_attestation(storage, package));
  if (attestation.certified_name != blob.name) {
    return cng_fail("TPMS_CERTIFY_INFO name does not match DeviceRoot.v2 TPMT_PUBLIC");
  }
  return {};
}

}  // namespace korvelin
