# The bridge between a RyuLDN hub and room players over fuzzed room packets, hub datagrams, lobby changes
# and member lists, built over the bridge's and the RyuLDN client's sources with the room's calls stubbed.
vorn_fuzz(xbridge SOURCES ${CMAKE_SOURCE_DIR}/runtime/net/xbridge.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_client.cpp
  FLAGS -I${CMAKE_SOURCE_DIR}/tests
  ARGS -runs=4000 -max_len=8192 -close_fd_mask=2
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/xbridge.h ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_client.h)
