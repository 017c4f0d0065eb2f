# The local-play session's threads (host thread, station threads, spawn) with game threads calling in, and
# the hub server client's threads (listing, call answers, lists, checks, look-ups) against the test hub
# server while a panel thread reads their results; built over the layer's own sources with its outside
# calls reduced to stubs; and the direct paths' receiving threads while game threads pick paths.
set(tsan_ldn_sources
  ${CMAKE_SOURCE_DIR}/runtime/net/ldn_session.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ldn_host.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ldn_link.cpp ${CMAKE_SOURCE_DIR}/runtime/net/net_util.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ldn_direct.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ldn_join.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_client.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ldn_ryu.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/emsync.cpp ${CMAKE_SOURCE_DIR}/runtime/net/hitsync.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/partsync.cpp ${CMAKE_SOURCE_DIR}/runtime/net/netsync.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ldn_aux.cpp ${CMAKE_SOURCE_DIR}/runtime/net/hub_client.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/hub_listing.cpp ${CMAKE_SOURCE_DIR}/runtime/net/hub_codes.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ldn_packets.cpp ${CMAKE_SOURCE_DIR}/runtime/net/vsock.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/vsock_calls.cpp ${CMAKE_SOURCE_DIR}/runtime/net/friends.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/friends_thread.cpp ${CMAKE_SOURCE_DIR}/tests/net/ldn_alone.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/room_client.cpp ${CMAKE_SOURCE_DIR}/runtime/net/room_hub.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/xbridge.cpp)
set(tsan_ldn_depends ${CMAKE_SOURCE_DIR}/runtime/net/ldn_internal.h ${CMAKE_SOURCE_DIR}/runtime/net/hub_internal.h
  ${CMAKE_SOURCE_DIR}/tests/net/ldn_alone.h)
vorn_tsan(ldn SOURCES ${tsan_ldn_sources} LIBS -lenet -lzstd DEPENDS ${tsan_ldn_depends})
vorn_tsan(direct SOURCES ${tsan_ldn_sources} LIBS -lenet -lzstd DEPENDS ${tsan_ldn_depends} ${CMAKE_SOURCE_DIR}/runtime/net/ldn_paths.h)
vorn_tsan(hub SOURCES ${tsan_ldn_sources} LIBS -lenet -lzstd ARGS $<TARGET_FILE:vorn_test_hub> DEPENDS ${tsan_ldn_depends} vorn_test_hub)
vorn_tsan(friends SOURCES ${tsan_ldn_sources} LIBS -lenet -lzstd ARGS $<TARGET_FILE:vorn_test_hub> DEPENDS ${tsan_ldn_depends} vorn_test_hub)
