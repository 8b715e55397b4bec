# The embedded pages: the Vite build of pages/, compressed by the host tool embed_pages into the
# static library diver_pages, whose table the application context reaches through
# embedded_page_table(). With DIVER_EMBED_PAGES off the table is empty and no Node.js is needed.
option(DIVER_EMBED_PAGES "Build the pages with npm and embed them into the program" ON)

set(DIVER_PAGES_SOURCE_DIR ${CMAKE_SOURCE_DIR}/pages)
set(DIVER_PAGES_BINARY_DIR ${CMAKE_BINARY_DIR}/pages)
set(DIVER_PAGES_TABLE ${DIVER_PAGES_BINARY_DIR}/page_table_data.cpp)
file(MAKE_DIRECTORY ${DIVER_PAGES_BINARY_DIR})

# The program needs the decoder; the embed tool and the page-table tests the encoder and SHA-256.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DIVER_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

if(DIVER_EMBED_PAGES)
  find_program(DIVER_NPM npm REQUIRED)
  find_program(DIVER_FLOCK flock REQUIRED)

  add_executable(embed_pages ${CMAKE_SOURCE_DIR}/tools/embed_pages.cpp
    ${CMAKE_SOURCE_DIR}/context/media_type.cpp)
  target_include_directories(embed_pages PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(embed_pages PRIVATE PkgConfig::DIVER_BROTLI OpenSSL::Crypto)
  diver_warnings(embed_pages)

  # `npm ci` runs only when node_modules is missing or older than the lock: the check runs on
  # every build and costs a few file tests. The lock on package-lock.json keeps two build
  # folders from installing into the same tree at once.
  set(npm_stamp ${DIVER_PAGES_SOURCE_DIR}/node_modules/.package-lock.json)
  add_custom_target(pages_npm_ci
    COMMAND ${DIVER_FLOCK} ${DIVER_PAGES_SOURCE_DIR}/package-lock.json sh -c
      "if [ ! -f '${npm_stamp}' ] || [ package-lock.json -nt '${npm_stamp}' ] || [ package.json -nt '${npm_stamp}' ]; then '${DIVER_NPM}' ci --no-audit --no-fund --ignore-scripts --loglevel=error && touch '${npm_stamp}'; fi"
    WORKING_DIRECTORY ${DIVER_PAGES_SOURCE_DIR}
    COMMENT "Checking the page dependencies (npm ci when the lock changed)"
    VERBATIM)

  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
    ${DIVER_PAGES_SOURCE_DIR}/src/* ${DIVER_PAGES_SOURCE_DIR}/public/*)
  list(FILTER page_sources EXCLUDE REGEX "\\.test\\.tsx?$")
  file(GLOB page_files CONFIGURE_DEPENDS ${DIVER_PAGES_SOURCE_DIR}/*.html)
  list(APPEND page_files ${DIVER_PAGES_SOURCE_DIR}/vite.config.ts
    ${DIVER_PAGES_SOURCE_DIR}/tsconfig.json)

  # The build goes into the build folder; the source tree gets only node_modules.
  add_custom_command(
    OUTPUT ${DIVER_PAGES_BINARY_DIR}/dist.stamp
    COMMAND ${DIVER_NPM} run --silent build -- --outDir ${DIVER_PAGES_BINARY_DIR}/dist
      --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DIVER_PAGES_BINARY_DIR}/dist/brand
    COMMAND ${CMAKE_COMMAND} -E copy ${DIVER_BRAND_FILES} ${DIVER_PAGES_BINARY_DIR}/dist/brand/
    COMMAND ${CMAKE_COMMAND} -E touch ${DIVER_PAGES_BINARY_DIR}/dist.stamp
    DEPENDS pages_npm_ci ${DIVER_PAGES_SOURCE_DIR}/package-lock.json ${page_sources} ${page_files}
      ${DIVER_BRAND_FILES}
    WORKING_DIRECTORY ${DIVER_PAGES_SOURCE_DIR}
    COMMENT "Building the pages (vite build)"
    VERBATIM)

  add_custom_command(
    OUTPUT ${DIVER_PAGES_TABLE}
    COMMAND embed_pages ${DIVER_PAGES_BINARY_DIR}/dist ${DIVER_PAGES_TABLE}
      ${DIVER_PAGES_BINARY_DIR}/blobs
    DEPENDS embed_pages ${DIVER_PAGES_BINARY_DIR}/dist.stamp
    COMMENT "Embedding the pages"
    VERBATIM)

  # The page logic's own tests run with the rest.
  if(DIVER_BUILD_TESTS)
    enable_testing()
    add_test(NAME pages_vitest COMMAND ${DIVER_NPM} test --silent
      WORKING_DIRECTORY ${DIVER_PAGES_SOURCE_DIR})
    set_tests_properties(pages_vitest PROPERTIES LABELS "pages;unit" TIMEOUT 900)

    # The pages' lint and formatting: an ESLint finding or a difference from Prettier's layout
    # fails the run.
    add_test(NAME pages_lint COMMAND sh -c
      "'${DIVER_NPM}' run --silent lint && '${DIVER_NPM}' run --silent format:check"
      WORKING_DIRECTORY ${DIVER_PAGES_SOURCE_DIR})
    set_tests_properties(pages_lint PROPERTIES LABELS "pages" TIMEOUT 600)

    # The page flows in Debian's Chromium against the pages this build embeds, served from a
    # loopback server, so they need no network.
    find_program(DIVER_CHROMIUM chromium)
    set(e2e_environment DIVER_PAGES_DIST=${DIVER_PAGES_BINARY_DIR}/dist)
    if(DIVER_CHROMIUM)
      list(APPEND e2e_environment CHROMIUM=${DIVER_CHROMIUM})
    endif()
    # One entry per flow file, so that each keeps its own limit (the converter's flows load the
    # WebAssembly engines in every page). They take turns with one browser: flows that type or
    # wait on the page's timers go wrong when several browsers share a loaded machine.
    file(GLOB e2e_files CONFIGURE_DEPENDS ${DIVER_PAGES_SOURCE_DIR}/e2e/*.e2e.test.ts)
    foreach(e2e_file IN LISTS e2e_files)
      get_filename_component(e2e_name ${e2e_file} NAME)
      string(REPLACE ".e2e.test.ts" "" e2e_name ${e2e_name})
      add_test(NAME pages_e2e_${e2e_name} COMMAND ${DIVER_NPM} run --silent test:e2e
        -- e2e/${e2e_name}.e2e.test.ts
        WORKING_DIRECTORY ${DIVER_PAGES_SOURCE_DIR})
      set_tests_properties(pages_e2e_${e2e_name} PROPERTIES LABELS "pages;e2e" TIMEOUT 900
        RESOURCE_LOCK chromium ENVIRONMENT "${e2e_environment}")
    endforeach()
  endif()
else()
  file(WRITE ${DIVER_PAGES_TABLE}.in [=[
// Written by cmake/pages.cmake for a build without pages: the table is empty.
#include "context/page_table.h"

namespace diver::context {

PageTable embedded_page_table() { return {}; }

}  // namespace diver::context
]=])
  configure_file(${DIVER_PAGES_TABLE}.in ${DIVER_PAGES_TABLE} COPYONLY)
endif()

add_library(diver_pages STATIC ${DIVER_PAGES_TABLE})
target_include_directories(diver_pages PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(diver_pages PRIVATE diver::deps)
diver_warnings(diver_pages)

# diver_core and the test binaries are defined after this file is read.
function(diver_pages_link)
  target_link_libraries(diver_core PUBLIC diver_pages PkgConfig::DIVER_BROTLI)
  if(TARGET test_pages)
    target_link_libraries(test_pages PRIVATE OpenSSL::Crypto)
  endif()
endfunction()
cmake_language(DEFER CALL diver_pages_link)
