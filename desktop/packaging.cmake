# SPDX-License-Identifier: Apache-2.0
# The desktop's Debian packages, split by toolkit as distributions split such plugins: the
# GdkPixbuf loader with the MIME type and thumbnailer entry (tav-pixbuf-loader), and the Qt 6
# image plugin (tav-qt6-plugin). Included by cmake/install.cmake before CPack.
list(APPEND CPACK_COMPONENTS_ALL pixbuf qt)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_NAME tav-pixbuf-loader)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PIXBUF_DESCRIPTION "lossy still-image codec with its own file format - GdkPixbuf loader\n\
This package lets GTK image viewers (such as Eye of GNOME) and every other\n\
program that loads pictures through GdkPixbuf open .tav files, and file\n\
managers show their thumbnails: a GdkPixbuf loader, the MIME type\n\
image/x-tav, and a thumbnailer entry for gdk-pixbuf-thumbnailer.")
set(CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS "libtav0 (>= ${TAV_DEB_VERSION}), shared-mime-info")
set(CPACK_DEBIAN_PIXBUF_PACKAGE_RECOMMENDS "libgdk-pixbuf2.0-bin")
set(CPACK_DEBIAN_QT_PACKAGE_NAME tav-qt6-plugin)
set(CPACK_DEBIAN_QT_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_QT_DESCRIPTION "lossy still-image codec with its own file format - Qt 6 plugin\n\
This package lets Qt 6 and KDE programs read and write .tav files through\n\
QImageReader and QImageWriter: an image-format plugin for Qt 6.")
set(CPACK_DEBIAN_QT_PACKAGE_DEPENDS "libtav0 (>= ${TAV_DEB_VERSION})")
if(NOT TAV_DPKG_SHLIBDEPS)
  string(APPEND CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS ", libc6, libglib2.0-0, libgdk-pixbuf-2.0-0")
  string(APPEND CPACK_DEBIAN_QT_PACKAGE_DEPENDS ", libc6, libstdc++6, libqt6core6, libqt6gui6")
endif()
# GdkPixbuf's loaders cache and the MIME database are brought up to date by the triggers of
# the packages that own them, once dpkg is done.
configure_file(${CMAKE_SOURCE_DIR}/desktop/pixbuf.triggers.in
  ${CMAKE_BINARY_DIR}/debian/pixbuf/triggers @ONLY)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/pixbuf/triggers)
