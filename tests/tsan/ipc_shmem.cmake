# The HID and time shared memories are made once even when several threads ask first at the same time.
vorn_tsan(ipc_shmem
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/hid_service.cpp ${CMAKE_SOURCE_DIR}/runtime/os/time_service.cpp)
