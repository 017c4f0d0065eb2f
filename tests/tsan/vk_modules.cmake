# A program's modules taken, replaced and given back by pipeline builds on several workers at once.
vorn_tsan(vk_modules SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/program_modules.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/programs.h)
