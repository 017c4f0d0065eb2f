# The whole-road title's ARM modules, built with the guest toolchain (included from tests/guest, whose
# helpers and folders it uses), and road_addrs.h: the guest addresses of their symbols, which the
# stand-in library road_gen.c is compiled against.
find_program(LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
set(ROAD_SRC ${CMAKE_SOURCE_DIR}/tests/road)
set(GUEST_OUTPUTS "")
vorn_guest_elf(road_main PATH road_main SOURCES ${ROAD_SRC}/road_main.S)
vorn_guest_elf(road_sdk PATH road_sdk SOURCES ${ROAD_SRC}/road_sdk.S)
vorn_guest_elf(road_sdk_nostart PATH road_sdk SOURCES ${ROAD_SRC}/road_sdk.S CFLAGS -DROAD_NO_START)
vorn_guest_pack(road_main road_main.nso nso)
vorn_guest_pack(road_sdk road_sdk.nso nso)
vorn_guest_pack(road_sdk_nostart road_sdk_nostart.nso nso)
add_custom_command(OUTPUT ${GUEST_DIR}/road_addrs.h
  COMMAND ${CMAKE_COMMAND} -DNM=${LLVM_NM} -DOUT=${GUEST_DIR}/road_addrs.h
          "-DMODULES=${GUEST_DIR}/road_main.elf=0x200000;${GUEST_DIR}/road_sdk.elf=0x2400000"
          -P ${ROAD_SRC}/road_addrs.cmake
  DEPENDS ${GUEST_DIR}/road_main.elf ${GUEST_DIR}/road_sdk.elf ${ROAD_SRC}/road_addrs.cmake VERBATIM)
add_custom_target(road_modules ALL DEPENDS ${GUEST_OUTPUTS} ${GUEST_DIR}/road_addrs.h)
add_dependencies(guest_fixtures road_modules)
