# Random command lists walked by the renderer's executor: no record, jump, call or guest write may touch
# host memory outside the guest window, nor may the look-ahead of a pass begun by a clear.
vorn_fuzz(exec
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/passes/pass_lookahead.cpp
  ARGS -runs=20000 -max_len=4096
  ENV ASAN_OPTIONS=detect_leaks=1
  SEED_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/exec_seeds.sh ${CMAKE_BINARY_DIR}/guest/nvn_guest_runner
              ${CMAKE_BINARY_DIR}/guest/exefs
  SEED_DEPENDS guest_fixtures
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/exec.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/exec.h
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/passes/pass_lookahead.h
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/textures/copies.h
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_records.h)
