# Read by ctest after the discovered list of panel_tests: the cases that take longest, with about
# the seconds each took on a loaded two-core machine, so that a run without timings of its own
# (Testing/Temporary/CTestCostData.txt) starts them first. A name that is gone is ignored.
foreach(entry
    "HttpClient.CompressedBodyIsCountedAfterDecodingAndStopsAtTheLimit=24"
    "HttpClient.BodiesStopAtTheirLimit=12"
    "HttpConnectionReuse.ConcurrentRequestsEachGetAnAnswer=7"
    "HttpConnectionReuse.SequentialRequestsToOneHostShareOneConnection=7"
    "ShScripts.FolderInstallWaitsCopiesKeepsOwnFilesStartsAndDeletesItself=7"
    "ShScripts.FolderInstallFailuresLeaveTheOldInstallationAndTellTheUser=5"
    "SignIn.SignInRacingSignOutLeavesRecordAndClientAgreeing=4")
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 seconds)
  set_tests_properties("${name}" PROPERTIES COST "${seconds}")
endforeach()
