# The renderer update and the frames rendered from it, on arbitrary update inputs.
vorn_fuzz(audren
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/audio/audren_update.cpp ${CMAKE_SOURCE_DIR}/runtime/os/audio/audren_mix.cpp
          ${CMAKE_SOURCE_DIR}/runtime/os/audio/audren_effects.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  ARGS -runs=20000 -max_len=8192
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/os/audio/audren_bare.h ${CMAKE_SOURCE_DIR}/tests/os/audio/audren_layout.h
  ENV ASAN_OPTIONS=detect_leaks=1)
