# Textures, views, pools and programs built from fuzzed guest bytes: the layout from a builder, texel
# read-backs and uploads of fuzzed regions, registrations with fuzzed ids and shader arrays with fuzzed
# headers must never touch host memory outside the records, their entries and the guest window.
vorn_fuzz(nvn_texels
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_texture.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_sampler.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_program.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_state.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/tegra_layout.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_formats.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_frame.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_live.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_memory.cpp
  ARGS -runs=20000 -max_len=512 -len_control=0
  ENV ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_frame.h ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_texture.h
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_program.h ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/tegra_layout.h
          ${CMAKE_SOURCE_DIR}/tests/nvn/nvn_neighbour_stubs.h)
