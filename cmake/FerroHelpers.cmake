# ferro_add_test(NAME <target> SOURCES ... LIBS ... [LABELS ...] [ENV ...] [QT])
# One GoogleTest executable per area, registered test by test with CTest.
# Every test runs with FERRO_TEST_RUN=1, the marker that makes background jobs
# run on the calling thread. QT tests get a QApplication (offscreen platform)
# from ferro_qt_test_main instead of gtest_main.
function(ferro_add_test)
  cmake_parse_arguments(T "QT" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ferro_qt_test_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    FERRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" FERRO_BIN_DIR="${FERRO_BIN_DIR}")
  set(env FERRO_TEST_RUN=1 ${T_ENV})
  if(T_QT)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "${env}" LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# ferro_add_fuzz_target(NAME <target> SOURCE <file> LIB <libraries> MAX_LEN <n>
#                       CORPUS <dir> [SEEDS <dir>])
# One libFuzzer program plus a short run of it in the test suite (label fuzz).
# CORPUS is a folder in the build tree: it receives the new inputs, so a run
# never writes into the sources. SEEDS (optional) is only read.
function(ferro_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;SOURCE;MAX_LEN;CORPUS;SEEDS" "LIB" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCE})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIB})
  # FuzzSupport.h and the stepped source it shares with the tests.
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  file(MAKE_DIRECTORY ${F_CORPUS})
  # Seeds from the reference corpora only when they were fetched: libFuzzer
  # stops at a folder that does not exist.
  if(F_SEEDS AND NOT IS_DIRECTORY ${F_SEEDS})
    message(STATUS "${F_NAME}: no seeds in ${F_SEEDS} (scripts/corpora fetches them)")
    set(F_SEEDS "")
  endif()
  add_test(NAME ${F_NAME}
    COMMAND ${F_NAME} -max_total_time=15 -rss_limit_mb=2048 -max_len=${F_MAX_LEN} ${F_CORPUS} ${F_SEEDS})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

# ferro_add_fuzz_targets(TARGETS <name>:<Source> ... LIB <libraries> MAX_LEN <n>
#                        [SEEDS <dir>] [COPY_CORPUS])
# ferro_add_fuzz_target for each pair: program fuzz_<name> from <Source>.cpp,
# corpus in <build>/corpus/<name>. COPY_CORPUS first copies the folder
# corpus/<name> of the sources there.
function(ferro_add_fuzz_targets)
  cmake_parse_arguments(F "COPY_CORPUS" "MAX_LEN;SEEDS" "TARGETS;LIB" ${ARGN})
  set(seeds)
  if(F_SEEDS)
    set(seeds SEEDS ${F_SEEDS})
  endif()
  foreach(pair IN LISTS F_TARGETS)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 target)
    list(GET pair 1 source)
    if(F_COPY_CORPUS)
      file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target} DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/corpus)
    endif()
    ferro_add_fuzz_target(NAME fuzz_${target} SOURCE ${source}.cpp LIB ${F_LIB} MAX_LEN ${F_MAX_LEN}
      CORPUS ${CMAKE_CURRENT_BINARY_DIR}/corpus/${target} ${seeds})
  endforeach()
endfunction()

# ferro_add_area_subdirectories()
# Every subfolder of the calling folder with a CMakeLists.txt is one area;
# areas that need Qt return early when FERRO_WITH_QT is off.
function(ferro_add_area_subdirectories)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
