# Monster HP scaling's receiver on a network thread, its row hook on a game thread and its per-frame step
# on the poll thread, over the part's own sources with the rest of the program reduced to stand-ins.
vorn_tsan(hpscale
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/hpscale.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
          ${CMAKE_SOURCE_DIR}/tests/game/hpscale_alone.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/game/hpscale_alone.h ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h
          ${CMAKE_SOURCE_DIR}/runtime/game/hpscale.h ${CMAKE_SOURCE_DIR}/runtime/game/hpscale_addrs.h)
