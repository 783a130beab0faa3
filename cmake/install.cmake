# Install rules of the library: headers under include/orv in their layers' folders, one archive
# per layer, the CMake package exporting orv::orv (and orv::<layer>, and orv::store_tool with
# the programs), and a pkg-config file.

# orv::store_tool, the orv-store commands as a library, comes with the programs.
set(orv_excluded_headers)
set(orv_tool_targets)
if(ORV_BUILD_PROGRAMS)
    set(orv_tool_targets orv_store_tool)
else()
    set(orv_excluded_headers PATTERN tool EXCLUDE)
endif()
install(DIRECTORY orv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h"
        ${orv_excluded_headers})

list(TRANSFORM ORV_LAYERS PREPEND orv_ OUTPUT_VARIABLE ORV_LAYER_TARGETS)
install(TARGETS orv ${ORV_LAYER_TARGETS} ${orv_tool_targets} EXPORT orvTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(ORV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orv)
install(EXPORT orvTargets NAMESPACE orv:: DESTINATION ${ORV_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/orvConfig.cmake
                              INSTALL_DESTINATION ${ORV_CMAKE_DIR})
# Before 1.0 a minor release may change the layout of persistent classes and the API, so only
# releases that share major and minor number stand in for each other.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvConfig.cmake ${PROJECT_BINARY_DIR}/orvConfigVersion.cmake
        DESTINATION ${ORV_CMAKE_DIR})

# The prefix is found from the file's own place, so an installation may be moved or installed
# with another --prefix than the one configured.
file(RELATIVE_PATH ORV_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/orv.pc.in ${PROJECT_BINARY_DIR}/orv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
