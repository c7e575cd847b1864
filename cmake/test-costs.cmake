# Read by ctest after the discovered list of panel_tests: the cases that take longest, with their
# seconds as measured on a loaded two-core machine, so that a run without timings of its own
# starts them first. A name that no longer exists is ignored.
set_tests_properties(
  ShScripts.FolderInstallWaitsCopiesKeepsOwnFilesStartsAndDeletesItself
  PROPERTIES COST 10)
