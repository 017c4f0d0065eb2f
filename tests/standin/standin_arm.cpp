/* The real ARM code the stand-in functions stand for, word by word at the same guest addresses; the
   contract test checks every word against the assembler. */
#include <cstring>

#include "shell/plat.h"
#include "standin.h"

// The extern declaration in standin.h gives this const array external linkage, which C++ would
// otherwise withhold. ARM reads pc as the instruction's address plus 8, and two sequences rely on
// that. The ldrls at 0x200084 indexes from 0x20008c, so r0 = 1 loads the word at 0x200090 and
// continues at 0x2000a0, while r0 above 2 takes the branch to 0x2000a8. The entry at 0x2400000
// puts 0x2400008 in r12 and adds 248, which reaches STANDIN_GOT_SLOT, 0x2400100.
const standin_word standin_arm[] = {
    {0x200000, 0xe92d4010, "push {r4, lr}"},
    {0x200004, 0xeb00000d, "bl 0x200040"},
    {0x200008, 0xe12fff32, "blx r2"},
    {0x20000c, 0xe8bd8010, "pop {r4, pc}"},
    {0x200040, 0xe0900001, "adds r0, r0, r1"},
    {0x200044, 0xe12fff1e, "bx lr"},
    {0x200080, 0xe3500002, "cmp r0, #2"},
    {0x200084, 0x979ff100, "ldrls pc, [pc, r0, lsl #2]"},
    {0x200088, 0xea000006, "b 0x2000a8"},
    {0x20008c, 0x00200098, ""},
    {0x200090, 0x002000a0, ""},
    {0x200094, 0x00200040, ""},
    {0x200098, 0xe3a0000a, "mov r0, #10"},
    {0x20009c, 0xe12fff1e, "bx lr"},
    {0x2000a0, 0xe3a0000b, "mov r0, #11"},
    {0x2000a4, 0xe12fff1e, "bx lr"},
    {0x2000a8, 0xe3e00000, "mvn r0, #0"},
    {0x2000ac, 0xe12fff1e, "bx lr"},
    {0x2000c0, 0xef00001e, "svc #0x1e"},
    {0x2000c4, 0xe12fff1e, "bx lr"},
    {0x200100, 0xe7f000f0, "udf #0"},
    {0x200140, 0xec510f0e, "mrrc p15, #0, r0, r1, c14"},
    {0x200144, 0xe12fff1e, "bx lr"},
    {0x200180, 0xe12fff10, "bx r0"},
    {0x2001c0, 0xe1902f9f, "ldrex r2, [r0]"},
    {0x2001c4, 0xe2822001, "add r2, r2, #1"},
    {0x2001c8, 0xe1803f92, "strex r3, r2, [r0]"},
    {0x2001cc, 0xe3530000, "cmp r3, #0"},
    {0x2001d0, 0x1afffffa, "bne 0x2001c0"},
    {0x2001d4, 0xe2511001, "subs r1, r1, #1"},
    {0x2001d8, 0x1afffff8, "bne 0x2001c0"},
    {0x2001dc, 0xe12fff1e, "bx lr"},
    {0x200200, 0xe52de004, "str lr, [sp, #-4]!"},
    {0x200204, 0xebffff8d, "bl 0x200040"},
    {0x200208, 0xe49df004, "ldr pc, [sp], #4"},
    {0x200240, 0xe5900000, "ldr r0, [r0]"},
    {0x200244, 0xe12fff1e, "bx lr"},
    {0x2002c0, 0xe3a00007, "mov r0, #7"},
    {0x2002c4, 0xe12fff1e, "bx lr"},
    {0x2400000, 0xe28fc000, "add r12, pc, #0"},
    {0x2400004, 0xe28cc000, "add r12, r12, #0"},
    {0x2400008, 0xe5bcf0f8, "ldr pc, [r12, #248]!"},
    {0x2400040, 0xe1a00080, "lsl r0, r0, #1"},
    {0x2400044, 0xe12fff1e, "bx lr"},
};
const unsigned standin_arm_count = sizeof standin_arm / sizeof standin_arm[0];

// Guest addresses are offsets from g_guest_base, so the window must be reserved before this runs.
void standin_load_arm(void) {
  for (unsigned i = 0; i < standin_arm_count; i++) {
    uint8_t *p = g_guest_base + standin_arm[i].address;
    plat_commit(p, 4);
    // The copy keeps the host's byte order, so guest words come out little-endian on a
    // little-endian host.
    memcpy(p, &standin_arm[i].word, 4);
  }
}
