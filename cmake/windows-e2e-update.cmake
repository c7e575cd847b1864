# The command-line update check end to end under Wine: a packaged build of the panel of its own
# version whose updater takes a loopback test site from the environment (only main.cpp and the
# test's own two files are compiled for it; the rest is korvan_core), a small reader of message
# boxes, and the script that runs both against the https site of scripts/test-windows.
set(E2E_CHECK_UPDATE_VERSION 2.9.22)
add_executable(e2e_check_update_panel ${CMAKE_SOURCE_DIR}/src/app/main.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/e2e/check_update_panel_build.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/support/https_site.cpp)
target_include_directories(e2e_check_update_panel PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(e2e_check_update_panel PRIVATE korvan_core)
target_compile_definitions(e2e_check_update_panel PRIVATE
  KORVAN_E2E_PANEL_VERSION="${E2E_CHECK_UPDATE_VERSION}")
# A window program like the packaged build, under the packaged build's name, in a folder of its own.
set_target_properties(e2e_check_update_panel PROPERTIES OUTPUT_NAME "${PANEL_EXE_STEM}"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e-check-update)
target_link_options(e2e_check_update_panel PRIVATE -mwindows)

add_executable(e2e_message_box_text ${CMAKE_SOURCE_DIR}/tests/windows/e2e/message_box_text.c)
target_link_libraries(e2e_message_box_text PRIVATE user32)

# Exit code 77: started outside scripts/test-windows, so there is no site to check against.
add_test(NAME e2e_check_update
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/e2e/check-update-e2e.sh
    $<TARGET_FILE:e2e_check_update_panel> $<TARGET_FILE:e2e_message_box_text>
    ${E2E_CHECK_UPDATE_VERSION})
set_tests_properties(e2e_check_update PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
