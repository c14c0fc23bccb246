#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace korvelin::testing {

// A CA and a server certificate signed by it, all PEM text, made fresh with
// P-256 keys. The server certificate names 127.0.0.1 and the given host names.
struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

TextResult<TestCertificates> generate_test_certificates(const std::vector<std::string>& host_names);

}  // namespace korvelin::testing
