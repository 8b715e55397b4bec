# The ZIP format (reading and writing, ZIP64 included) of archive extraction and creation.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DIVER_LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(diver_deps INTERFACE PkgConfig::DIVER_LIBZIP)
# zlib itself: new archives' files are deflated ahead of libzip on several threads.
pkg_check_modules(DIVER_ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(diver_deps INTERFACE PkgConfig::DIVER_ZLIB)
