# Compiles the Windows sources of the host and its resource script with the
# MinGW cross tools. Linking is not checked here.
#   -DSOURCES=a.cpp;b.cpp -DRESOURCE=x.rc -DINCLUDES=dir;dir -DOUT=dir
find_program(MINGW_CXX x86_64-w64-mingw32-g++ REQUIRED)
find_program(MINGW_WINDRES x86_64-w64-mingw32-windres REQUIRED)
file(MAKE_DIRECTORY ${OUT})
set(include_flags)
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
foreach(source IN LISTS SOURCES)
  get_filename_component(name ${source} NAME_WE)
  execute_process(
    COMMAND ${MINGW_CXX} -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE ${include_flags}
            -c ${source} -o ${OUT}/${name}.o
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "MinGW could not compile ${source}")
  endif()
endforeach()
get_filename_component(resource_dir ${RESOURCE} DIRECTORY)
execute_process(
  COMMAND ${MINGW_WINDRES} -I${resource_dir} -O coff ${RESOURCE} -o ${OUT}/resources.o
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "windres could not compile ${RESOURCE}")
endif()
message(STATUS "Windows sources and resources compiled")
