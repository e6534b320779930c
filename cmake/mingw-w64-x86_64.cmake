# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 tools. The posix
# thread model is used because GoogleTest needs std::mutex; everything is
# linked statically so the programs run under Wine without MinGW's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FERRO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FERRO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FERRO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FERRO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FERRO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
