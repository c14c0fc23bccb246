#pragma once

// The functions of the TPM software stack that the TPM key store calls, from
// its libraries loaded the first time they are needed rather than when the
// program starts. Most runs of the launcher never touch the TPM, and loading
// these libraries at start slows every start (the dynamic loader passes them
// on its symbol lookups for the window's libraries).

#include <optional>

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_tctildr.h>

namespace korvelin::platform {

struct Tss2Functions {
  decltype(&::Tss2_TctiLdr_Initialize) tcti_initialize;
  decltype(&::Tss2_TctiLdr_Finalize) tcti_finalize;
  decltype(&::Esys_Initialize) initialize;
  decltype(&::Esys_Finalize) finalize;
  decltype(&::Esys_Free) free;
  decltype(&::Esys_FlushContext) flush_context;
  decltype(&::Esys_CreatePrimary) create_primary;
  decltype(&::Esys_Create) create;
  decltype(&::Esys_Load) load;
  decltype(&::Esys_Sign) sign;
  decltype(&::Esys_Certify) certify;
  decltype(&::Tss2_MU_TPM2B_PUBLIC_Marshal) marshal_public;
  decltype(&::Tss2_MU_TPM2B_PRIVATE_Marshal) marshal_private;
  decltype(&::Tss2_MU_TPM2B_PUBLIC_Unmarshal) unmarshal_public;
  decltype(&::Tss2_MU_TPM2B_PRIVATE_Unmarshal) unmarshal_private;
};

// The sonames the libraries are loaded under.
struct Tss2LibraryNames {
  const char* loader = "libtss2-tctildr.so.0";
  const char* esys = "libtss2-esys.so.0";
  const char* mu = "libtss2-mu.so.0";
};

// Loads the libraries and finds every function; nothing when one of the
// libraries or one of the functions is missing. The libraries stay loaded.
std::optional<Tss2Functions> load_tss2_functions(const Tss2LibraryNames& names);

// The functions of the default libraries, loaded once per process (from any
// thread); null when they are missing, which the key store treats as a
// machine without a TPM.
const Tss2Functions* tss2_functions();

}  // namespace korvelin::platform
