// Costs of the TPM key store on a software TPM (swtpm): one whole attested
// enrolment against the API double with a store opened for it, as a sign-in
// does; the store calls of an attested enrolment that carries the proof of
// the earlier platform key, alone; one signature with the device key through
// a store that is already in use; and a store's first use, which connects
// and derives the storage key. Run by hand:
// build/korvelin_tpm_key_store_bench.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "api/identity/platform_key.h"
#include "api/identity/platform_key_enrollment.h"
#include "api/identity/tpm_attestation.h"
#include "api/identity/tpm_structures.h"
#include "platform/tpm_key_store.h"
#include "support/platform_key_bench.h"
#include "support/software_tpm.h"
#include "support/temp_dir.h"
#include "sim/tpm_test_ca.h"

namespace korvelin {
namespace {

namespace ks = platform::key_status;

// Counts the providers opened through a store: each is one round of TPM
// work (a provider and its keys are opened and freed by every operation).
class CountingStorage final : public platform::KeyStorage {
 public:
  explicit CountingStorage(platform::KeyStorage& inner) : inner_(inner) {}
  platform::KeyStatus open_storage_provider(std::string_view name,
                                            std::unique_ptr<platform::KeyStorageProvider>& provider) override {
    ++opens;
    return inner_.open_storage_provider(name, provider);
  }
  int64_t opens = 0;

 private:
  platform::KeyStorage& inner_;
};

// A software TPM whose machine folder holds a provisioned attestation identity key.
struct ProvisionedTpm {
  testing::SoftwareTpm tpm;
  testing::TempDir folders;
  std::unique_ptr<testing::TpmTestCa> ca = testing::TpmTestCa::create();
  std::string failure;

  ProvisionedTpm() {
    if (!tpm.failure().empty()) {
      failure = tpm.failure();
      return;
    }
    platform::TpmKeyStore store(config("provisioning"));
    if (store.provision_attestation_identity([&](auto blob) { return ca->issue_aik_certificate(blob); }) != ks::ok) {
      failure = "the attestation identity key could not be provisioned";
    }
  }

  platform::TpmKeyStoreConfig config(std::string_view user) const {
    return {tpm.tcti(), folders.join(user), folders.join("machine"), std::string(kAttestationIdentityKey)};
  }
};

// Rounds of an enrolment, each on a store opened for it and on a user folder
// of its own, as sign-ins do. Outside the timing, `prepare` readies a round
// (given the store's configuration); `enrol` then runs it on the store and
// answers why it failed, or nothing. Counts the providers one round opens.
template <typename Prepare, typename Enrol>
void enrolment_rounds(benchmark::State& state, Prepare prepare, Enrol enrol) {
  ProvisionedTpm tpm;
  if (!tpm.failure.empty()) {
    state.SkipWithError(tpm.failure.c_str());
    return;
  }
  int round = 0;
  int64_t opens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const platform::TpmKeyStoreConfig config = tpm.config("user-" + std::to_string(round++));
    auto ready = prepare(tpm, config);
    auto store = std::make_unique<platform::TpmKeyStore>(config);
    state.ResumeTiming();
    CountingStorage counted(*store);
    const std::optional<std::string> failure = enrol(ready, counted);
    store.reset();
    if (failure) {
      state.SkipWithError(failure->c_str());
      return;
    }
    opens = counted.opens;
    state.PauseTiming();
    ready = {};
    state.ResumeTiming();
  }
  state.counters["provider_opens"] = static_cast<double>(opens);
}

void BM_AttestedEnrolment(benchmark::State& state) {
  enrolment_rounds(
      state,
      // A device the server has not seen and a user without keys: every round enrols anew.
      [](const ProvisionedTpm& tpm, const platform::TpmKeyStoreConfig&) {
        return std::make_unique<testing::PlatformKeyBench>(tpm.ca->certificate_der());
      },
      [](std::unique_ptr<testing::PlatformKeyBench>& bench,
         platform::KeyStorage& keys) -> std::optional<std::string> {
        auto outcome = ensure_platform_key(bench->api(), bench->device_id(), bench->context(keys));
        if (!outcome) return "the enrolment failed";
        if (*outcome != "tpm-attested") return *outcome;
        return std::nullopt;
      });
}
BENCHMARK(BM_AttestedEnrolment)->Unit(benchmark::kMillisecond)->Iterations(40);

// What an attested enrolment asks of the store, in its order: the device key
// made and checked, its evidence read, the earlier key checked and read, and
// the text signed with both keys.
bool attested_enrolment_store_calls(platform::KeyStorage& keys) {
  auto opened = open_or_create_p256_key(keys, kDeviceRootV2);
  if (!opened || !verify_tpm_key(keys, *opened->key)) return false;
  opened = {};
  if (!collect_tpm_evidence(keys)) return false;
  auto previous = check_device_root_v1(keys);
  if (!previous || !device_root_public_key_text(keys, *previous)) return false;
  return sign_with_device_root_v2(keys, kDeviceRootV2, "attested text") &&
         sign_with_device_root_v1(keys, *previous, "attested text");
}

void BM_AttestedEnrolmentStoreCalls(benchmark::State& state) {
  enrolment_rounds(
      state,
      // A user with only the earlier platform key, made through a store of its own.
      [](const ProvisionedTpm&, const platform::TpmKeyStoreConfig& config) {
        platform::TpmKeyStore earlier(config);
        return open_or_create_p256_key(earlier, kDeviceRootV1).has_value();
      },
      [](bool made, platform::KeyStorage& keys) -> std::optional<std::string> {
        if (!made) return "the earlier platform key could not be made";
        if (!attested_enrolment_store_calls(keys)) return "a store call failed";
        return std::nullopt;
      });
}
BENCHMARK(BM_AttestedEnrolmentStoreCalls)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SignWithAStoreInUse(benchmark::State& state) {
  ProvisionedTpm tpm;
  if (!tpm.failure.empty()) {
    state.SkipWithError(tpm.failure.c_str());
    return;
  }
  platform::TpmKeyStore store(tpm.config("user"));
  if (!open_or_create_p256_key(store, kDeviceRootV2)) {
    state.SkipWithError("the device key could not be created");
    return;
  }
  for (auto _ : state) {
    auto signature = sign_with_device_root_v1(store, kDeviceRootV2, "a challenge to sign");
    if (!signature) {
      state.SkipWithError("the signature failed");
      return;
    }
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_SignWithAStoreInUse)->Unit(benchmark::kMillisecond);

void BM_FirstUseOfAStore(benchmark::State& state) {
  ProvisionedTpm tpm;
  if (!tpm.failure.empty()) {
    state.SkipWithError(tpm.failure.c_str());
    return;
  }
  for (auto _ : state) {
    platform::TpmKeyStore store(tpm.config("user"));
    if (!store.available()) {
      state.SkipWithError("the TPM did not answer");
      return;
    }
  }
}
BENCHMARK(BM_FirstUseOfAStore)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelin
