# The virtual sockets with game threads blocked in their calls while link threads deliver, built over
# the layer's own sources with its outside calls reduced to stubs.
vorn_tsan(vsock
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/net/ldn_session.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ldn_host.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/ldn_link.cpp ${CMAKE_SOURCE_DIR}/runtime/net/net_util.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/ldn_direct.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ldn_join.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_client.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ldn_ryu.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/emsync.cpp ${CMAKE_SOURCE_DIR}/runtime/net/hitsync.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/partsync.cpp ${CMAKE_SOURCE_DIR}/runtime/net/netsync.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/ldn_aux.cpp ${CMAKE_SOURCE_DIR}/runtime/net/hub_client.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/hub_listing.cpp ${CMAKE_SOURCE_DIR}/runtime/net/hub_codes.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/ldn_packets.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/vsock.cpp ${CMAKE_SOURCE_DIR}/runtime/net/vsock_calls.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/friends.cpp ${CMAKE_SOURCE_DIR}/runtime/net/friends_thread.cpp
          ${CMAKE_SOURCE_DIR}/tests/net/ldn_alone.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/room_client.cpp ${CMAKE_SOURCE_DIR}/runtime/net/room_hub.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/xbridge.cpp
  LIBS -lenet -lzstd
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/ldn_internal.h ${CMAKE_SOURCE_DIR}/runtime/net/hub_internal.h ${CMAKE_SOURCE_DIR}/runtime/net/vsock.h
          ${CMAKE_SOURCE_DIR}/tests/net/ldn_alone.h)
