# The hub server client's threads (listing, call answers, lists, checks, look-ups) against the test hub
# server while a panel thread reads their results, built over the multiplayer layer's own sources.
vorn_tsan(hub
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/net/ldn_session.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ldn_host.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/ldn_link.cpp ${CMAKE_SOURCE_DIR}/runtime/net/net_util.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/standin_ldn.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ldn_join.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/ldn_aux.cpp ${CMAKE_SOURCE_DIR}/runtime/net/hub_client.cpp
  ${CMAKE_SOURCE_DIR}/runtime/net/hub_listing.cpp ${CMAKE_SOURCE_DIR}/runtime/net/hub_codes.cpp
  ${CMAKE_SOURCE_DIR}/tests/net/ldn_alone.cpp
  ARGS $<TARGET_FILE:vorn_test_hub>
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/ldn_internal.h ${CMAKE_SOURCE_DIR}/runtime/net/hub_internal.h
          ${CMAKE_SOURCE_DIR}/tests/net/ldn_alone.h vorn_test_hub)
