# The setup program krv-setup.exe (Windows only): it carries the built client,
# gzip-compressed, as the embedded file "static/KRV-Client.exe.gz" together
# with the client's SHA-256, so rebuilding the client rebuilds the setup.
# It links the two lowest layers, base and platform, and nothing above them;
# it shares no state with the client, which it meets only through files
# and process starts.

set(KRV_SETUP_DIR ${CMAKE_SOURCE_DIR}/setup)

# Whether a library lies above the platform layer: a krv_ library other
# than krv_base and krv_platform (core, any krv_core_*, tool, ui, win32,
# headless), or one built from client/ sources outside base/ and platform/.
function(krv_setup_above_platform target out)
  set(above FALSE)
  if(target MATCHES "^krv_" AND NOT target MATCHES "^krv_(base|platform)$")
    set(above TRUE)
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(NOT imported)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE)
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${source}")
      if(rel MATCHES "^client/" AND NOT rel MATCHES "^client/(base|platform)/")
        set(above TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${above} PARENT_SCOPE)
endfunction()

# The setup links base and platform and nothing above them. Run once the
# whole project is configured, so that a link added anywhere counts: every
# library that the setup's library and programs reach through their link
# libraries, directly or not, is looked at, and the configure fails on one
# above the platform, as it does when they build such sources themselves.
function(krv_setup_check_links)
  set(refused)
  foreach(root krvsetup krv-setup krv-setup-baddigest krv-setup-tests krv-fake-powershell
               krv-setup-update-old krv-setup-update-new)
    if(NOT TARGET ${root})
      continue()
    endif()
    set(queue ${root})
    set(seen ${root})
    krv_setup_above_platform(${root} above)
    if(above)
      list(APPEND refused "  ${root} builds client sources above the platform\n")
    endif()
    while(queue)
      list(POP_FRONT queue from)
      get_target_property(imported ${from} IMPORTED)
      set(links)
      get_target_property(interface ${from} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      if(NOT imported)
        get_target_property(direct ${from} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      foreach(item IN LISTS links)
        # A static library's private links reach its users as $<LINK_ONLY:...>.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(NOT TARGET "${item}")
          continue()
        endif()
        get_target_property(aliased ${item} ALIASED_TARGET)
        if(aliased)
          set(item ${aliased})
        endif()
        if(item IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${item})
        list(APPEND queue ${item})
        krv_setup_above_platform(${item} above)
        if(above)
          set(through "")
          if(NOT from STREQUAL root)
            set(through " (through ${from})")
          endif()
          list(APPEND refused "  ${root} links ${item}${through}\n")
        endif()
      endforeach()
    endwhile()
  endforeach()
  if(refused)
    string(JOIN "" lines ${refused})
    message(FATAL_ERROR "The setup links only base and platform, never a layer above them:\n"
                        "${lines}")
  endif()
endfunction()
cmake_language(DEFER CALL krv_setup_check_links)

set(KRV_SETUP_PORTABLE ${KRV_SETUP_DIR}/paths.cpp ${KRV_SETUP_DIR}/ps_encoded.cpp
                       ${KRV_SETUP_DIR}/shell_scripts.cpp ${KRV_SETUP_DIR}/gzip_reader.cpp
                       ${KRV_SETUP_DIR}/update.cpp)

if(NOT WIN32)
  # The portable pieces are unit-tested natively as well.
  if(KRV_TESTS)
    add_executable(krv-setup-tests ${KRV_SETUP_PORTABLE} ${KRV_SETUP_DIR}/tests/portable_test.cpp
                                   ${KRV_SETUP_DIR}/tests/gzip_reader_test.cpp
                                   ${KRV_SETUP_DIR}/tests/update_args_test.cpp)
    target_include_directories(krv-setup-tests PRIVATE ${KRV_SETUP_DIR})
    target_link_libraries(krv-setup-tests PRIVATE krv_base ZLIB::ZLIB GTest::gtest_main)
    target_compile_options(krv-setup-tests PRIVATE ${KRV_WARNINGS})
  endif()
  return()
endif()

file(GLOB KRV_SETUP_WIN32 CONFIGURE_DEPENDS ${KRV_SETUP_DIR}/*_windows.cpp)
set(KRV_SETUP_PAYLOAD_PY ${CMAKE_SOURCE_DIR}/cmake/setup_payload.py)
list(REMOVE_ITEM KRV_SETUP_WIN32 ${KRV_SETUP_DIR}/main_windows.cpp)
add_library(krvsetup STATIC ${KRV_SETUP_PORTABLE} ${KRV_SETUP_WIN32})
target_include_directories(krvsetup PUBLIC ${KRV_SETUP_DIR})
target_compile_options(krvsetup PRIVATE ${KRV_WARNINGS})
# The Windows definitions (UNICODE, the target version) come with krv_base.
target_link_libraries(krvsetup PUBLIC krv_base krv_platform ${KRV_ZLIB} user32 gdi32 ole32 shell32
                                       uuid version Threads::Threads)

# The payload: one gzip member named KRV-Client.exe, and the digest source.
set(KRV_SETUP_GEN ${CMAKE_BINARY_DIR}/setup)
set(KRV_SETUP_PAYLOAD ${KRV_SETUP_GEN}/static/KRV-Client.exe.gz)
set(KRV_SETUP_DIGEST ${KRV_SETUP_GEN}/payload_digest.cpp)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# A release packs the client after it has been signed (scripts/release.sh):
# the client file the setup carries may be named; by default it is the one
# built here.
set(KRV_SETUP_CLIENT "" CACHE FILEPATH "The client executable the setup carries (default: built)")
if(KRV_SETUP_CLIENT)
  set(KRV_SETUP_CLIENT_FILE ${KRV_SETUP_CLIENT})
else()
  set(KRV_SETUP_CLIENT_FILE $<TARGET_FILE:krv-client>)
endif()
add_custom_command(
  OUTPUT ${KRV_SETUP_PAYLOAD} ${KRV_SETUP_DIGEST}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KRV_SETUP_GEN}/static
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/setup_payload.py
          ${KRV_SETUP_CLIENT_FILE} ${KRV_SETUP_PAYLOAD} ${KRV_SETUP_DIGEST} ${PROJECT_VERSION}
  DEPENDS krv-client ${KRV_SETUP_CLIENT_FILE} ${CMAKE_SOURCE_DIR}/cmake/setup_payload.py
  COMMENT "Packing KRV-Client.exe for the setup"
  VERBATIM)

set(KRV_SETUP_ICON ${CMAKE_SOURCE_DIR}/client/res/krv.ico)
set(KRV_SETUP_MANIFEST ${CMAKE_SOURCE_DIR}/client/res/app.manifest)
configure_file(${KRV_SETUP_DIR}/res/setup.rc.in ${KRV_SETUP_GEN}/setup.rc @ONLY)
set(KRV_SETUP_RC ${KRV_SETUP_GEN}/setup.rc)
set_source_files_properties(${KRV_SETUP_RC} PROPERTIES OBJECT_DEPENDS
                            "${KRV_SETUP_PAYLOAD};${KRV_SETUP_ICON};${KRV_SETUP_MANIFEST}")

# One setup program; the digest source is what tells the variants apart.
function(krv_setup_program name digest_source)
  add_executable(${name} WIN32 ${KRV_SETUP_DIR}/main_windows.cpp ${digest_source} ${KRV_SETUP_RC})
  target_link_libraries(${name} PRIVATE krvsetup)
  target_compile_options(${name} PRIVATE ${KRV_WARNINGS})
endfunction()

krv_setup_program(krv-setup ${KRV_SETUP_DIGEST})

if(KRV_TESTS)
  # The same program with a built-in digest that the payload cannot match.
  krv_setup_program(krv-setup-baddigest ${KRV_SETUP_DIR}/tests/bad_digest.cpp)

  # Stand-in for powershell.exe: records what it was given and exits as told.
  add_executable(krv-fake-powershell ${KRV_SETUP_DIR}/tests/fake_powershell.cpp)
  target_compile_options(krv-fake-powershell PRIVATE ${KRV_WARNINGS})
  target_compile_definitions(krv-fake-powershell PRIVATE UNICODE _UNICODE)
  target_link_libraries(krv-fake-powershell PRIVATE shell32)

  file(GLOB KRV_SETUP_TEST_SOURCES CONFIGURE_DEPENDS ${KRV_SETUP_DIR}/tests/*_test.cpp
                                                    ${KRV_SETUP_DIR}/tests/setup_env.cpp)
  add_executable(krv-setup-tests ${KRV_SETUP_TEST_SOURCES} ${KRV_SETUP_DIGEST} ${KRV_SETUP_RC})
  target_link_libraries(krv-setup-tests PRIVATE krvsetup GTest::gtest_main)
  target_compile_options(krv-setup-tests PRIVATE ${KRV_WARNINGS})
  add_dependencies(krv-setup-tests krv-fake-powershell krv-setup krv-setup-baddigest
                   krv-setup-update-old krv-setup-update-new)

  # The update's black-box runs: two setups, at an old and a new version,
  # each carrying a stand-in client of its version (tests/update_client.cpp)
  # that plays the client's side of the handover. The new one can be held
  # after a step of its replacing (tests/pause_hook.cpp).
  foreach(variant IN ITEMS old new)
    if(variant STREQUAL "old")
      set(v 1.5.0)
    else()
      set(v 1.6.0)
    endif()
    set(gen ${KRV_SETUP_GEN}/update-${variant})
    set(client krv-update-client-${variant})
    string(REPLACE "." "," vcommas "${v}")
    string(CONCAT rc
         "#include <winver.h>\n"
         "VS_VERSION_INFO VERSIONINFO\nFILEVERSION ${vcommas},0\nPRODUCTVERSION ${vcommas},0\n"
         "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n    BEGIN\n"
         "      VALUE \"ProductVersion\", \"${v}\"\n    END\n  END\n"
         "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\nEND\n")
    # Written only when it changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${gen}/client.rc CONTENT "${rc}" @ONLY)
    add_executable(${client} ${KRV_SETUP_DIR}/tests/update_client.cpp ${gen}/client.rc)
    target_compile_options(${client} PRIVATE ${KRV_WARNINGS})
    target_compile_definitions(${client} PRIVATE UNICODE _UNICODE KRV_UPDATE_CLIENT_VERSION="${v}")
    target_link_options(${client} PRIVATE -municode)
    add_custom_command(
      OUTPUT ${gen}/static/KRV-Client.exe.gz ${gen}/payload.cpp
      COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}/static
      COMMAND Python3::Interpreter ${KRV_SETUP_PAYLOAD_PY} $<TARGET_FILE:${client}>
              ${gen}/static/KRV-Client.exe.gz ${gen}/payload.cpp ${v}
      DEPENDS ${client} $<TARGET_FILE:${client}> ${KRV_SETUP_PAYLOAD_PY}
      VERBATIM)
    set(KRV_SETUP_PAYLOAD ${gen}/static/KRV-Client.exe.gz)
    configure_file(${KRV_SETUP_DIR}/res/setup.rc.in ${gen}/setup.rc @ONLY)
    set_source_files_properties(${gen}/setup.rc PROPERTIES OBJECT_DEPENDS
                                "${KRV_SETUP_PAYLOAD};${KRV_SETUP_ICON};${KRV_SETUP_MANIFEST}")
    add_executable(krv-setup-update-${variant} WIN32 ${KRV_SETUP_DIR}/main_windows.cpp
                                               ${gen}/payload.cpp ${gen}/setup.rc)
    target_link_libraries(krv-setup-update-${variant} PRIVATE krvsetup)
    target_compile_options(krv-setup-update-${variant} PRIVATE ${KRV_WARNINGS})
  endforeach()
  target_sources(krv-setup-update-new PRIVATE ${KRV_SETUP_DIR}/tests/pause_hook.cpp)
  add_dependencies(krv-tests krv-setup)
endif()
