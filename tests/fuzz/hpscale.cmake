# The receiver of the hub host's monster HP settings, over the part's own sources with the rest of the
# program reduced to stand-ins (tests/game/hpscale_alone.cpp).
vorn_fuzz(hpscale
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/hpscale.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
          ${CMAKE_SOURCE_DIR}/tests/game/hpscale_alone.cpp
  FLAGS -I${CMAKE_SOURCE_DIR}/tests
  ARGS -runs=50000 -max_len=6000 -close_fd_mask=2
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/game/hpscale_alone.h ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h
          ${CMAKE_SOURCE_DIR}/runtime/game/hpscale.h)
