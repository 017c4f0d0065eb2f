# The camera hooks on a game thread, run through their fake game functions, while the renderer reads the
# captures and menu cameras, sets the jitter and stores menu viewports on another.
vorn_tsan(game_camjit SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/camjit.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/game/camjit.h ${CMAKE_SOURCE_DIR}/runtime/game/camjit_test.h
          ${CMAKE_SOURCE_DIR}/runtime/game/camjit_addrs.h ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h)
