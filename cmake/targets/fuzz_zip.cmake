# fuzz_zip_reader: libFuzzer target over the ZIP reader, built in the same
# clang 16 fuzz build as the other fuzz targets (see fuzz.cmake, which gives
# krv_core the sanitizer and coverage flags).
if(KRV_FUZZ AND NOT TARGET fuzz_zip_reader)
  add_executable(fuzz_zip_reader tests/fuzz/zip_reader_fuzz.cpp)
  target_link_libraries(fuzz_zip_reader PRIVATE krv_core)
  target_compile_options(fuzz_zip_reader PRIVATE ${KRV_WARNINGS} -fsanitize=fuzzer)
  target_link_options(fuzz_zip_reader PRIVATE -fsanitize=fuzzer)
endif()
