# Test files the Windows suite leaves out: they need GTK, GIO or other Linux-only services (/proc,
# XDG entries, /bin/sh), or the test servers that are built on POSIX sockets and OpenSSL (the fake
# bot server, the loopback TLS server and its certificates). Everything else, and tests/windows/
# (the real Win32 facilities), runs under Wine.
set(LINUX_ONLY_TESTS
  "/tests/support/(fake_bot_server|http_test_cert|http_test|http_connection_reuse_test)\\.cpp$"
  "|/tests/support/(json_file_test|run_folders_test|desktop_entry_test|text_test)\\.cpp$"
  "|/tests/shell/data_folder_move_test\\.cpp$"
  "|/tests/server/api_client_test\\.cpp$"
  "|/tests/services/(telemetry_client_test|autostart_test)\\.cpp$"
  "|/tests/notify/aumid_setup_test\\.cpp$"
  "|/tests/window/tray_service_test\\.cpp$"
  "|/tests/bridge/"
  "|/tests/update/"
  "|/tests/app/webview_app_test\\.cpp$")
string(JOIN "" LINUX_ONLY_TESTS ${LINUX_ONLY_TESTS})
