# Build settings of the compiled-in application configuration. Both land in
# a generated header that only src/config reads.
set(KORVELIN_PRODUCTION_ORIGIN "https://launcher-api.korvelin.net" CACHE STRING
  "Production API origin: https, a host name and nothing else")
set(KORVELIN_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNURDNDcyQjE4QjJCRTQ2MApSV1JnNUN1THNYTEVYZElSdVRMRXphbHljZUFrbWhvL2RrZkxFUXB5Y2NlTTBUWXZSbkJOQno3Mwo="
  CACHE STRING "Minisign public key of the self-updater, as base64 of the key file")

configure_file(${CMAKE_SOURCE_DIR}/src/config/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/config/build_settings.h @ONLY)
