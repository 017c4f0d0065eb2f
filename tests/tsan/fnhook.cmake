# Hooks, trampolines and kept entry words changing under eight calling threads, over the hooks alone.
vorn_tsan(fnhook SOURCES ${CMAKE_SOURCE_DIR}/runtime/core/fnhook.cpp DEPENDS ${CMAKE_SOURCE_DIR}/runtime/core/fnhook.h)
