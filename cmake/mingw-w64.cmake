# Cross build for 64-bit Windows with Debian's mingw-w64, the POSIX threads
# flavour (std::thread needs winpthreads). Everything is linked statically, so
# the programs run without any extra DLL beside them.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DLOCATOR_BUILD_UI=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LOCATOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LOCATOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LOCATOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LOCATOR_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LOCATOR_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${LOCATOR_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${LOCATOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static pulls libwinpthread in as an archive too; without it the threads
# library would still want libwinpthread-1.dll at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and tools run under Wine on this machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
