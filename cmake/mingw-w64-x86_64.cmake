# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 tools. The posix
# thread model is used because GoogleTest and the application need std::mutex
# and std::thread.
#
# By default programs are linked statically, so the host's test programs run
# under Wine without MinGW's DLLs. The application (several DLLs that hand C++
# objects and exceptions to each other) and Qt set
# FERRO_MINGW_STATIC_RUNTIME=OFF and ship one shared C++ runtime instead.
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

if(NOT DEFINED FERRO_MINGW_STATIC_RUNTIME)
  set(FERRO_MINGW_STATIC_RUNTIME ON)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FERRO_MINGW_STATIC_RUNTIME)
if(FERRO_MINGW_STATIC_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
