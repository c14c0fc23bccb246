/*
 * Imitates the Windows key storage calls in memory, so that key handling can run without a TPM and
 * be made to fail at a chosen step. A provider opens or creates key handles, and these work on two
 * key maps, user and machine, in a state shared by the storage, its providers and its handles.
 * Each provider or handle call is first journaled and matched against the scripts, and a scripted
 * failure is returned before any key changes. A new key must be finalized before it can be opened
 * or used. Nothing here locks, so calls must not overlap between threads.
 */
#include "sim/fake_key_store.h"

#include <algorithm>

#include "platform/key_blobs.h"
#include "sim/tpm_test_blobs.h"

namespace korvelin::testing {

namespace ks = platform::key_status;
using platform::KeyStatus;
using Script = FakeKeyStorage::Script;

// Shared by the storage and its handles, so a handle can still be destroyed after the storage.
// Calls on a handle go through `owner`, a plain pointer, and so need the storage alive.
struct FakeKeyStorage::State {
  std::map<std::string, Script> scripts;
  std::map<std::string, Key> user_keys;
  std::map<std::string, Key> machine_keys;
  std::vector<std::string> journal;
  int open_handles = 0;
  FakeKeyStorage* owner = nullptr;

  std::map<std::string, Key>& keys(bool machine) { return machine ? machine_keys : user_keys; }

  // Journals the call and answers its script, if any.
  const Script* call(const std::string& step, std::string_view qualifier) {
    std::string qualified = step + ":" + std::string(qualifier);
    journal.push_back(qualified);
    // Runs before the lookup, so the hook can still set or clear the script of this very call.
    if (owner->on_call) owner->on_call(qualified);
    auto it = scripts.find(qualified);
    // A script for the exact qualifier wins over one for the bare step.
    if (it == scripts.end()) it = scripts.find(step);
    if (it == scripts.end()) return nullptr;
    // With a skip of 2 the first two matching calls go unscripted; the third and later ones get
    // the script, which stays until it is replaced or cleared. A skipped exact script does not
    // fall back to the bare step.
    if (it->second.skip > 0) {
      --it->second.skip;
      return nullptr;
    }
    return &it->second;
  }
};

namespace {

// Counts itself among the open handles while it lives.
class Counted {
 public:
  // Copying is deleted below so that each count up has one count down.
  explicit Counted(std::shared_ptr<FakeKeyStorage::State> state) : state_(std::move(state)) { ++state_->open_handles; }
  ~Counted() { --state_->open_handles; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  std::shared_ptr<FakeKeyStorage::State> state_;
};

// A two-call answer: size query or fill, with the scripts of both steps.
KeyStatus answer(FakeKeyStorage::State& state, const std::string& step, std::string_view qualifier,
                 KeyStatus value_status, const std::vector<uint8_t>& value, std::span<uint8_t> output,
                 uint32_t& result) {
  // An empty buffer asks for the size and is journaled as its own step, such as
  // "NCryptSignHash(size):name", so either call can be scripted to fail alone.
  const bool query = output.empty();
  const Script* script = state.call(query ? step + "(size)" : step, qualifier);
  // A scripted failure comes before the key's own status and hides it.
  if (script && script->status != 0) return script->status;
  if (value_status != ks::ok) return value_status;
  if (query) {
    // A scripted size lets the query disagree with the real value, as when a value grows between
    // the two calls.
    result = script && script->size ? *script->size : static_cast<uint32_t>(value.size());
    return ks::ok;
  }
  // The value is cut to the buffer: 72 bytes into a buffer of 64 leaves the first 64.
  std::vector<uint8_t> copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(std::min(value.size(), output.size())));
  KeyStatus status = platform::answer_bytes(copy, output, result);
  // Replaces the reported count alone; the bytes are already in the buffer.
  if (script && script->written) result = *script->written;
  return status;
}

// Holds a name, not a key, and looks the key up on each use. `pending_` is true from creation
// until finalize() succeeds, and again after delete_key().
class FakeKey final : public platform::KeyHandle, Counted {
 public:
  FakeKey(std::shared_ptr<FakeKeyStorage::State> state, std::string name, bool machine, bool pending)
      : Counted(std::move(state)), name_(std::move(name)), machine_(machine), pending_(pending) {}

  // The value is not kept: get_property() answers from the stored key's `properties`. Once the key
  // is finalized, setting is refused.
  KeyStatus set_property(std::string_view property, std::span<const uint8_t>) override {
    const Script* script = state_->call("NCryptSetProperty", property);
    if (script && script->status != 0) return script->status;
    return pending_ ? ks::ok : ks::not_permitted;
  }

  KeyStatus finalize() override {
    const Script* script = state_->call("NCryptFinalizeKey", name_);
    if (script && script->status != 0) return script->status;
    FakeKeyStorage& owner = *state_->owner;
    // Runs before the name is checked, so the hook can add a key of the same name and play out a
    // lost creation race.
    if (owner.before_finalize) owner.before_finalize(name_);
    auto& keys = state_->keys(machine_);
    // Must come before add_key(), which would replace the existing key. The handle stays pending.
    if (keys.contains(name_)) return ks::exists;
    FakeKeyStorage::Key& key = owner.add_key(name_, machine_);
    key.exportable = owner.new_keys_exportable;
    pending_ = false;
    // Comes last, with the stored key, so the hook can alter what later calls see.
    if (owner.after_create) owner.after_create(name_, key);
    return ks::ok;
  }

  KeyStatus sign_hash(std::span<const uint8_t> digest, std::span<uint8_t> output, uint32_t& result) override {
    FakeKeyStorage::Key* key = live();
    std::vector<uint8_t> signature;
    KeyStatus status = key ? ks::ok : ks::invalid_handle;
    // A preset signature wins over the real key. With neither, the status stays ok and the value
    // is empty.
    if (key && key->signature) {
      signature = *key->signature;
    } else if (key && key->p256) {
      auto made = key->p256->sign_digest(digest);
      if (made) signature.assign(made->begin(), made->end());
      if (!made) status = ks::invalid_parameter;
    }
    return answer(*state_, "NCryptSignHash", name_, status, signature, output, result);
  }

  KeyStatus export_key(std::string_view blob_type, std::span<uint8_t> output, uint32_t& result) override {
    FakeKeyStorage::Key* key = live();
    std::vector<uint8_t> blob;
    KeyStatus status = key ? key->export_blob(blob_type, blob) : ks::invalid_handle;
    return answer(*state_, "NCryptExportKey", blob_type, status, blob, output, result);
  }

  KeyStatus get_property(std::string_view property, std::span<uint8_t> output, uint32_t& result) override {
    FakeKeyStorage::Key* key = live();
    std::vector<uint8_t> value;
    KeyStatus status = key ? ks::not_found : ks::invalid_handle;
    if (key) {
      if (auto it = key->properties.find(property); it != key->properties.end()) {
        value = it->second;
        status = ks::ok;
      }
    }
    return answer(*state_, "NCryptGetProperty", property, status, value, output, result);
  }

  KeyStatus delete_key() override {
    const Script* script = state_->call("NCryptDeleteKey", name_);
    if (script && script->status != 0) return script->status;
    // A pending handle has stored nothing, so erasing by name could remove a different key that
    // has the same name.
    if (!pending_) state_->keys(machine_).erase(name_);
    pending_ = true;
    return ks::ok;
  }

 private:
  // Null while pending, or once the key was removed through the storage or another handle; callers
  // turn that into invalid_handle. A key added again under the name is picked up by old handles.
  FakeKeyStorage::Key* live() {
    if (pending_) return nullptr;
    auto& keys = state_->keys(machine_);
    auto it = keys.find(name_);
    return it == keys.end() ? nullptr : &it->second;
  }

  std::string name_;
  bool machine_;
  bool pending_;
};

class FakeProvider final : public platform::KeyStorageProvider, Counted {
 public:
  using Counted::Counted;

  KeyStatus open_key(std::string_view name, uint32_t flags, std::unique_ptr<platform::KeyHandle>& key) override {
    const Script* script = state_->call("NCryptOpenKey", name);
    if (script && script->status != 0) return script->status;
    // Reports success but leaves `key` untouched, to test callers that trust the status alone.
    if (script && script->null_handle) return ks::ok;
    const bool machine = (flags & platform::kMachineKeyFlag) != 0;
    if (!state_->keys(machine).contains(std::string(name))) return ks::bad_keyset;
    key = std::make_unique<FakeKey>(state_, std::string(name), machine, false);
    return ks::ok;
  }

  KeyStatus create_persisted_key(std::string_view algorithm, std::string_view name, uint32_t flags,
                                 std::unique_ptr<platform::KeyHandle>& key) override {
    // An existing key of this name is not noticed here; the clash shows in finalize(), and until
    // then open_key() does not find the new key.
    const Script* script = state_->call("NCryptCreatePersistedKey", name);
    if (script && script->status != 0) return script->status;
    if (script && script->null_handle) return ks::ok;
    if (algorithm != platform::kAlgorithmEcdsaP256) return ks::not_supported;
    key = std::make_unique<FakeKey>(state_, std::string(name), (flags & platform::kMachineKeyFlag) != 0, true);
    return ks::ok;
  }
};

}  // namespace

KeyStatus FakeKeyStorage::Key::export_blob(std::string_view type, std::vector<uint8_t>& out) const {
  // Preset blobs come first, even for a private blob of a key that is not exportable.
  if (auto it = blobs.find(type); it != blobs.end()) {
    out = it->second;
    return ks::ok;
  }
  if (!p256) return ks::not_supported;
  const P256Point point = p256->public_point();
  if (type == platform::kBlobEccPublic) {
    out = platform::ecc_public_blob(point);
  } else if (type == platform::kBlobEccPrivate) {
    if (!exportable) return ks::not_supported;
    out = platform::ecc_private_blob(point, p256->private_scalar());
  } else if (type == platform::kBlobOpaqueKey) {
    TpmtPublicParts parts;
    // Byte 0 is the prefix of the uncompressed point and is skipped; bytes 1 to 32 are x, the rest
    // y.
    parts.x.assign(point.begin() + 1, point.begin() + 33);
    parts.y.assign(point.begin() + 33, point.end());
    // The second part is 48 filler bytes, not derived from the key.
    out = platform::pcp_key_blob(tpm2b(parts.build()), tpm2b(Bytes(48, 0xEE)));
  } else {
    return ks::not_supported;
  }
  return ks::ok;
}

FakeKeyStorage::FakeKeyStorage() : state_(std::make_shared<State>()) { state_->owner = this; }

// Takes a bare step or "step:qualifier" and replaces an earlier script of the same text, including
// its remaining skips.
void FakeKeyStorage::script(const std::string& step, Script script) { state_->scripts[step] = script; }

void FakeKeyStorage::clear_scripts() { state_->scripts.clear(); }

// Replaces a key of the same name entirely, with a fresh key pair. The reference stays valid until
// that key is removed, since map entries do not move.
FakeKeyStorage::Key& FakeKeyStorage::add_key(const std::string& name, bool machine) {
  Key& key = state_->keys(machine)[name];
  key = Key{};
  key.p256 = P256Key::generate();
  return key;
}

FakeKeyStorage::Key* FakeKeyStorage::find_key(const std::string& name, bool machine) {
  auto& keys = state_->keys(machine);
  auto it = keys.find(name);
  return it == keys.end() ? nullptr : &it->second;
}

void FakeKeyStorage::remove_key(const std::string& name, bool machine) { state_->keys(machine).erase(name); }

int FakeKeyStorage::open_handles() const { return state_->open_handles; }

const std::vector<std::string>& FakeKeyStorage::journal() const { return state_->journal; }

// The colon keeps size queries apart: "NCryptSignHash" counts "NCryptSignHash:name" but not
// "NCryptSignHash(size):name".
int FakeKeyStorage::count(const std::string& step) const {
  return static_cast<int>(std::ranges::count_if(state_->journal, [&](const std::string& entry) {
    return entry == step || entry.starts_with(step + ":");
  }));
}

KeyStatus FakeKeyStorage::open_storage_provider(std::string_view name,
                                                std::unique_ptr<platform::KeyStorageProvider>& provider) {
  // Scripts apply before the name check, so a failure can be played for any provider name.
  const Script* script = state_->call("NCryptOpenStorageProvider", name);
  if (script && script->status != 0) return script->status;
  if (script && script->null_handle) return ks::ok;
  if (name != platform::kPlatformProviderName) return ks::not_supported;
  provider = std::make_unique<FakeProvider>(state_);
  return ks::ok;
}

}  // namespace korvelin::testing
