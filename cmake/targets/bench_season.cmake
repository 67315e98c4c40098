# Season benchmark: native only, run by scripts/bench-season.sh (never by the tests).
if(NOT WIN32)
  add_executable(krv-bench-season bench/bench_season.cpp tests/support/zip_builder.cpp)
  target_include_directories(krv-bench-season PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(krv-bench-season PRIVATE krv_core)
  target_compile_options(krv-bench-season PRIVATE ${KRV_WARNINGS})
endif()
