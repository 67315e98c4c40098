# The stand-in for external programs used by the tests (see tests/standin/standin.cpp).
if(KRV_TESTS)
  add_executable(krv-standin tests/standin/standin.cpp)
  target_link_libraries(krv-standin PRIVATE krv_core)
  target_compile_options(krv-standin PRIVATE ${KRV_WARNINGS})
  add_dependencies(krv-tests krv-standin)
endif()
