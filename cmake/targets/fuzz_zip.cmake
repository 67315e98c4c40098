# fuzz_zip_reader and fuzz_zip_ranges: libFuzzer targets over the ZIP
# reader, read whole and read in parts as the update by ranges reads it,
# built in the same clang 16 fuzz build as the other fuzz targets (see
# fuzz.cmake, which gives krv_core the sanitizer and coverage flags).
if(KRV_FUZZ AND NOT TARGET fuzz_zip_reader)
  foreach(name reader ranges)
    add_executable(fuzz_zip_${name} tests/fuzz/zip_${name}_fuzz.cpp)
    target_link_libraries(fuzz_zip_${name} PRIVATE krv_core)
    target_compile_options(fuzz_zip_${name} PRIVATE ${KRV_WARNINGS} -fsanitize=fuzzer)
    target_link_options(fuzz_zip_${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
