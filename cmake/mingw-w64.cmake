# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH=<prefix> ...
# where <prefix> is the library prefix printed by scripts/build-windows-deps.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TABFINCH_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix variant: the win32 one of GCC 12 has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${TABFINCH_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TABFINCH_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TABFINCH_MINGW_TRIPLET}-windres)

# Libraries, headers and packages come only from the MinGW tree and the given
# prefixes, never from the build machine; programs (code generators) the other way round.
set(CMAKE_FIND_ROOT_PATH /usr/${TABFINCH_MINGW_TRIPLET})
foreach(dir IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${dir}")
endforeach()
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${env_prefixes})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Link libgcc, libstdc++ and winpthread statically: the executable then needs
# only the DLLs Windows itself provides.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Debian's MinGW zlib ships an import library beside the static one; FindZLIB
# would take the import library and the program would need zlib1.dll.
if(NOT DEFINED ZLIB_USE_STATIC_LIBS)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
