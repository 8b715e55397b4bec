# Image codecs of the previews: PNG in and out, JPEG, WebP (animations through its demuxer), TIFF
# and GIF in.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DIVER_IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg libwebp libwebpdemux libtiff-4)
find_path(GIFLIB_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIFLIB_LIBRARY gif REQUIRED)
target_include_directories(diver_deps SYSTEM INTERFACE ${GIFLIB_INCLUDE_DIR})
target_link_libraries(diver_deps INTERFACE PkgConfig::DIVER_IMAGE_CODECS ${GIFLIB_LIBRARY})
