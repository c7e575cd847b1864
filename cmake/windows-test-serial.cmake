# Read by ctest after the discovered list of panel_tests on Windows: the cases that change the
# Wine prefix for the processes they start (its DPI), so that no other test starts meanwhile.
foreach(name
    "Win32HighDpi.At150PercentTheWindowIsMadeLimitedAndRestoredInUnits")
  set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
endforeach()
