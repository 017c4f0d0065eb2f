# The send-rate counter: network threads counting datagrams while game threads send through its hook, over
# the tool's own sources with the rest of the program reduced to stand-ins.
vorn_tsan(netrate
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/netrate.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h ${CMAKE_SOURCE_DIR}/runtime/game/net_calls.h)
