# The local-play session's parsers of network input, built over the layer's own sources with its outside
# calls reduced to stubs: a station's stream into the station thread (with the auxiliary fan-out), the
# host's stream into a station's uplink, the LAN search datagrams, the game datagrams of both sides, the
# virtual sockets' delivery and the game's socket calls over fuzzed guest arguments, and the hub server
# client's readers (hub lists, the replies of the list, join and look-up exchanges, session codes and join
# secrets) and the friends service's (hub server answers, friends.txt, friend shares).
set(fuzz_ldn_sources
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
foreach(t ldn_station ldn_lan ldn_uplink hub ldn_datagram vsock_deliver vsock_calls friends)
  vorn_fuzz(${t} SOURCES ${fuzz_ldn_sources} LIBS -lenet -lzstd FLAGS -I${CMAKE_SOURCE_DIR}/tests
    ARGS -runs=20000 -max_len=4096 -close_fd_mask=2
    DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/ldn_internal.h ${CMAKE_SOURCE_DIR}/runtime/net/hub_internal.h ${CMAKE_SOURCE_DIR}/tests/net/ldn_alone.h
            ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_ldn.h ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_vsock.h
            ${CMAKE_SOURCE_DIR}/runtime/net/vsock.h)
endforeach()
