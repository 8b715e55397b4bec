# The portal account: libcurl (OpenSSL) for the portal's HTTP API, libsecret for the stored
# sign-in in the Secret Service.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PORTAL_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PORTAL_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(diver_deps INTERFACE PkgConfig::PORTAL_CURL PkgConfig::PORTAL_SECRET)
# libcrypto for the sign-in's SHA-256 challenge.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(diver_deps INTERFACE OpenSSL::Crypto)
