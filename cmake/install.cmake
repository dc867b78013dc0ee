# What `cmake --install BUILD --prefix P` puts where:
#   bin/vantrel, bin/vantrel-inspect
#   include/vantrel.h, include/vantrel.hpp
#   lib/libvantrel.so.1.3.0 (SONAME libvantrel.so.1, and the libvantrel.so
#     link), lib/libvantrel.a
#   lib/pkgconfig/vantrel.pc
#   lib/cmake/vantrel/ (vantrelConfig.cmake, vantrelConfigVersion.cmake and
#     the targets: vantrel::vantrel shared, vantrel::vantrel_static)
#   share/doc/vantrel/ (README.md, docs/*.md, bench/README.md and
#     python/README.md, laid out as in the source tree so that their links hold)
# "lib" is CMAKE_INSTALL_LIBDIR (lib/<multiarch> for a Debian /usr prefix).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VANTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantrel)

install(TARGETS vantrel vantrel-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vantrel_shared vantrel_static EXPORT vantrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vantrel.h ${PROJECT_SOURCE_DIR}/include/vantrel.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The Fortran interface (iso_c_binding interface blocks, included by source).
install(FILES ${PROJECT_SOURCE_DIR}/include/vantrel.f03 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/bench/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
install(FILES ${PROJECT_SOURCE_DIR}/python/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/python)

install(EXPORT vantrelTargets NAMESPACE vantrel:: FILE vantrelTargets.cmake DESTINATION ${VANTREL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vantrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vantrelConfig.cmake INSTALL_DESTINATION ${VANTREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantrelConfig.cmake ${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
  DESTINATION ${VANTREL_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so the
# installed tree may be moved.
file(RELATIVE_PATH VANTREL_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VANTREL_PC_TO_PREFIX "${VANTREL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vantrel.pc.in ${PROJECT_BINARY_DIR}/vantrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
