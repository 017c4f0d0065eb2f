// stb_truetype for ImGui's font atlas, in place of the copy in Debian's libstb: that copy stops the
// program on an assertion for some malformed fonts (and fonts come from mods). Built from the same
// header with the assertions off, stb keeps its own clamping at those places; the font pre-check keeps
// every read it does not bound inside the file. The rectangle packer stays libstb's.
#include <stb_rect_pack.h>

#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
