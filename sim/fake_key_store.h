#pragma once

// A key storage for tests: real P-256 keys in memory, every call journaled,
// any step scriptable to fail, and a count of open handles to prove that
// every path releases what it opened.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/p256.h"
#include "platform/key_storage.h"

namespace korvelin::testing {

class FakeKeyStorage final : public platform::KeyStorage {
 public:
  // What a scripted step answers instead of its normal result. Steps are the
  // call names "NCryptOpenStorageProvider", "NCryptOpenKey",
  // "NCryptCreatePersistedKey", "NCryptSetProperty", "NCryptFinalizeKey",
  // "NCryptSignHash(size)", "NCryptSignHash", "NCryptExportKey(size)",
  // "NCryptExportKey", "NCryptGetProperty(size)", "NCryptGetProperty" and
  // "NCryptDeleteKey", optionally followed by ":" and the key name, blob type
  // or property the call is about; the qualified script wins.
  struct Script {
    int32_t status = 0;
    bool null_handle = false;             // open/create/provider succeed without a handle
    std::optional<uint32_t> size;         // size queries answer this size
    std::optional<uint32_t> written;      // fills report this count
    int skip = 0;                         // calls that pass before the script applies

    static Script failing(int32_t status, int skip = 0) { return {status, false, std::nullopt, std::nullopt, skip}; }
    static Script no_handle() { return {0, true, std::nullopt, std::nullopt, 0}; }
    static Script sized(uint32_t size) { return {0, false, size, std::nullopt, 0}; }
    static Script writing(uint32_t written) { return {0, false, std::nullopt, written, 0}; }
  };

  struct Key {
    std::optional<P256Key> p256;
    bool exportable = false;
    // Replaces what export_key answers for a blob type.
    std::map<std::string, std::vector<uint8_t>, std::less<>> blobs;
    std::map<std::string, std::vector<uint8_t>, std::less<>> properties;
    // Replaces the signature (any length).
    std::optional<std::vector<uint8_t>> signature;

    platform::KeyStatus export_blob(std::string_view type, std::vector<uint8_t>& out) const;
  };

  FakeKeyStorage();

  void script(const std::string& step, Script script);
  void clear_scripts();

  // Puts a key into the store (a new P-256 key unless `p256` is given).
  Key& add_key(const std::string& name, bool machine = false);
  Key* find_key(const std::string& name, bool machine = false);
  void remove_key(const std::string& name, bool machine = false);

  // Applied to keys created through create_persisted_key + finalize.
  bool new_keys_exportable = false;
  // Runs when finalize is called, before the key is stored (e.g. to let a
  // concurrent creator store the same name first).
  std::function<void(const std::string& name)> before_finalize;
  // Runs after a created key was stored.
  std::function<void(const std::string& name, Key& key)> after_create;
  // Runs as each call is journaled, with its journal entry (e.g. to change a
  // key between two reads). What the call answers may already be taken.
  std::function<void(const std::string& entry)> on_call;

  int open_handles() const;
  // Every call as its step name with qualifier, in order.
  const std::vector<std::string>& journal() const;
  int count(const std::string& step) const;

  platform::KeyStatus open_storage_provider(std::string_view name,
                                            std::unique_ptr<platform::KeyStorageProvider>& provider) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvelin::testing
