# Test files the Windows suite leaves out: they need GTK, GIO or other Linux-only services (/proc,
# XDG entries, /bin/sh, fork), or OpenSSL (the certificates of the fake server's HTTPS mode), or
# the Linux-only developer tools (tests/tools/).
# Everything else, and tests/windows/ (the real Win32 facilities), runs under Wine; a case inside
# a shared file that needs Linux is compiled there only, or skips with its reason.
set(LINUX_ONLY_TESTS
  "/tests/support/(http_test_cert|run_folders_test|text_test)\\.cpp$"
  "|/tests/shell/data_folder_move_test\\.cpp$"
  "|/tests/window/tray_service_test\\.cpp$"
  "|/tests/update/apply_scripts_sh_test\\.cpp$"
  "|/tests/app/webview_app_test\\.cpp$"
  "|/tests/tools/")
string(JOIN "" LINUX_ONLY_TESTS ${LINUX_ONLY_TESTS})
