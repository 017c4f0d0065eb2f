# The kernel's tests (objects, threads and regions; thread dumps; synchronisation) built with
# ThreadSanitizer over the kernel's own sources, with what it calls outside itself reduced to stubs.
set(tsan_kernel_sources
  ${CMAKE_SOURCE_DIR}/runtime/os/kernel/kernel.cpp ${CMAKE_SOURCE_DIR}/runtime/os/kernel/kernel_sync.cpp
  ${CMAKE_SOURCE_DIR}/runtime/os/kernel/kernel_dump.cpp ${CMAKE_SOURCE_DIR}/runtime/os/kernel/svc.cpp
  ${CMAKE_SOURCE_DIR}/runtime/shell/plat_window.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  ${CMAKE_SOURCE_DIR}/tests/tsan/kernel_stubs.cpp ${CMAKE_SOURCE_DIR}/tests/support/child.cpp)
file(GLOB tsan_kernel_headers ${CMAKE_SOURCE_DIR}/runtime/os/kernel/kernel.h ${CMAKE_SOURCE_DIR}/tests/os/kernel/*.h)
# The guest window's commit spins with a fence that ThreadSanitizer does not model (-Wno-tsan): its
# chunks are claimed with compare-and-swap, which it does.
foreach(t kernel kernel_dump kernel_sync)
  vorn_tsan(${t} SOURCES ${tsan_kernel_sources} LIBS -lgtest -lgtest_main -Wno-tsan
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/os/kernel/test_${t}.cpp ${tsan_kernel_headers})
endforeach()
