# SPDX-License-Identifier: Apache-2.0
# Installation: the program, the file inspector, the shared and static libraries with their
# headers, the manual pages, and the packages that find the library (CMake and pkg-config);
# CPack builds the Debian packages from the same rules, one per component: `library` (the
# shared library), `development` (what building against it needs) and `tools` (the programs).
# Included at the end of the top-level CMakeLists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library is tav::tav (shared) and tav::tav_static to its users, in the build tree and
# once installed. tav.hpp, the C++ layer, needs C++20; C programs take tav.h alone.
set_target_properties(tavshared PROPERTIES EXPORT_NAME tav)
set_target_properties(tavcodec PROPERTIES EXPORT_NAME tav_static)
foreach(target tavshared tavcodec)
  target_compile_features(${target} INTERFACE cxx_std_20)
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
add_library(tav::tav ALIAS tavshared)
add_library(tav::tav_static ALIAS tavcodec)

# The programs link libtav.so.0. Installed where the dynamic linker does not look on its own,
# they find it beside them, wherever the tree is moved; in the system's folders (the Debian
# packages) they carry no search path.
if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set_target_properties(tav tav-info PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
install(TARGETS tav tav-info RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS tavshared tavcodec EXPORT tavTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_SKIP
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The development link libtav.so apart, as distributions package it apart from the library.
install(TARGETS tavshared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  NAMELINK_ONLY)
install(FILES include/tav/tav.h include/tav/tav.hpp ${TAV_GENERATED_DIR}/tav/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tav COMPONENT development)

# Manual pages go out compressed, as Debian's tools expect; -n keeps the bytes reproducible.
set(TAV_MANUAL_PAGES tav tav-info)
set(TAV_MANUAL_FILES)
foreach(page ${TAV_MANUAL_PAGES})
  # The pages carry the version of the build.
  set(rendered ${CMAKE_BINARY_DIR}/man/${page}.1)
  configure_file(docs/${page}.1.in ${rendered} @ONLY)
  set(compressed ${rendered}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" ${rendered} ${compressed}
    DEPENDS ${rendered}
    VERBATIM)
  list(APPEND TAV_MANUAL_FILES ${compressed})
endforeach()
# The C interface's page, section 3.
set(rendered ${CMAKE_BINARY_DIR}/man/tav.3)
configure_file(docs/tav.3.in ${rendered} @ONLY)
add_custom_command(OUTPUT ${rendered}.gz
  COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" ${rendered} ${rendered}.gz
  DEPENDS ${rendered}
  VERBATIM)
add_custom_target(tav_manual_pages ALL DEPENDS ${TAV_MANUAL_FILES} ${rendered}.gz)
install(FILES ${TAV_MANUAL_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${rendered}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

# find_package(tav): the exported target, its version, and its one dependency.
set(TAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tav)
install(EXPORT tavTargets NAMESPACE tav:: DESTINATION ${TAV_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/tavConfig.cmake.in ${CMAKE_BINARY_DIR}/tavConfig.cmake
  INSTALL_DESTINATION ${TAV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tavConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tavConfig.cmake ${CMAKE_BINARY_DIR}/tavConfigVersion.cmake
  DESTINATION ${TAV_CMAKE_DIR} COMPONENT development)

# pkg-config: paths relative to the .pc file, so the tree can be installed anywhere.
file(RELATIVE_PATH TAV_PC_PREFIX_FROM_PC_DIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAV_PC_PREFIX_FROM_PC_DIR "${TAV_PC_PREFIX_FROM_PC_DIR}")
configure_file(cmake/tav.pc.in ${CMAKE_BINARY_DIR}/tav.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tav.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# Tests of the installed tree and of the manual pages. They run in the plain build only:
# they build no codec code that a sanitizer would look at.
if(TAV_BUILD_TESTS AND NOT TAV_SANITIZE AND NOT TAV_TSAN)
  add_test(NAME install_and_consume
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
      ${PROJECT_VERSION})
  add_test(NAME manual_pages
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/manual_test.sh
      ${CMAKE_BINARY_DIR}/man/tav.1 ${CMAKE_BINARY_DIR}/man/tav-info.1)
  set_tests_properties(install_and_consume manual_pages PROPERTIES LABELS "install" TIMEOUT 300)
  add_test(NAME layering
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/layering_test.sh ${CMAKE_SOURCE_DIR}
      $<TARGET_FILE:tavcodec>)
  # The shared library's ABI: its soname and exactly the kept list of exported symbols.
  add_test(NAME abi
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/abi_test.sh $<TARGET_FILE:tavshared>
      ${CMAKE_SOURCE_DIR}/src/api/libtav.symbols libtav.so.${TAV_SO_VERSION})
  # The C interface from a C99 program, compiled as C with every warning an error.
  add_test(NAME c_program
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/c_program_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
      $<TARGET_FILE:tavshared> $<TARGET_FILE:tav>)
endif()

# `make deb`: three packages, split as a distribution splits a library: libtav0 (the shared
# library), libtav-dev (headers, static library, development link, CMake and pkg-config
# files, the C interface's page) and tav-tools (tav and tav-info with their pages). They are
# built in a tree of their own configured for /usr (so that the libraries and tav.pc land in
# the multiarch folder) with TAV_DEBIAN_PACKAGE, which adds what Debian wants of every
# package: its copyright and changelog in /usr/share/doc/<package>/.
set(TAV_DEB_VERSION ${PROJECT_VERSION}-1)
set(TAV_DEB_PACKAGES library libtav0 development libtav-dev tools tav-tools)
if(TAV_DESKTOP)
  list(APPEND TAV_DEB_PACKAGES pixbuf tav-pixbuf-loader qt tav-qt6-plugin)
endif()
option(TAV_DEBIAN_PACKAGE "Install the Debian packages' copyright and changelog" OFF)
if(TAV_DEBIAN_PACKAGE)
  configure_file(packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/debian/changelog
      ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(tav_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
  while(TAV_DEB_PACKAGES)
    list(POP_FRONT TAV_DEB_PACKAGES component package)
    install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endwhile()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools)
set(CPACK_PACKAGE_NAME tav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tav maintainers <maintainers@tav.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE tav)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary goes on each package's own first line.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtav0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "lossy still-image codec with its own file format - library\n\
libtav encodes pictures (8-bit RGB or RGBA) into files of the tav format and\n\
decodes them, in memory, through a C interface. This package holds the shared\n\
library, libtav.so.0.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtav-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtav0 (= ${TAV_DEB_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "lossy still-image codec with its own file format - development files\n\
libtav encodes pictures (8-bit RGB or RGBA) into files of the tav format and\n\
decodes them, in memory, through a C interface. This package holds what\n\
building against it needs: the C header and its C++ layer, the static\n\
library, the CMake package (find_package(tav)), tav.pc for pkg-config, and\n\
the manual page tav(3).")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tav-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "lossy still-image codec with its own file format - programs\n\
The tav program compresses pictures (PNG, JPEG, BMP, TGA and more) into\n\
files of its own format and decompresses them to BMP, PNG, JPEG or TGA;\n\
tav-info describes such files.")
# libtav0 says, in its shlibs file, what a program linking libtav.so.0 depends on; the
# programs of tav-tools take that line, since dpkg-shlibdeps cannot read it from a package
# that is not installed yet.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libtav0 (>= ${TAV_DEB_VERSION})")
# The dynamic linker's cache is brought up to date by a trigger, not by maintainer scripts.
configure_file(packaging/debian/triggers ${CMAKE_BINARY_DIR}/debian/triggers COPYONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers)
find_program(TAV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Where dpkg-shlibdeps finds libtav.so.0 (it has no package to read its dependency from).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
else()
  # What the binaries link, should dpkg-shlibdeps (dpkg-dev) not be there to work it out.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6, libgcc-s1, libgomp1, libstdc++6")
  string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ", libc6, libgcc-s1, liblcms2-2, libstdc++6")
endif()
# The desktop's packages, when their pieces are built.
if(TAV_DESKTOP)
  include(desktop/packaging.cmake)
endif()
# The Python module's package, when the module is built.
if(TAV_PYTHON_FOUND)
  include(${CMAKE_SOURCE_DIR}/python/packaging.cmake)
endif()
include(CPack)
