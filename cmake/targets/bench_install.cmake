# Install benchmark: native only, run by scripts/bench-install.sh (never by the tests).
if(NOT WIN32)
  add_executable(krv-bench-install bench/bench_install.cpp)
  target_link_libraries(krv-bench-install PRIVATE krv_core)
  target_compile_options(krv-bench-install PRIVATE ${KRV_WARNINGS})
endif()
