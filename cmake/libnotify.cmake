# System notifications through libnotify (the desktop's org.freedesktop.Notifications service).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_link_libraries(diver_deps INTERFACE PkgConfig::LIBNOTIFY)
