# Plugins loading while their symbols are asked for, and the copy watch's first copies, over the loader
# and the runtime-library replacements alone.
vorn_tsan(loader
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/loader/loader.cpp ${CMAKE_SOURCE_DIR}/runtime/os/loader/hle_libc.cpp
  LIBS -llz4
  ARGS ${CMAKE_BINARY_DIR}/guest
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/loader_alone.h ${CMAKE_SOURCE_DIR}/runtime/os/loader/loader.h guest_fixtures)
