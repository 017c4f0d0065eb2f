# The whole-road title's ARM modules (main, main with a DT_INIT, sdk, sdk without nn::init::Start), built
# with the guest toolchain (included from tests/guest, whose helpers and folders it uses), and
# road_addrs.h: the guest addresses of their symbols, which the stand-in library road_gen.c is compiled
# against.
find_program(LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
set(ROAD_SRC ${CMAKE_SOURCE_DIR}/tests/road)
set(GUEST_OUTPUTS "")
vorn_guest_elf(road_main PATH road_main SOURCES ${ROAD_SRC}/road_main.S)
vorn_guest_elf(road_main_dtinit PATH road_main SOURCES ${ROAD_SRC}/road_main.S LDFLAGS -init=road_main_dtinit)
vorn_guest_elf(road_sdk PATH road_sdk SOURCES ${ROAD_SRC}/road_sdk.S)
vorn_guest_elf(road_sdk_nostart PATH road_sdk SOURCES ${ROAD_SRC}/road_sdk.S CFLAGS -DROAD_NO_START)
vorn_guest_pack(road_main road_main.nso nso)
vorn_guest_pack(road_main_dtinit road_main_dtinit.nso nso)
vorn_guest_pack(road_sdk road_sdk.nso nso)
vorn_guest_pack(road_sdk_nostart road_sdk_nostart.nso nso)
foreach(elf road_main road_main_dtinit road_sdk road_sdk_nostart)
  set(${elf} ${GUEST_DIR}/${elf}.elf)
endforeach()
# Each ELF with its load address: main and sdk where the loader places them.
add_custom_command(OUTPUT ${GUEST_DIR}/road_addrs.h
  COMMAND ${CMAKE_COMMAND} -DNM=${LLVM_NM} -DOUT=${GUEST_DIR}/road_addrs.h
          "-DMODULES=${road_main}=0x200000;${road_main_dtinit}=0x200000;${road_sdk}=0x2400000;${road_sdk_nostart}=0x2400000"
          -P ${ROAD_SRC}/road_addrs.cmake
  DEPENDS ${road_main} ${road_main_dtinit} ${road_sdk} ${road_sdk_nostart} ${ROAD_SRC}/road_addrs.cmake VERBATIM)
add_custom_target(road_modules ALL DEPENDS ${GUEST_OUTPUTS} ${GUEST_DIR}/road_addrs.h)
add_dependencies(guest_fixtures road_modules)
