# Fuzzed copy regions, levels, image sizes, blocks and strides: a clipped box must lie in its level and the
# guest bytes its rows are read from must lie in the span the copy checks against the window.
vorn_fuzz(copy_regions
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/textures/copy_regions.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_formats.cpp
  ARGS -runs=50000 -max_len=128
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/textures/copies.h ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/exec.h)
