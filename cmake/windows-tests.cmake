# Test files the Windows suite leaves out: they need GTK, or the test servers that are built on
# POSIX sockets and OpenSSL (the fake bot server, the loopback TLS server and its certificates).
# Everything else, and tests/windows/ (the real Win32 facilities), runs under Wine.
set(LINUX_ONLY_TESTS
  "/tests/support/(fake_bot_server|http_test_cert|http_test)\\.cpp$"
  "|/tests/server/api_client_test\\.cpp$"
  "|/tests/services/telemetry_client_test\\.cpp$"
  "|/tests/bridge/"
  "|/tests/update/"
  "|/tests/window/webview_app_test\\.cpp$")
string(JOIN "" LINUX_ONLY_TESTS ${LINUX_ONLY_TESTS})
