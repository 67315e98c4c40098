# The window's portable logic (state, input, layout and pages drawn on a
# Canvas) goes into the core library, so the unit tests exercise it on
# every platform; client/win32 adds the window system on Windows.
file(GLOB KRV_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/ui/*.cpp)
target_sources(krvcore PRIVATE ${KRV_UI_SOURCES})
