# What Linux takes from Debian's Qt add-on libraries, for the Windows build.
#
# QCoro: its coroutine types are header-only templates; the headers are used
# from Debian's qcoro-qt6-dev (platform-independent), and the one compiled part
# the application needs, the timer awaiter behind QCoro::sleepFor, is our own
# (app/core/CoroutineTimer.cpp, built into ferro_qcoro). The rest of the
# add-ons have Windows-side replacements where they are used: PNG icons
# (app/ui), the Credential Manager (plugins/secure_storage).
set(FERRO_QCORO_INCLUDE_DIR /usr/include/qcoro6 CACHE PATH "QCoro's headers (Debian's qcoro-qt6-dev)")
if(NOT EXISTS ${FERRO_QCORO_INCLUDE_DIR}/qcoro/qcorotask.h)
  message(FATAL_ERROR "QCoro's headers are missing in ${FERRO_QCORO_INCLUDE_DIR}: apt-get install qcoro-qt6-dev")
endif()

add_library(ferro_qcoro STATIC ${PROJECT_SOURCE_DIR}/app/core/CoroutineTimer.cpp)
# Only the qcoro6 folders: /usr/include itself holds Linux's C headers.
target_include_directories(ferro_qcoro SYSTEM PUBLIC
  ${FERRO_QCORO_INCLUDE_DIR} ${FERRO_QCORO_INCLUDE_DIR}/qcoro ${FERRO_QCORO_INCLUDE_DIR}/QCoro)
# Debian's export headers were generated for ELF visibility; here the code is
# linked in statically.
target_compile_definitions(ferro_qcoro PUBLIC QCOROCORE_STATIC_DEFINE QCORONETWORK_STATIC_DEFINE)
target_link_libraries(ferro_qcoro PUBLIC Qt6::Core)
add_library(QCoro6::Core ALIAS ferro_qcoro)
add_library(QCoro6::Network ALIAS ferro_qcoro)
