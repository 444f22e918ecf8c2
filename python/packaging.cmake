# SPDX-License-Identifier: Apache-2.0
# python3-tav, the Debian package of the Python module (component `python`), beside the
# other three. Included from cmake/install.cmake before CPack, when the module is built.
list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tav)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The module is built for this interpreter's ABI, and on libtav0's interface.
math(EXPR TAV_PYTHON_NEXT_MINOR "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libtav0 (>= ${TAV_DEB_VERSION}), \
python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), \
python3 (<< ${Python3_VERSION_MAJOR}.${TAV_PYTHON_NEXT_MINOR}), python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pil, python3-distributed")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "lossy still-image codec with its own file format - Python 3 module\n\
The tav module codes numpy arrays (8-bit RGB, RGBA or grey) into files of the\n\
tav format and decodes them into numpy arrays, over libtav, with exceptions of\n\
its own and type stubs; tav.pillow adds the format to Pillow (Image.open and\n\
Image.save of .tav files).")
if(TAV_DEBIAN_PACKAGE)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
    ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-tav COMPONENT python)
endif()
