# The setup program krv-setup.exe (Windows only): it carries the built client,
# gzip-compressed, as the embedded file "static/KRV-Client.exe.gz" together
# with the client's SHA-256, so rebuilding the client rebuilds the setup.
# It links the two lowest layers, base and platform, and nothing above them;
# it shares no state with the client, which it meets only through files
# and process starts.

set(KRV_SETUP_DIR ${CMAKE_SOURCE_DIR}/setup)
set(KRV_SETUP_PORTABLE ${KRV_SETUP_DIR}/paths.cpp ${KRV_SETUP_DIR}/ps_encoded.cpp
                       ${KRV_SETUP_DIR}/shell_scripts.cpp ${KRV_SETUP_DIR}/gzip_reader.cpp)

if(NOT WIN32)
  # The portable pieces are unit-tested natively as well.
  if(KRV_TESTS)
    add_executable(krv-setup-tests ${KRV_SETUP_PORTABLE} ${KRV_SETUP_DIR}/tests/portable_test.cpp
                                   ${KRV_SETUP_DIR}/tests/gzip_reader_test.cpp)
    target_include_directories(krv-setup-tests PRIVATE ${KRV_SETUP_DIR})
    target_link_libraries(krv-setup-tests PRIVATE krv_base ZLIB::ZLIB GTest::gtest_main)
    target_compile_options(krv-setup-tests PRIVATE ${KRV_WARNINGS})
  endif()
  return()
endif()

file(GLOB KRV_SETUP_WIN32 CONFIGURE_DEPENDS ${KRV_SETUP_DIR}/*_windows.cpp)
list(REMOVE_ITEM KRV_SETUP_WIN32 ${KRV_SETUP_DIR}/main_windows.cpp)
add_library(krvsetup STATIC ${KRV_SETUP_PORTABLE} ${KRV_SETUP_WIN32})
target_include_directories(krvsetup PUBLIC ${KRV_SETUP_DIR})
target_compile_options(krvsetup PRIVATE ${KRV_WARNINGS})
# The Windows definitions (UNICODE, the target version) come with krv_base.
target_link_libraries(krvsetup PUBLIC krv_base krv_platform ${KRV_ZLIB} user32 gdi32 ole32 shell32
                                       uuid Threads::Threads)

# The payload: one gzip member named KRV-Client.exe, and the digest source.
set(KRV_SETUP_GEN ${CMAKE_BINARY_DIR}/setup)
set(KRV_SETUP_PAYLOAD ${KRV_SETUP_GEN}/static/KRV-Client.exe.gz)
set(KRV_SETUP_DIGEST ${KRV_SETUP_GEN}/payload_digest.cpp)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${KRV_SETUP_PAYLOAD} ${KRV_SETUP_DIGEST}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KRV_SETUP_GEN}/static
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/setup_payload.py
          $<TARGET_FILE:krv-client> ${KRV_SETUP_PAYLOAD} ${KRV_SETUP_DIGEST}
  DEPENDS krv-client $<TARGET_FILE:krv-client> ${CMAKE_SOURCE_DIR}/cmake/setup_payload.py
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
  add_dependencies(krv-setup-tests krv-fake-powershell krv-setup krv-setup-baddigest)
  add_dependencies(krv-tests krv-setup)
endif()
