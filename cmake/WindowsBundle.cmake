# The Windows program as one portable folder: the host, the engine, the
# plug-ins, data\app.so with its assets, Qt's DLLs and plug-ins, Qt's own
# translations, and the MinGW runtime.
#
#   cmake --build build/windows --target ferro_windows_bundle   runnable build/windows/bin
#   cmake --install build/windows --prefix <dir>               the same folder in <dir>
#
# Layout (the installer and the zip take it as it is):
#   ferro_lock.exe, ferrolock.exe, ferro_engine.dll, ferro_secure_storage.dll,
#   ferro_url_opener.dll, Qt6*.dll, the runtime DLLs, qt.conf
#   platforms\, styles\, tls\          Qt's plug-ins
#   translations\qtbase_*.qm           Qt's texts for the application's languages
#   data\app.so, data\app_assets\assets\{l10n,fonts,icons}
set(FERRO_QT_TRANSLATIONS_DIR /usr/share/qt6/translations CACHE PATH
    "Qt's .qm files (Debian's qt6-translations-l10n)")

# Names as the host and the documentation use them, without MinGW's "lib".
set_target_properties(ferro_engine ferro_secure_storage ferro_url_opener PROPERTIES PREFIX "")

# Qt's DLLs and plug-ins, from the cross-built prefix.
set(qt_prefix ${QT6_INSTALL_PREFIX})
set(qt_dlls)
foreach(module Core Gui Widgets Network)
  list(APPEND qt_dlls ${qt_prefix}/${QT6_INSTALL_BINS}/Qt6${module}.dll)
endforeach()
set(qt_plugins
  platforms/qwindows.dll
  styles/qwindowsvistastyle.dll
  tls/qschannelbackend.dll)

# The shared C++ runtime the programs and Qt are linked with.
set(runtime_dlls)
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The MinGW runtime ${name} was not found")
  endif()
  get_filename_component(path ${path} REALPATH)
  list(APPEND runtime_dlls ${path})
endforeach()

# Qt's own texts (buttons, dialogs) for the application's languages that Qt
# translates; the rest show Qt's English.
set(qt_translations)
foreach(code ar de es fr ja ko pt_BR ru tr zh_CN)
  set(file ${FERRO_QT_TRANSLATIONS_DIR}/qtbase_${code}.qm)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: apt-get install qt6-translations-l10n")
  endif()
  list(APPEND qt_translations ${file})
endforeach()

# Qt looks for its plug-ins and translations relative to the program's folder.
set(qt_conf ${CMAKE_CURRENT_BINARY_DIR}/qt.conf)
file(WRITE ${qt_conf} "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n")

foreach(file IN LISTS qt_dlls runtime_dlls qt_translations)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing")
  endif()
endforeach()

set(copy_plugins)
foreach(plugin IN LISTS qt_plugins)
  set(source ${qt_prefix}/${QT6_INSTALL_PLUGINS}/${plugin})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "Qt plug-in ${source} is missing")
  endif()
  get_filename_component(folder ${plugin} DIRECTORY)
  list(APPEND copy_plugins
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FERRO_BIN_DIR}/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${FERRO_BIN_DIR}/${folder}/)
  install(FILES ${source} DESTINATION ${folder})
endforeach()

add_custom_target(ferro_windows_bundle
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qt_dlls} ${runtime_dlls} ${qt_conf} ${FERRO_BIN_DIR}/
  ${copy_plugins}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FERRO_BIN_DIR}/translations
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qt_translations} ${FERRO_BIN_DIR}/translations/
  COMMENT "Putting Qt, its plug-ins and translations and the runtime beside ferro_lock.exe"
  VERBATIM)
add_dependencies(ferro_windows_bundle ferro_lock app)
if(TARGET ferrolock)
  add_dependencies(ferro_windows_bundle ferrolock)
endif()

# The portable folder.
install(TARGETS ferro_lock ferro_engine ferro_secure_storage ferro_url_opener
  RUNTIME DESTINATION .
  LIBRARY DESTINATION .
  ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
if(TARGET ferrolock)
  install(TARGETS ferrolock RUNTIME DESTINATION .)
endif()
install(TARGETS app LIBRARY DESTINATION data)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/
  DESTINATION data/app_assets/assets
  PATTERN "*.svg" EXCLUDE
  PATTERN "README.md" EXCLUDE)
install(FILES ${FERRO_ICON_PNGS} DESTINATION data/app_assets/assets/icons)
install(FILES ${qt_dlls} ${runtime_dlls} ${qt_conf} DESTINATION .)
install(FILES ${qt_translations} DESTINATION translations)
