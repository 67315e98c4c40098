# Signed-refresh benchmark: native only, run by scripts/bench-signing.sh (never by the tests).
if(NOT WIN32)
  add_executable(krv-bench-signing bench/bench_signing.cpp)
  target_link_libraries(krv-bench-signing PRIVATE krv_core)
  target_compile_options(krv-bench-signing PRIVATE ${KRV_WARNINGS})
endif()
