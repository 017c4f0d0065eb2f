# The shader translator, with every accepted text compiled and validated (shaderc and SPIRV-Tools, static).
# Seeds: the test title's programs (draw_data.h of the guest build).
file(GLOB maxwell_fuzz_srcs ${CMAKE_SOURCE_DIR}/runtime/nvn/maxwell/maxwell_*.cpp)
vorn_fuzz(maxwell
  SOURCES ${maxwell_fuzz_srcs} ${CMAKE_SOURCE_DIR}/tools/vornshader_check.cpp
  LIBS -lshaderc_combined -lglslang -lMachineIndependent -lOSDependent -lHLSL -lOGLCompiler -lGenericCodeGen
       -lSPIRV -lSPIRV-Tools-opt -lSPIRV-Tools -lpthread
  FLAGS -I${CMAKE_BINARY_DIR}/guest
  ARGS -runs=2500 -max_len=1200 -len_control=0
  DEPENDS guest_fixtures)
