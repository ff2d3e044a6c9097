# What `cmake --install` puts in place on Linux: libvlyn.so with its SONAME,
# the public headers, vlynctl with its man page and bash completion, a
# pkg-config file and a CMake package (find_package(Vlyn) gives Vlyn::vlyn).
# `cpack -G DEB` turns the same into a Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installing (and cpack) takes what has been built; it does not build the whole
# tree with its tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set_target_properties(vlyn PROPERTIES VERSION ${PROJECT_VERSION}
                                      SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(vlyn PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS vlyn EXPORT VlynTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/vlyn/include/vlyn.h
              ${PROJECT_SOURCE_DIR}/vlyn/include/vlyn_events.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(VLYN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vlyn)
install(EXPORT VlynTargets NAMESPACE Vlyn:: DESTINATION ${VLYN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VlynConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VlynConfig.cmake
                              INSTALL_DESTINATION ${VLYN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VlynConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VlynConfig.cmake ${PROJECT_BINARY_DIR}/VlynConfigVersion.cmake
        DESTINATION ${VLYN_CMAKE_DIR})

# The prefix relative to the .pc file, so that the installed tree can move.
file(RELATIVE_PATH VLYN_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VLYN_PC_PREFIX "${VLYN_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vlyn.pc.in ${PROJECT_BINARY_DIR}/vlyn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vlyn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME vlyn)
set(CPACK_PACKAGE_VENDOR "Vlyn developers")
set(CPACK_PACKAGE_CONTACT "Vlyn developers <vlyn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Host library and command-line tool for the portable MP3 player")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libcairo2, libfontconfig1")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
