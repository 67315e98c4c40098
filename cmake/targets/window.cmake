# The window under Wine with a fixed state, for the screenshot tests.
if(WIN32 AND KRV_TESTS)
  add_executable(krv-window-fixture WIN32 ${CMAKE_SOURCE_DIR}/tests/window/window_fixture.cpp)
  target_link_libraries(krv-window-fixture PRIVATE krv_win32)
  target_compile_options(krv-window-fixture PRIVATE ${KRV_WARNINGS})
endif()
