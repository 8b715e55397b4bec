function(diver_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wno-missing-field-initializers -Werror)
endfunction()

# Fatal reports name the source file of the failure: as a path inside the source tree
# ("src/shell/app.h"), never as the build machine's absolute one. Debug information keeps the
# absolute paths, so debuggers still find the sources. A compiler cache may hand the compiler the
# source path relative to the build folder instead; that form is mapped too.
file(RELATIVE_PATH DIVER_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" DIVER_SOURCE_FROM_BUILD "${DIVER_SOURCE_FROM_BUILD}")
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(DIVER_SOURCE_FROM_BUILD AND NOT IS_ABSOLUTE "${DIVER_SOURCE_FROM_BUILD}")
  add_compile_options(-fmacro-prefix-map=${DIVER_SOURCE_FROM_BUILD}/=)
endif()
