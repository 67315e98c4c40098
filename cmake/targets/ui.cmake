# The window's portable logic (state, input, layout and pages drawn on a
# Canvas) goes into the core library, so the unit tests exercise it on
# every platform; client/win32 adds the window system on Windows.
file(GLOB KRV_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/ui/*.cpp)
target_sources(krvcore PRIVATE ${KRV_UI_SOURCES})

# The window under Wine with a fixed state, for the screenshot tests.
if(WIN32 AND KRV_TESTS)
  file(GLOB KRV_WIN32_WINDOW CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/win32/*.cpp)
  list(FILTER KRV_WIN32_WINDOW EXCLUDE REGEX "native_client\\.cpp$")
  add_executable(krv-window-fixture WIN32 ${CMAKE_SOURCE_DIR}/tests/window/window_fixture.cpp
                                          ${KRV_WIN32_WINDOW})
  target_link_libraries(krv-window-fixture PRIVATE krvcore)
  target_compile_options(krv-window-fixture PRIVATE ${KRV_WARNINGS})
endif()
