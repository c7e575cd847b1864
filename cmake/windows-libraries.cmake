# The libraries of the Windows build: Win32 import libraries, header-only nlohmann-json, spdlog
# and fmt, cpp-httplib's single header, and static libzip and GoogleTest, all made by
# scripts/build-windows-deps into KORVAN_WINDOWS_DEPS.
if(NOT EXISTS "${KORVAN_WINDOWS_DEPS}/done")
  message(FATAL_ERROR "Windows libraries missing in '${KORVAN_WINDOWS_DEPS}': run "
                      "scripts/build-windows-deps <folder> and pass -DKORVAN_WINDOWS_DEPS=<folder>")
endif()
list(APPEND CMAKE_PREFIX_PATH "${KORVAN_WINDOWS_DEPS}/prefix")
find_package(GTest CONFIG REQUIRED)

add_library(korvan_system_libraries INTERFACE)
target_include_directories(korvan_system_libraries SYSTEM INTERFACE
  "${KORVAN_WINDOWS_DEPS}/headers" "${KORVAN_WINDOWS_DEPS}/prefix/include")
# Header-only spdlog and fmt bring <windows.h> into every file: NOSHOWWINDOW keeps its SW_*
# macros from replacing the window code's own constants of those names.
target_compile_definitions(korvan_system_libraries INTERFACE
  UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN NOSHOWWINDOW _WIN32_WINNT=0x0A00 WINVER=0x0A00
  SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
target_link_libraries(korvan_system_libraries INTERFACE
  "${KORVAN_WINDOWS_DEPS}/prefix/lib/libzip.a" z
  winhttp crypt32 bcrypt winmm shell32 shcore ole32 oleaut32 uuid propsys shlwapi user32 gdi32
  advapi32 ws2_32 windowscodecs)
add_library(httplib::httplib INTERFACE IMPORTED)
# Debian's zlib for MinGW, linked statically like everything else.
add_library(ZLIB::ZLIB INTERFACE IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_LINK_LIBRARIES z)
