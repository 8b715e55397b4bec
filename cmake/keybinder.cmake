# The ball's global shortcut on X11: keybinder-3.0, linked where the GTK backend is, since it
# only works once GTK is up. Without the backend the program falls back to the fake facility.
if(TARGET diver_gtk)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
  target_link_libraries(diver_gtk PUBLIC PkgConfig::KEYBINDER)
endif()
