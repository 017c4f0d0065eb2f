# The camera-capture store: captures pushed on one thread while the renderer reads and sets it on another.
vorn_tsan(game_camjit SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/standin_camjit.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/game/camjit.h)
