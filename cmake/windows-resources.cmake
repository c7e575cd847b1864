# The executables' own resources on Windows (windres): the program icon as the first icon group,
# the version from PANEL_APP_VERSION and the application manifest (per-monitor DPI awareness v2,
# Common Controls 6, Windows 10 and 11, asInvoker). Included by the main CMakeLists once the
# executables exist.
enable_language(RC)

# "2.9.22" -> 2,9,22,0: up to four numbers, each its leading digits, missing ones 0.
string(REGEX MATCHALL "[0-9]+" KORVAN_RC_VERSION_PARTS "${PANEL_APP_VERSION}")
list(LENGTH KORVAN_RC_VERSION_PARTS KORVAN_RC_VERSION_COUNT)
while(KORVAN_RC_VERSION_COUNT LESS 4)
  list(APPEND KORVAN_RC_VERSION_PARTS 0)
  list(LENGTH KORVAN_RC_VERSION_PARTS KORVAN_RC_VERSION_COUNT)
endwhile()
list(SUBLIST KORVAN_RC_VERSION_PARTS 0 4 KORVAN_RC_VERSION_PARTS)
string(JOIN "," KORVAN_RC_VERSION_COMMAS ${KORVAN_RC_VERSION_PARTS})

set(KORVAN_RC_ICON "${CMAKE_SOURCE_DIR}/assets/korvan.ico")
set(KORVAN_RC_MANIFEST "${CMAKE_SOURCE_DIR}/src/platform/windows/resources/panel.manifest")
configure_file(${CMAKE_SOURCE_DIR}/src/platform/windows/resources/panel.rc.in
  ${CMAKE_BINARY_DIR}/generated/panel.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/panel.rc PROPERTIES
  OBJECT_DEPENDS "${KORVAN_RC_ICON};${KORVAN_RC_MANIFEST}")
target_sources(korvan-panel-packaged PRIVATE ${CMAKE_BINARY_DIR}/generated/panel.rc)
target_sources(korvan-panel PRIVATE ${CMAKE_BINARY_DIR}/generated/panel.rc)

# Version blocks are read back: the runtime loader reads its runtime's, the tests the program's.
target_link_libraries(korvan_core PUBLIC version)
# The tests read the packaged executable's resources back.
add_dependencies(panel_tests korvan-panel-packaged)
target_compile_definitions(panel_tests PRIVATE
  KORVAN_PACKAGED_EXE="$<TARGET_FILE:korvan-panel-packaged>")
