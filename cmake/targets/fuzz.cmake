# libFuzzer targets for the code that reads text from the network: the
# manifest reader, the path rules and the URL parser. Built only with
# -DKRV_FUZZ=ON in a build folder of its own configured with clang 16
# (scripts/test.d/30-fuzz.sh shows the exact configuration).
if(NOT KRV_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KRV_FUZZ needs clang (configure with CC=clang-16 CXX=clang++-16)")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "KRV_FUZZ needs clang 16 or newer: std::expected needs conditionally "
                      "trivial destructors, which clang ${CMAKE_CXX_COMPILER_VERSION} lacks")
endif()

# libstdc++ 12 offers std::expected only when __cpp_concepts reports 202002;
# clang 16 implements what that value stands for (P0848) but still reports
# 201907, so the fuzz build states it.
set(KRV_FUZZ_FLAGS -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)
set(KRV_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
# Every layer gets the sanitizers and the coverage instrumentation.
foreach(layer krv_base krv_platform ${KRV_CORE_LIBRARIES})
  target_compile_options(${layer} PUBLIC ${KRV_FUZZ_FLAGS} ${KRV_FUZZ_SANITIZERS})
  target_compile_options(${layer} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${layer} PUBLIC -fsanitize=address,undefined)
endforeach()

foreach(name manifest paths url)
  add_executable(fuzz-${name} tests/fuzz/${name}_fuzz.cpp)
  target_link_libraries(fuzz-${name} PRIVATE krv_core)
  target_compile_options(fuzz-${name} PRIVATE ${KRV_WARNINGS} -fsanitize=fuzzer)
  target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
endforeach()
