# The small-monster synchronisation with its tick, hooks and filter on game threads while network threads
# deliver its messages, built over its own sources with its outside calls reduced to stubs.
vorn_tsan(emsync
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/net/emsync.cpp ${CMAKE_SOURCE_DIR}/runtime/net/netsync.cpp
          ${CMAKE_SOURCE_DIR}/tests/net/netsync_alone.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/net/netsync_alone.h ${CMAKE_SOURCE_DIR}/tests/net/netsync_image.h ${CMAKE_SOURCE_DIR}/runtime/net/netsync.h
          ${CMAKE_SOURCE_DIR}/runtime/net/netsync_addrs.h)
