# Cross build for 64-bit Windows with MinGW-w64 (posix thread model: std::thread, std::mutex and
# std::condition_variable work). Everything is linked statically, so the .exe needs no MinGW DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# The MinGW sysroot (Debian's zlib for MinGW lives here) and the folder of the third-party
# Windows libraries that scripts/build-windows-deps makes.
set(KORVAN_WINDOWS_DEPS "" CACHE PATH "Third-party Windows libraries (scripts/build-windows-deps)")
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${KORVAN_WINDOWS_DEPS}/prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# LLVM's archiver indexes the large static libraries in a second where GNU ranlib takes many
# minutes (the objects carry many template instances each). (GNU ld stays: the Debian cross
# compiler is bound to it and ignores -fuse-ld.)
find_program(KORVAN_LLVM_AR NAMES llvm-ar)
find_program(KORVAN_LLVM_RANLIB NAMES llvm-ranlib)
if(KORVAN_LLVM_AR AND KORVAN_LLVM_RANLIB)
  set(CMAKE_AR ${KORVAN_LLVM_AR} CACHE FILEPATH "Archiver")
  set(CMAKE_RANLIB ${KORVAN_LLVM_RANLIB} CACHE FILEPATH "Archive indexer")
endif()

# Test programs run under Wine (through scripts/wine-run, which starts a program again when Wine
# failed to start it at all), so GoogleTest can list their tests.
find_program(KORVAN_WINE NAMES wine wine-stable)
if(KORVAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ${KORVAN_WINE})
endif()
