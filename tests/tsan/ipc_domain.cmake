# Several guest threads on one domain session at once: sub-objects made, used and closed concurrently.
vorn_tsan(ipc_domain
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/ipc/ipc.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp)
