# The developer tools for monsters: the control channel's thread moving the training dummy and posting
# forced actions and sweeps while a game thread runs the dummy's collision hook and the tracer's frame
# hook, over the tools' own sources with the rest of the program reduced to stand-ins.
vorn_tsan(devtools
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/dummy.cpp ${CMAKE_SOURCE_DIR}/runtime/game/emtrace.cpp
          ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h ${CMAKE_SOURCE_DIR}/runtime/game/devtools.h
          ${CMAKE_SOURCE_DIR}/runtime/game/devtools_addrs.h)
