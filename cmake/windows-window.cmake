# The Windows window's test support, included by the main CMakeLists in its Windows branch once
# panel_tests exists: a test double of the WebView2 runtime, built as a DLL named and placed like
# the runtime's client DLL, so the host's own runtime look-up finds it through
# WEBVIEW2_BROWSER_EXECUTABLE_FOLDER. Its source is a .cc file so that the test executable's
# tests/*.cpp glob leaves it out.
set(KORVAN_WEBVIEW2_DOUBLE_DIR ${CMAKE_BINARY_DIR}/webview2-runtime-double)
add_library(webview2_runtime_double SHARED
  ${CMAKE_SOURCE_DIR}/tests/windows/webview2_runtime_double/runtime_double.cc)
target_include_directories(webview2_runtime_double PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(webview2_runtime_double PRIVATE
  UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_options(webview2_runtime_double PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(webview2_runtime_double PRIVATE ole32 user32)
set_target_properties(webview2_runtime_double PROPERTIES
  OUTPUT_NAME EmbeddedBrowserWebView
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${KORVAN_WEBVIEW2_DOUBLE_DIR}/EBWebView/x64
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-runtime-double-lib)
add_dependencies(panel_tests webview2_runtime_double)
target_compile_definitions(panel_tests PRIVATE
  KORVAN_WEBVIEW2_DOUBLE_DIR="${KORVAN_WEBVIEW2_DOUBLE_DIR}")
