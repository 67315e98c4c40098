# Benchmarks: native only, run by scripts/bench-hash.sh,
# scripts/bench-download.sh and scripts/bench-delta.sh (never by the tests).
if(NOT WIN32)
  add_executable(krv-bench-hash bench/bench_hash.cpp)
  target_link_libraries(krv-bench-hash PRIVATE krv_core)
  target_compile_options(krv-bench-hash PRIVATE ${KRV_WARNINGS})

  add_executable(krv-bench-download bench/bench_download.cpp)
  target_link_libraries(krv-bench-download PRIVATE krv_core)
  target_compile_options(krv-bench-download PRIVATE ${KRV_WARNINGS})

  add_executable(krv-bench-delta bench/bench_delta.cpp)
  target_link_libraries(krv-bench-delta PRIVATE krv_core)
  target_compile_options(krv-bench-delta PRIVATE ${KRV_WARNINGS})
endif()
