# pipelines.list headers and records, and the export of what was read, over the pipeline files alone.
vorn_fuzz(pipelines_list
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/pipeline_cache.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/pipelines.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/programs.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/program_modules.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/program_cache.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shader_jobs.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/spirv_reflect.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/hdr_guard.cpp
  LIBS -lvulkan
  ARGS -runs=6000 -max_len=4096
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/pipelines.h ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/programs.h)
