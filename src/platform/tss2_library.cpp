/*
 * Opens three shared libraries, copies the address of each needed function into one table of typed
 * pointers, and keeps that table for the process. load_tss2_functions does this afresh on each
 * call, while tss2_functions runs it once and hands out a pointer to the stored result. The table
 * is all or nothing, so its holder needs no null check per function.
 */
#include "platform/tss2_library.h"

#include <dlfcn.h>

#include <cstring>

namespace korvelin::platform {
namespace {

// Loaded into a scope of their own, so that nothing else binds to them.
void* open_library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// `Function` is deduced from the table member passed as `out`, so the header's declaration sets
// the type; dlsym matches the name alone.
template <typename Function>
bool find(void* library, const char* name, Function& out) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  // POSIX guarantees that a function's address survives this copy.
  std::memcpy(&out, &symbol, sizeof out);
  return true;
}

}  // namespace

std::optional<Tss2Functions> load_tss2_functions(const Tss2LibraryNames& names) {
  void* loader = open_library(names.loader);
  void* esys = open_library(names.esys);
  void* mu = open_library(names.mu);
  if (loader == nullptr || esys == nullptr || mu == nullptr) return std::nullopt;
  Tss2Functions f{};
  // The chain stops at the first missing name and leaves `f` partly filled, which is why it is
  // dropped below.
  const bool found = find(loader, "Tss2_TctiLdr_Initialize", f.tcti_initialize) &&
                     find(loader, "Tss2_TctiLdr_Finalize", f.tcti_finalize) &&
                     find(esys, "Esys_Initialize", f.initialize) && find(esys, "Esys_Finalize", f.finalize) &&
                     find(esys, "Esys_Free", f.free) && find(esys, "Esys_FlushContext", f.flush_context) &&
                     find(esys, "Esys_CreatePrimary", f.create_primary) && find(esys, "Esys_Create", f.create) &&
                     find(esys, "Esys_Load", f.load) && find(esys, "Esys_Sign", f.sign) &&
                     find(esys, "Esys_Certify", f.certify) &&
                     find(mu, "Tss2_MU_TPM2B_PUBLIC_Marshal", f.marshal_public) &&
                     find(mu, "Tss2_MU_TPM2B_PRIVATE_Marshal", f.marshal_private) &&
                     find(mu, "Tss2_MU_TPM2B_PUBLIC_Unmarshal", f.unmarshal_public) &&
                     find(mu, "Tss2_MU_TPM2B_PRIVATE_Unmarshal", f.unmarshal_private);
  if (!found) return std::nullopt;
  return f;
}

const Tss2Functions* tss2_functions() {
  // A failed load is stored too, so a library installed later is noticed only by a new process.
  static const std::optional<Tss2Functions> functions = load_tss2_functions({});
  return functions ? &*functions : nullptr;
}

}  // namespace korvelin::platform
