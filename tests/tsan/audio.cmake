# Renderer updates against frames, and the device queue between its writer, a reader and SDL's thread.
vorn_tsan(audio
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/audio/audren_update.cpp ${CMAKE_SOURCE_DIR}/runtime/os/audio/audren_mix.cpp
          ${CMAKE_SOURCE_DIR}/runtime/os/audio/audren_effects.cpp ${CMAKE_SOURCE_DIR}/runtime/os/audio/audio_device.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/os/audio/audren_layout.h ${CMAKE_SOURCE_DIR}/tests/os/audio/audren_bare.h)
