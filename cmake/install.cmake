# SPDX-License-Identifier: Apache-2.0
# Installation: the program, the file inspector, the static library with its header, the
# manual pages, and the packages that find it (CMake and pkg-config); CPack builds the
# Debian package from the same rules. Included at the end of the top-level CMakeLists.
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

install(TARGETS tav tav-info RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tavshared tavcodec EXPORT tavTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The development link libtav.so apart, as distributions package it apart from the library.
install(TARGETS tavshared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
install(FILES include/tav/tav.h include/tav/tav.hpp ${TAV_GENERATED_DIR}/tav/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tav)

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
install(FILES ${TAV_MANUAL_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${rendered}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# find_package(tav): the exported target, its version, and its one dependency.
set(TAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tav)
install(EXPORT tavTargets NAMESPACE tav:: DESTINATION ${TAV_CMAKE_DIR})
configure_package_config_file(cmake/tavConfig.cmake.in ${CMAKE_BINARY_DIR}/tavConfig.cmake
  INSTALL_DESTINATION ${TAV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tavConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tavConfig.cmake ${CMAKE_BINARY_DIR}/tavConfigVersion.cmake
  DESTINATION ${TAV_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so the tree can be installed anywhere.
file(RELATIVE_PATH TAV_PC_PREFIX_FROM_PC_DIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAV_PC_PREFIX_FROM_PC_DIR "${TAV_PC_PREFIX_FROM_PC_DIR}")
configure_file(cmake/tav.pc.in ${CMAKE_BINARY_DIR}/tav.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tav.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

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

# `make deb`: one package with the program, the inspector, the library and the manuals, built
# in a tree of its own configured for /usr (so that the library and tav.pc land in the
# multiarch folder) with TAV_DEBIAN_PACKAGE, which adds what Debian wants of every package.
option(TAV_DEBIAN_PACKAGE "Install the Debian package's copyright and changelog" OFF)
if(TAV_DEBIAN_PACKAGE)
  set(TAV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tav)
  configure_file(packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/debian/changelog
      ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(tav_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
  install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${TAV_DOC_DIR})
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tav maintainers <maintainers@tav.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossy still-image codec with its own file format")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The tav program compresses pictures (PNG, JPEG, BMP, TGA and more) into\n\
files of its own format and decompresses them to BMP, PNG, JPEG or TGA;\n\
tav-info describes such files. The package also holds the static library,\n\
its header and the CMake and pkg-config files for programs that encode and\n\
decode tav files in memory.")
find_program(TAV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What the binaries link, should dpkg-shlibdeps (dpkg-dev) not be there to work it out.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libgomp1, liblcms2-2, libstdc++6")
endif()
include(CPack)
