# krv-ziplist: prints the ZIP reader's listing; the native differential test
# compares it with another reader's.
if(NOT WIN32 AND NOT TARGET krv-ziplist AND NOT KRV_FUZZ)
  add_executable(krv-ziplist tests/tools/zip_list.cpp)
  target_link_libraries(krv-ziplist PRIVATE krv_core)
  target_compile_options(krv-ziplist PRIVATE ${KRV_WARNINGS})
endif()
