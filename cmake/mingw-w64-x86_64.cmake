# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers: the posix thread model (std::thread,
# std::mutex) and a static runtime, so every .exe runs on its own without the compiler's DLLs beside it.
# Libraries are looked up in the MinGW sysroot and in the dependency prefix made by scripts/windows_deps.sh
# (VESSA_WIN_DEPS, default /var/cache/vessa-win-deps/prefix); programs (pkg-config, perl) on the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESSA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESSA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESSA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VESSA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VESSA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VESSA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT DEFINED VESSA_WIN_DEPS_PREFIX)
  if(DEFINED ENV{VESSA_WIN_DEPS})
    set(VESSA_WIN_DEPS_PREFIX "$ENV{VESSA_WIN_DEPS}/prefix")
  else()
    set(VESSA_WIN_DEPS_PREFIX "/var/cache/vessa-win-deps/prefix")
  endif()
endif()
set(VESSA_WIN_DEPS_PREFIX "${VESSA_WIN_DEPS_PREFIX}" CACHE PATH "Install prefix of the Windows libraries")
# Try-compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESSA_WIN_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VESSA_MINGW_TRIPLE} ${VESSA_WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
