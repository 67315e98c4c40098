# fuzz_zip_reader: libFuzzer target over the ZIP reader (clang only, -DKRV_FUZZ=ON).
# It compiles the reader's sources itself so that only they carry the
# fuzzer's coverage instrumentation, independent of how krvcore is built.
if(KRV_FUZZ AND NOT TARGET fuzz_zip_reader)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "fuzz_zip_reader needs clang; skipped")
  else()
    add_executable(fuzz_zip_reader
      tests/fuzz/zip_reader_fuzz.cpp
      client/core/zip_reader.cpp client/core/zip_entry.cpp client/core/error.cpp
      client/core/format.cpp client/core/utf8.cpp
      client/platform/fs.cpp client/platform/fs_${KRV_PLATFORM}.cpp)
    # clang 14 cannot compile libstdc++ 12's <expected>; a small stand-in is used.
    target_include_directories(fuzz_zip_reader BEFORE PRIVATE tests/fuzz/compat client)
    target_compile_options(fuzz_zip_reader PRIVATE ${KRV_WARNINGS} -g -O1
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    target_link_options(fuzz_zip_reader PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_zip_reader PRIVATE ZLIB::ZLIB)
  endif()
endif()
