# The program's icon, drawn by the host tool draw_icon: the icon resource compiled into
# diver_core (the default window icon), the resource icons beside the program (the drag image
# "icons/128x128.png") and the pages' brand images, which the page build copies into its output.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DIVER_LIBPNG REQUIRED IMPORTED_TARGET libpng)

add_executable(draw_icon ${CMAKE_SOURCE_DIR}/tools/draw_icon.cpp)
target_link_libraries(draw_icon PRIVATE PkgConfig::DIVER_LIBPNG)
diver_warnings(draw_icon)

set(DIVER_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/app_icon_data.cpp)
set(DIVER_BRAND_DIR ${CMAKE_BINARY_DIR}/brand)
set(DIVER_BRAND_FILES ${DIVER_BRAND_DIR}/favicon.png ${DIVER_BRAND_DIR}/diver-logo.png)
# The resource folder is the program's own folder; the test binaries have theirs in tests/.
add_custom_command(
  OUTPUT ${DIVER_ICON_SOURCE} ${DIVER_BRAND_FILES} ${CMAKE_BINARY_DIR}/icons/128x128.png
    ${CMAKE_BINARY_DIR}/tests/icons/128x128.png
  COMMAND draw_icon ${CMAKE_BINARY_DIR}/icons ${DIVER_BRAND_DIR} ${DIVER_ICON_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/icons
    ${CMAKE_BINARY_DIR}/tests/icons
  DEPENDS draw_icon
  COMMENT "Drawing the program's icon"
  VERBATIM)

function(diver_icons_link)
  target_sources(diver_core PRIVATE ${DIVER_ICON_SOURCE})
endfunction()
cmake_language(DEFER CALL diver_icons_link)
