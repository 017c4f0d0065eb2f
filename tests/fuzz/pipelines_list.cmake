# pipelines.list headers and records, and the export of what was read, over the pipeline files alone.
vorn_fuzz(pipelines_list
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/pipeline_cache.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/pipelines.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/programs.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/program_modules.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/program_cache.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/shader_jobs.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/spirv_reflect.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/hdr/hdr_guard.cpp
  LIBS -lvulkan
  ARGS -runs=6000 -max_len=4096
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/pipelines.h ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/programs.h)
