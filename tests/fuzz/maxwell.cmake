# The shader translator, with every accepted text compiled and validated (shaderc and SPIRV-Tools, static).
file(GLOB maxwell_fuzz_srcs ${CMAKE_SOURCE_DIR}/runtime/nvn/maxwell_*.cpp)
vorn_fuzz(maxwell
  SOURCES ${maxwell_fuzz_srcs} ${CMAKE_SOURCE_DIR}/tools/vornshader_check.cpp
  LIBS -lshaderc_combined -lglslang -lMachineIndependent -lOSDependent -lHLSL -lOGLCompiler -lGenericCodeGen
       -lSPIRV -lSPIRV-Tools-opt -lSPIRV-Tools -lpthread
  ARGS -runs=2500 -max_len=1200 -len_control=0)
