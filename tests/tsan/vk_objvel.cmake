# Object motion's build states claimed from two threads and published by the job threads, with the build
# counters taken by the statistics meanwhile, over the job queues and the capture's tables alone.
vorn_tsan(vk_objvel SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/shader_jobs.cpp
  ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/fsr/fsr_objvel_core.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/tsan/job_stubs.h ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/fsr/fsr_objvel_core.h ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/shader_jobs.h)
