# End-to-end runs of the packaged Windows program under Wine, driven by a shell script from outside
# (xdotool on scripts/test-windows's display). Included by the main CMakeLists in its Windows
# branch. The scenarios share a Wine prefix of their own (set up and removed by fixtures) and run
# one at a time: they start the panel, whose single-instance mutex they would otherwise share.
set(KORVAN_E2E_SCRIPT ${CMAKE_SOURCE_DIR}/tests/windows/e2e/packaged_exe_e2e.sh)
add_test(NAME windows_e2e.prefix_setup COMMAND bash ${KORVAN_E2E_SCRIPT} setup ${CMAKE_BINARY_DIR})
add_test(NAME windows_e2e.prefix_cleanup COMMAND bash ${KORVAN_E2E_SCRIPT} cleanup ${CMAKE_BINARY_DIR})
set_tests_properties(windows_e2e.prefix_setup PROPERTIES FIXTURES_SETUP windows_e2e_prefix TIMEOUT 300)
set_tests_properties(windows_e2e.prefix_cleanup PROPERTIES FIXTURES_CLEANUP windows_e2e_prefix TIMEOUT 120)
foreach(scenario folder onefile second-instance)
  add_test(NAME windows_e2e.${scenario} COMMAND bash ${KORVAN_E2E_SCRIPT} ${scenario} ${CMAKE_BINARY_DIR})
  set_tests_properties(windows_e2e.${scenario} PROPERTIES
    FIXTURES_REQUIRED windows_e2e_prefix RESOURCE_LOCK windows_e2e_panel TIMEOUT 400)
endforeach()
