# The [Actions...] sections of a settings file and single binding values, with seeds written here.
file(GLOB fuzz_act_config_srcs ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
set(fuzz_act_srcs ${fuzz_act_config_srcs} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
    ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/standin_renderer.cpp
    ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud_preview_boxes.cpp
    ${CMAKE_SOURCE_DIR}/runtime/input/act_table.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_file.cpp)
set(act_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz_act_seeds)
file(WRITE ${act_seeds}/file1 "[Actions]\nEnable=1\nConfirmTargets=0x11, 5;9\nScheme=Keyboard\n[Actions.Pad]\nDodge = pad:south | key:Q+mouse:left\n")
file(WRITE ${act_seeds}/file2 "[Display]\nMode=x\n[actions.kbm.weapon.Class2]\r\nConfirm = key:Keypad Hash # c\r\nCancel=None\n[Actions.Foo]\nx\n")
file(WRITE ${act_seeds}/binding1 "key:A+key:B+key:C | sw:kczr | mouse:wheelup")
file(WRITE ${act_seeds}/binding2 "key:#100|key:Return2|pad:#5|none")
vorn_fuzz(act_file SOURCES ${fuzz_act_srcs} ARGS -runs=30000 -max_len=4000 SEED_DIRS ${act_seeds} DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_act.h)
vorn_fuzz(act_binding SOURCES ${fuzz_act_srcs} ARGS -runs=50000 -max_len=600 SEED_DIRS ${act_seeds} DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_act.h)
