find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
# GIO hands addresses to the desktop's default handlers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(SQLite3 REQUIRED)

add_library(diver_deps INTERFACE)
add_library(diver::deps ALIAS diver_deps)
target_include_directories(diver_deps SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(diver_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(diver_deps INTERFACE PkgConfig::GIO)
target_link_libraries(diver_deps INTERFACE Threads::Threads fmt::fmt spdlog::spdlog
  nlohmann_json::nlohmann_json SQLite::SQLite3)

if(DIVER_SANITIZE)
  # No vptr checks: JavaScriptCore is built without RTTI and its shared_ptr code binds to the
  # instances in our binary, so the check reports WebKit's own objects.
  target_compile_options(diver_deps INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(diver_deps INTERFACE -fsanitize=address,undefined)
endif()
