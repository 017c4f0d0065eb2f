# Writes the guest addresses of the road modules' symbols as a C header, read from the linked ELFs, so
# that the stand-in's generated functions sit exactly where the ARM code is loaded.
# Usage: cmake -DNM=<llvm-nm> -DOUT=<header> "-DMODULES=<elf>=<load address>;..." [-DPREFIX=<prefix>]
#        -P road_addrs.cmake
# Every symbol road_<name> becomes ROAD_<NAME> (its guest address) and ROAD_FN_<NAME> (f_<hex>); another
# PREFIX (the test title's "title") names the symbols and macros the same way. Builds
# of one module that differ only in their dynamic section are all listed: a function they place at
# different addresses stops the build, since one library serves them all (data keeps the first build's address).
if(NOT PREFIX)
  set(PREFIX road)
endif()
string(TOUPPER "${PREFIX}" UPREFIX)
set(text "/* Written by road_addrs.cmake from the linked ${PREFIX} modules; do not edit. */\n")
string(APPEND text "#ifndef ${UPREFIX}_ADDRS_H\n#define ${UPREFIX}_ADDRS_H\n")
foreach(module ${MODULES})
  string(REPLACE "=" ";" parts "${module}")
  list(GET parts 0 elf)
  list(GET parts 1 base)
  math(EXPR base_value "${base}")
  execute_process(COMMAND ${NM} --defined-only ${elf} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${elf}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line ${lines})
    if(line MATCHES "^([0-9a-fA-F]+) ([a-zA-Z]) ${PREFIX}_([A-Za-z0-9_]+)$")
      set(kind "${CMAKE_MATCH_2}")
      set(name "${CMAKE_MATCH_3}")
      math(EXPR address "${base_value} + 0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
      string(TOUPPER "${name}" upper)
      if(DEFINED seen_${upper})
        # Data may move with the dynamic section; only code must sit at one address in every build.
        if(NOT seen_${upper} STREQUAL address AND kind MATCHES "^[tT]$")
          message(FATAL_ERROR "${PREFIX}_${name} is at ${seen_${upper}} in one build and ${address} in ${elf}")
        endif()
        continue()
      endif()
      set(seen_${upper} ${address})
      string(SUBSTRING "${address}" 2 -1 hex)
      string(TOLOWER "${hex}" hex)
      string(APPEND text "#define ${UPREFIX}_${upper} ${address}u\n#define ${UPREFIX}_FN_${upper} f_${hex}\n")
    endif()
  endforeach()
endforeach()
string(APPEND text "#endif\n")
file(WRITE ${OUT} "${text}")
