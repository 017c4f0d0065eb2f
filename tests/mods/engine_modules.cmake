# The engine modules of the engine-module tests, one variant per folder <name>/<name>.so under
# <build>/tests/engine_modules.
set(_long "A display name of seventy characters, cut to sixty-three by the host.")
set(ENGINE_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/engine_modules)
set(ENGINE_TEST_MODULES "")
foreach(variant "good;DISPLAY_NAME=\"Good Module\"" "plain;" "noversion;NO_API" "neither;NO_SYMBOLS" "v2;API_VERSION=2"
                "declines;DECLINES" "longname;DISPLAY_NAME=\"${_long}\"" "exits;DECLINES;REGISTERS_EXIT" "second;")
  list(GET variant 0 name)
  list(SUBLIST variant 1 -1 defs)
  add_library(engine_test_${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/mods/engine_module.cpp)
  target_include_directories(engine_test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/runtime)
  target_compile_definitions(engine_test_${name} PRIVATE ENGINE_VARIANT="${name}" ${defs})
  if(NOT "${defs}" MATCHES "API_VERSION")
    target_compile_definitions(engine_test_${name} PRIVATE API_VERSION=1)
  endif()
  set_target_properties(engine_test_${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${ENGINE_TEST_DIR}/${name})
  list(APPEND ENGINE_TEST_MODULES engine_test_${name})
endforeach()
if(TARGET test_engine_modules)
  add_dependencies(test_engine_modules ${ENGINE_TEST_MODULES})
  target_compile_definitions(test_engine_modules PRIVATE ENGINE_TEST_DIR="${ENGINE_TEST_DIR}")
endif()
