# The move logger: the control channel's thread posting action requests, sweeps and snapshot runs while a
# game thread runs the hunter's input update under "movelog:pl_input", over the logger's own sources with
# the rest of the program reduced to stand-ins.
vorn_tsan(movelog
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/movelog.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h ${CMAKE_SOURCE_DIR}/runtime/game/devtools.h)
