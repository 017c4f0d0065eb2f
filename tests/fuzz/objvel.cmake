# Object motion's readers of outside input: the vertex shader texts its capture variants are made from (the
# translator's output, or programs.src from the disk cache) and the game's index data.
vorn_fuzz(objvel
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/fsr/fsr_objvel_core.cpp
  ARGS -runs=50000 -max_len=4096
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/fsr/fsr_objvel_core.h)
