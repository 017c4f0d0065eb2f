# Rich presence's reader of the game's message files, over the part's own sources with the rest of the
# program reduced to stand-ins (tests/game/presence_alone.cpp).
vorn_fuzz(presence
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/presence.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
          ${CMAKE_SOURCE_DIR}/tests/game/presence_alone.cpp ${CMAKE_SOURCE_DIR}/tests/support/gmd_files.cpp
  FLAGS -I${CMAKE_SOURCE_DIR}/tests
  ARGS -runs=50000 -max_len=4000
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/game/presence_alone.h ${CMAKE_SOURCE_DIR}/runtime/game/presence.h
          ${CMAKE_SOURCE_DIR}/tests/support/gmd_files.h)
