# The mods' readers of outside input: game archives (full and header-only, then the partial check), the
# load-order text and the module patch files (IPS, IPS32, text patches). Their seed corpora are written at build time.
set(MODS_FUZZ_SRCS ${CMAKE_SOURCE_DIR}/runtime/mods/arc.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/mods_order.cpp
    ${CMAKE_SOURCE_DIR}/runtime/mods/mods_walk.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
    ${CMAKE_SOURCE_DIR}/runtime/shell/plat_file.cpp)

# vorn_fuzz_seed(<target> <file> <hex bytes>): one seed file of the given bytes under fuzz_seeds_<target>.
function(vorn_fuzz_seed target file hex)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds_${target})
  string(LENGTH "${hex}" len)
  set(escaped "")
  math(EXPR last "${len} - 2")
  foreach(i RANGE 0 ${last} 2)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR value "0x${byte}" OUTPUT_FORMAT DECIMAL)
    math(EXPR o1 "${value} / 64")
    math(EXPR o2 "(${value} / 8) % 8")
    math(EXPR o3 "${value} % 8")
    string(APPEND escaped "\\${o1}${o2}${o3}")
  endforeach()
  add_custom_command(OUTPUT ${dir}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND sh -c "printf '${escaped}' > ${dir}/${file}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY VORN_FUZZ_SEEDS_${target} ${dir}/${file})
endfunction()

string(HEX "PATCH" p0)
string(HEX "EOF" p1)
set(ips_hex "${p0}0001040004414243440002000000035A${p1}")
string(HEX "IPS32" q0)
string(HEX "EEOF" q1)
set(ips32_hex "${q0}00000120000278790000013000000005AA${q1}")
string(HEX "@enabled\n@nsobid-0123456789ABCDEF\n@little-endian\n0104 0A0B0C0D\n@flag offset_shift 0x100\n0008 \"a\\n\" // c\n@stop\n" pchtxt_hex)
# An archive of two entries ("a" kind 1, "b" kind 0) whose data follow the table, opened fully (00) and
# header-only (01), and a partial one naming the fixed game archive's first entry.
set(arc_two "415243000100020000000000")
string(APPEND arc_two "61000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000" "01000000" "02000000" "00000000" "AC000000")
string(APPEND arc_two "62000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000" "00000000" "01000000" "07000000" "AE000000")
string(APPEND arc_two "787978")
set(arc_game0 "415243000100010000000000")
string(APPEND arc_game0 "646174612F656E747279302E62696E00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000" "00000000" "04000000" "00000000" "5C000000" "01020304")
vorn_fuzz_seed(arc full.bin "00${arc_two}")
vorn_fuzz_seed(arc header.bin "01${arc_two}")
vorn_fuzz_seed(arc partial.bin "00${arc_game0}")
# Patches: an IPS file with a record and a run, an IPS32 file, a text patch with its directives.
vorn_fuzz_seed(patches ips.bin "0000${ips_hex}")
vorn_fuzz_seed(patches ips32.bin "0001${ips32_hex}")
vorn_fuzz_seed(patches pchtxt.txt "0301${pchtxt_hex}")
# Load orders: marked and plain, with CRLF, blanks and an off line.
vorn_fuzz_seed(load_order marked.txt "23205772697474656E20627920746865204D6F647320746162206F66207468650D0A626574610D0A23206F66663A20416C7068610A")
vorn_fuzz_seed(load_order plain.txt "202009626574610A23206F66663A20782A0A0A7061636B0A")

set(MODS_FUZZ_EXTRA_patches ${CMAKE_SOURCE_DIR}/runtime/mods/mods_patch.cpp)
foreach(target arc load_order patches)
  get_property(seeds GLOBAL PROPERTY VORN_FUZZ_SEEDS_${target})
  add_custom_target(fuzz_seeds_${target} ALL DEPENDS ${seeds})
  vorn_fuzz(${target}
    SOURCES ${MODS_FUZZ_SRCS} ${MODS_FUZZ_EXTRA_${target}}
    ARGS -runs=30000 -max_len=4096
    SEED_DIRS ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds_${target} SEED_DEPENDS fuzz_seeds_${target}
    ENV ASAN_OPTIONS=detect_leaks=1)
endforeach()
