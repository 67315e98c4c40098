# The program's embedded file set (client/static/): compiled into the core
# library as byte arrays, read through krv::embeddedFile (core/embedded.h).
file(GLOB_RECURSE KRV_EMBEDDED_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/static/*)
set(KRV_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${KRV_EMBEDDED_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/embed_files.py ${KRV_EMBEDDED_CPP}
          ${CMAKE_SOURCE_DIR}/client ${KRV_EMBEDDED_FILES}
  DEPENDS ${KRV_EMBEDDED_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_files.py
  COMMENT "Embedding client/static"
  VERBATIM)
target_sources(krvcore PRIVATE ${KRV_EMBEDDED_CPP})
