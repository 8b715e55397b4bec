# The display backend: GTK 3 + WebKitGTK 4.1 windows and web views.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0
  javascriptcoregtk-4.1 x11)

file(GLOB DIVER_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
add_library(diver_gtk STATIC ${DIVER_GTK_SOURCES})
# Imported pkg-config includes are system includes, so the libraries' own warnings stay out.
target_link_libraries(diver_gtk PUBLIC diver_core PkgConfig::GTK)
diver_warnings(diver_gtk)

# The program's entry picks this backend, so the core library needs it wherever it is linked
# (static libraries may depend on each other); the program links it directly as well. Deferred:
# the core library and the program are defined after this file is read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries diver_core PUBLIC diver_gtk)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries diver-desktop PRIVATE diver_gtk)
