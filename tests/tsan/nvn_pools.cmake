vorn_tsan(nvn_pools
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_texture.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_sampler.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/tegra_layout.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_formats.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_frame.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_live.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_frame.h ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_texture.h
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_live.h ${CMAKE_SOURCE_DIR}/tests/nvn/nvn_neighbour_stubs.h ${CMAKE_SOURCE_DIR}/tests/tsan/nvn_calls.h)
