# The HID and time shared memories are made once even when several threads ask first at the same time.
vorn_tsan(ipc_shmem
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/services/hid_service.cpp ${CMAKE_SOURCE_DIR}/runtime/os/services/time_service.cpp)
