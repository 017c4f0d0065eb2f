// The loader on bad and unusual exefs folders, each in its own child process: a table of mutations of a
// good module with the fatal line each must end with, the placement of mods' modules, and the limit of
// plugin thread-local blocks.
#include <sys/stat.h>

#include "core/interp.h"
#include "loader_fixture.h"

namespace {

// Runs the loader in child processes, because a bad exefs ends the process and a load cannot be
// undone. A case builds its folders with game_dir, load() forks off the child, and the parent
// judges its exit code and output. Assertions inside the child go through this macro: it prints
// the failed condition and returns 1 from the enclosing function, which must return int. That
// value becomes the child's exit code, so 1 is a failed check while 20 and 23 come from the
// loader's own fatal ends.
#define CHILD_CHECK(c)                                  \
  do {                                                  \
    if (!(c)) {                                         \
      fprintf(stderr, "check failed: %s\n", #c);        \
      return 1;                                         \
    }                                                   \
  } while (0)

// Rounds up to whole 4 KiB pages: 0x1001 becomes 0x2000, while 0 and 0x1000 stay. Above 0xFFFFF000
// the sum wraps to 0.
uint32_t page_round(uint32_t n) { return (n + 0xFFF) & ~0xFFFu; }

// An exefs folder (and a mods folder beside it) in a temporary directory.
struct game_dir {
  // Declared first because members are initialised in this order and the two paths below are built
  // from it.
  temp_dir tmp;
  std::string exefs = tmp / "exefs", mods = tmp / "mods";
  game_dir(const bytes &main, const bytes &sdk) {
    mkdir(exefs.c_str(), 0755);
    mkdir(mods.c_str(), 0755);
    save_bytes(exefs + "/main", main);
    save_bytes(exefs + "/sdk", sdk);
  }
  // Creates mods/<mod>/exefs/<name>. The results of mkdir are ignored, so a second file for the
  // same mod finds the folders already there.
  void mod_file(const std::string &mod, const std::string &name, const bytes &b) {
    std::string dir = mods + "/" + mod;
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/exefs").c_str(), 0755);
    save_bytes(dir + "/exefs/" + name, b);
  }
  // The callback runs in the child after a successful load, and its result is the exit code. When
  // the load is fatal it is never reached. The default makes a successful load exit with 0, so a
  // row expecting a failure cannot pass by accident.
  child_result load(const std::function<int()> &after = [] { return 0; }) {
    return run_child([&] {
      // Set in the child, before the load, so the parent's environment stays unchanged.
      setenv("VORN_MODS_DIR", mods.c_str(), 1);
      guest_window();
      loader_load(exefs.c_str());
      return after();
    });
  }
};

// ---- Mutations of main, each with the fatal line it must end with ----
size_t rel_entry(const bytes &b, int i) { return nso_file_pos(b, get32(b, dyn_entry(b, nso_file_pos, 17) + 4)) + 8 * i; }

struct exefs_row {
  const char *name;
  const char *file;  // the good module the mutation starts from
  // Null when the file is already bad as built.
  void (*mutate)(bytes &);
  // The expected line, from main's path, its symbol count, and its text size after and before the mutation.
  std::string (*line)(const std::string &path, uint32_t nsyms, uint32_t text_now, uint32_t text_before);
};

// Changes the text size in the header and leaves the compressed bytes alone, so that the two
// disagree. A negative delta works through unsigned wrap-around.
void sizes_text(bytes &b, int delta) { set32(b, 0x18, get32(b, 0x18) + (uint32_t)delta); }

// Lets the data run to the end of its last page with no zero tag after the dynamic section's start.
void remove_dt_null(bytes &b) {
  // The data segment's file offset, image offset and size, then the size of the bss that follows
  // it.
  uint32_t foff = get32(b, 0x30), moff = get32(b, 0x34), size = get32(b, 0x38), bss = get32(b, 0x3C);
  // With data at 0x3000, size 0x210 and bss 0x100, the end 0x3310 rounds up to 0x4000 and the data
  // grows to 0x1000 bytes.
  uint32_t grown = page_round(moff + size + bss) - moff;
  // The data must be the last segment in the file, since the resize sets the end of both. The 0xFF
  // filling reads as non-zero tags.
  b.resize(foff + grown, 0xFF);
  set32(b, 0x38, grown);
  // The bss is now part of the data. Left as bss it would be zero-filled, and its first word would
  // read as the terminating tag.
  set32(b, 0x3C, 0);
  // The image's word at 4 gives the offset of MOD0, and the word at MOD0 + 4 gives the dynamic
  // section's offset counted from MOD0.
  uint32_t mod0 = get32(b, nso_file_pos(b, 4));
  // Entries are eight bytes and just their tags are looked at, so a zero value inside an entry
  // stays as it is.
  for (size_t at = nso_file_pos(b, mod0 + get32(b, nso_file_pos(b, mod0 + 4))); at + 8 <= b.size(); at += 8)
    if (get32(b, at) == 0) set32(b, at, 0x7FFFFFFF);
}

// A row's expected line, formatted from path, nsyms, now and before.
#define EXPECT_LINE(...) \
  [](const std::string &path, uint32_t nsyms, uint32_t now, uint32_t before) { return strf(__VA_ARGS__); }

// The header words changed here: 0x10, 0x14 and 0x18 are the text's file offset, image offset and
// size, 0x20 and 0x30 begin the same triple for the next two segments, 0x3C is the bss size and
// 0x60 the text's stored size. Rows on main_raw.nso reach the later checks without going through
// LZ4. main_reaches_sdk is one byte too long: 0x200000 + 0x2200000 is exactly sdk's base,
// 0x2400000.
const exefs_row k_exefs_rows[] = {
    {"bad_magic", "main_raw.nso", [](bytes &b) { b[0] = 'X'; }, EXPECT_LINE("FATAL: cannot load %s\n", path.c_str())},
    {"shorter_than_header", "main_raw.nso", [](bytes &b) { b.resize(255); }, EXPECT_LINE("FATAL: cannot load %s\n", path.c_str())},
    {"segment_outside_file", "main_raw.nso", [](bytes &b) { set32(b, 0x10, (uint32_t)b.size() - 4); },
     EXPECT_LINE("FATAL: %s: segment 0 is outside the file or the image\n", path.c_str())},
    {"segment_outside_image", "main_raw.nso", [](bytes &b) { set32(b, 0x24, 0x7FFFF000); },
     EXPECT_LINE("FATAL: %s: segment 1 is outside the file or the image\n", path.c_str())},
    {"lz4_decodes_short", "exefs/main", [](bytes &b) { sizes_text(b, 16); }, EXPECT_LINE("FATAL: lz4 %s seg 0: %u != %u\n", path.c_str(), before, now)},
    {"lz4_decodes_long", "exefs/main", [](bytes &b) { sizes_text(b, -16); },
     EXPECT_LINE("FATAL: lz4 %s seg 0: the block goes on past the segment's %u bytes\n", path.c_str(), now)},
    // A block ends in literals: one stored byte less is one byte less decoded.
    {"lz4_stored_truncated", "exefs/main", [](bytes &b) { set32(b, 0x60, get32(b, 0x60) - 1); },
     EXPECT_LINE("FATAL: lz4 %s seg 0: %u != %u\n", path.c_str(), now - 1, now)},
    // One literal, then a match 65,535 bytes back: before the segment's start.
    {"lz4_match_before_segment", "exefs/main", [](bytes &b) {
       // The token 0x1F means one literal and a match length that goes on in a further byte. The
       // two 0xFF bytes are the distance, while a single byte has been decoded by then.
       const uint8_t block[] = {0x1F, 'A', 0xFF, 0xFF, 0, 0, 0, 0};
       memcpy(&b[get32(b, 0x10)], block, sizeof block);
       // Limits the stored block to these eight bytes, so the rest of the old one is not read.
       set32(b, 0x60, sizeof block);
     }, EXPECT_LINE("FATAL: lz4 %s seg 0: the block is damaged\n", path.c_str())},
    // The dynamic section's offset from MOD0 is unsigned: 0xFFFFFFF8 does not mean 8 bytes before it.
    {"dynamic_offset_wraps", "main_raw.nso", [](bytes &b) { set32(b, nso_file_pos(b, get32(b, nso_file_pos(b, 4)) + 4), 0xFFFFFFF8); },
     EXPECT_LINE("FATAL: %s: MOD0 or the dynamic section is outside the image\n", path.c_str())},
    // main may not reach sdk (nor, at 0xFFFF000 bytes, the host stubs, the thread areas and the heap).
    {"main_reaches_sdk", "main_raw.nso", [](bytes &b) { set32(b, 0x3C, 0x2200000 - get32(b, 0x34) - get32(b, 0x38) + 1); },
     EXPECT_LINE("FATAL: cannot load %s\n", path.c_str())},
    {"main_covers_everything", "main_raw.nso", [](bytes &b) { set32(b, 0x3C, 0xFFFF000 - get32(b, 0x34) - get32(b, 0x38)); },
     EXPECT_LINE("FATAL: cannot load %s\n", path.c_str())},
    {"mod0_outside", "main_raw.nso", [](bytes &b) { set32(b, nso_file_pos(b, 4), 0x7FFFFFF0); },
     EXPECT_LINE("FATAL: %s: MOD0 or the dynamic section is outside the image\n", path.c_str())},
    {"empty_image", "main_raw.nso", [](bytes &b) { for (size_t at : {0x14, 0x18, 0x24, 0x28, 0x34, 0x38, 0x3C}) set32(b, at, 0); },
     EXPECT_LINE("FATAL: %s: MOD0 or the dynamic section is outside the image\n", path.c_str())},
    {"no_dt_null", "main_raw.nso", remove_dt_null, EXPECT_LINE("FATAL: %s: MOD0 or the dynamic section is outside the image\n", path.c_str())},
    {"rela", "main_rela.nso", nullptr, EXPECT_LINE("FATAL: main: RELA relocations in an AArch32 module\n")},
    {"plt_rela", "main_raw.nso", [](bytes &b) { set32(b, dyn_entry(b, nso_file_pos, 20) + 4, 7); },
     EXPECT_LINE("FATAL: main: PLT uses RELA\n")},
    {"table_outside", "main_raw.nso", [](bytes &b) { set32(b, dyn_entry(b, nso_file_pos, 17) + 4, 0x7FFFFF00); },
     EXPECT_LINE("FATAL: main: relocation table outside the module\n")},
    {"offset_outside", "main_raw.nso", [](bytes &b) { set32(b, rel_entry(b, 0), 0x7FFFFFF0); },
     EXPECT_LINE("FATAL: main: relocation at 7ffffff0 outside the module\n")},
    {"symbol_past_table", "main_raw.nso", [](bytes &b) { set32(b, rel_entry(b, 0) + 4, 0xFFFF00 | 21); },
     EXPECT_LINE("FATAL: main: relocation of symbol 65535 of %u\n", nsyms)},
    {"tls_in_exefs", "main_raw.nso", [](bytes &b) { b[rel_entry(b, 0) + 4] = 19; }, EXPECT_LINE("FATAL: main: TLS relocation\n")},
    {"unknown_type", "main_raw.nso", [](bytes &b) { b[rel_entry(b, 0) + 4] = 3; }, EXPECT_LINE("FATAL: main: reloc type 3\n")},
};

TEST(LoaderBadExefs, EveryMutationEndsWithItsFatalLine) {
  // sdk stays good in all rows, so a failure can come from main alone.
  const bytes sdk = load_bytes(guest_file("exefs/sdk"));
  const uint32_t nsyms = (uint32_t)elf_facts_of(guest_file("main.elf")).symbols.size();
  for (const exefs_row &row : k_exefs_rows) {
    SCOPED_TRACE(row.name);
    bytes main = load_bytes(guest_file(row.file));
    // Read before the mutation: the row for a short LZ4 block expects both sizes in its line.
    uint32_t text_size = get32(main, 0x18);
    if (row.mutate) row.mutate(main);
    game_dir g(main, sdk);
    child_result r = g.load();
    std::string line = row.line(g.exefs + "/main", nsyms, get32(main, 0x18), text_size);
    // 20 is the exit code for a bad module of the game itself; a mod's module ends with 23.
    EXPECT_EQ(r.exit_code, 20) << r.output;
    EXPECT_TRUE(r.has_line(line)) << "want: " << line << "got: " << r.output;
    // Bad input, not a crash: labelled for what it is, with no backtrace.
    EXPECT_TRUE(r.has_line("[exit] code 20 (a module could not be loaded)\n")) << r.output;
    EXPECT_FALSE(r.has_line("host backtrace")) << r.output;
  }
}

// ---- Mods' modules ----
bytes with_image_size(bytes b, uint32_t image) {
  // Lets the bss make up the difference, so the file needs no more bytes. The image must reach at
  // least to the end of the data, or the subtraction wraps. The parameter is a copy, so the
  // caller's bytes do not change.
  set32(b, 0x3C, image - get32(b, 0x34) - get32(b, 0x38));
  return b;
}

// main ends by sdk's base and sdk by the host stubs at 0x3000000: exactly there loads, a page more is fatal.
TEST(LoaderBadExefs, ModulesEndBeforeTheNextOne) {
  // From the bases 0x200000 and 0x2400000, the first row ends main at 0x2400000 and sdk at
  // 0x3000000. The other rows each push one of the two a page, 0x1000 bytes, further.
  const struct {
    uint32_t main_image, sdk_image;
    const char *fatal;  // the module named by the fatal line, or null when both load
  } rows[] = {
      {0x2200000, 0xC00000, nullptr},
      {0x2201000, 0x10000, "main"},
      {0x100000, 0xC01000, "sdk"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.main_image);
    game_dir g(with_image_size(load_bytes(guest_file("main_raw.nso")), row.main_image),
               with_image_size(load_bytes(guest_file("sdk_raw.nso")), row.sdk_image));
    child_result r = g.load([] { return g_nexefs == 2 ? 0 : 1; });
    if (!row.fatal) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      continue;
    }
    EXPECT_EQ(r.exit_code, 20) << r.output;
    EXPECT_TRUE(r.has_line(strf("FATAL: cannot load %s/%s\n", g.exefs.c_str(), row.fatal))) << r.output;
  }
}

TEST(LoaderModModules, PlacedAfterSdkWhenTheLayoutIsTakenAndRelocatedForTheLayout) {
  // main ends at 0x2000000 and sdk at 0x2800000: the mod's subsdk0 goes to 0x2800000, moved from 0x2000000.
  game_dir g(with_image_size(load_bytes(guest_file("main_raw.nso")), 0x1E00000),
             with_image_size(load_bytes(guest_file("sdk_raw.nso")), 0x400000));
  g.mod_file("testmod", "subsdk0", load_bytes(guest_file("mod_raw.nso")));
  elf_facts mod = elf_facts_of(guest_file("mod.elf"));
  // p_far holds a pointer beyond the mod's own image, p_near one inside it. Their stored words are
  // read from the ELF file as the values before relocation.
  uint32_t far_at = mod.by_name.at("p_far").value, near_at = mod.by_name.at("p_near").value;
  uint32_t far_word = elf_word(mod, far_at), near_word = elf_word(mod, near_at);
  child_result r = g.load([&] {
    CHILD_CHECK(g_nexefs == 3);
    const guest_module &m = g_modules[2];
    CHILD_CHECK(strcmp(m.name, "subsdk0") == 0 && strcmp(m.mod_name, "testmod") == 0);
    CHILD_CHECK(m.base == 0x2800000 && m.moved_from == 0x2000000);
    // Checks that the test module really has one pointer of each kind; without that the two checks
    // below would prove nothing.
    CHILD_CHECK(far_word > m.image_size && near_word < m.image_size);
    // A pointer out of the module counts from where the game's layout puts it, 0x2000000, and one
    // into itself from where it really lies, 0x2800000. Using one base for both would break one of
    // them.
    CHILD_CHECK(gword(m.base + far_at) == 0x2000000 + far_word);
    CHILD_CHECK(gword(m.base + near_at) == 0x2800000 + near_word);
    uint32_t d = 0;
    // The distance is the real base less the layout's: 0x2800000 - 0x2000000 = 0x800000.
    CHILD_CHECK(loader_moved(0x2000010, 0, &d) && d == 0x800000);
    // The range is half-open and the second argument widens it at both ends: the byte before the
    // start and the first one past the end miss with 0 and hit with 4096.
    CHILD_CHECK(!loader_moved(0x1FFFFFF, 0, &d));
    CHILD_CHECK(loader_moved(0x1FFFFFF, 4096, &d));
    CHILD_CHECK(!loader_moved(0x2000000 + m.image_size, 0, &d));
    CHILD_CHECK(loader_moved(0x2000000 + m.image_size, 4096, &d));
    CHILD_CHECK(interp_owns(0x2800000));  // a mod's module runs in the interpreter
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[mods] testmod: subsdk0 at 02800000 (the game's layout puts it at 02000000, where this "
                         "port has sdk: its addresses outside itself are relocated for 02000000)\n"))
      << r.output;
}

TEST(LoaderModModules, TheGamesOwnSubsdkMovesTheLayoutCursor) {
  bytes main = load_bytes(guest_file("main_raw.nso")), sdk = load_bytes(guest_file("sdk_raw.nso"));
  bytes sub = load_bytes(guest_file("mod_raw.nso"));
  game_dir g(main, sdk);
  // The game's own subsdk1 is not loaded, as the module count of 3 below shows, but it still takes
  // up room in the layout.
  save_bytes(g.exefs + "/subsdk1", sub);
  g.mod_file("testmod", "subsdk2", sub);
  // The image ends after data and bss, rounded up to a page.
  auto image = [](const bytes &b) { return page_round(get32(b, 0x34) + get32(b, 0x38) + get32(b, 0x3C)); };
  // In the layout the modules follow one another without gaps from 0x200000. The real placement
  // starts at the end of sdk.
  uint32_t layout = 0x200000 + image(main) + image(sub), placement = 0x2400000 + image(sdk);
  // The distance from the layout address is rounded up to a multiple of 0x40000, not the address
  // itself: a distance of 0x410000 becomes 0x440000.
  uint32_t at = layout + ((placement - layout + 0x3FFFF) & ~0x3FFFFu);
  child_result r = g.load([&] {
    CHILD_CHECK(g_nexefs == 3 && strcmp(g_modules[2].name, "subsdk2") == 0);
    CHILD_CHECK(g_modules[2].base == at && g_modules[2].moved_from == layout);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Stops at the comma, since the remainder of the line does not depend on the addresses.
  EXPECT_TRUE(r.has_line(strf("[mods] testmod: subsdk2 at %08x (the game's layout puts it at %08x,", at, layout)))
      << r.output;
}

TEST(LoaderModModules, BadOrOversizedModModulesAreFatalAndBlameTheMod) {
  bytes main = load_bytes(guest_file("main_raw.nso")), sdk = load_bytes(guest_file("sdk_raw.nso"));
  struct row {
    const char *name;
    bytes module;
    std::string line;
  };
  // From sdk's base to the host stubs there are exactly 0xC00000 bytes, and sdk already uses some
  // of them, so an image of that size cannot fit.
  bytes huge = with_image_size(load_bytes(guest_file("mod_raw.nso")), 0xC00000);
  bytes empty = load_bytes(guest_file("mod_raw.nso"));
  // With the data's offset, its size and the bss at zero, the image size comes out as 0.
  set32(empty, 0x34, 0), set32(empty, 0x38, 0), set32(empty, 0x3C, 0);
  // The first three rows share one message, whether the file is no module at all or has an
  // impossible size. The size in the third is 0x10000000, one page above 0xFFFF000.
  const row rows[] = {
      {"text", bytes{'h', 'e', 'l', 'l', 'o'},
       "FATAL: mod testmod: exefs/subsdk0 is not an NSO (remove the mod, or turn it off in the Mods tab)\n"},
      {"empty_image", empty,
       "FATAL: mod testmod: exefs/subsdk0 is not an NSO"},
      {"past_the_size_limit", with_image_size(load_bytes(guest_file("mod_raw.nso")), 0xFFFF000 + 0x1000),
       "FATAL: mod testmod: exefs/subsdk0 is not an NSO"},
      {"no_room", huge, "FATAL: mod testmod: no room for exefs/subsdk0 (0xc00000 bytes) in the code region\n"},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    game_dir g(main, sdk);
    g.mod_file("testmod", "subsdk0", w.module);
    child_result r = g.load();
    // Differs from the 20 for the game's own modules, though the label printed with it is the
    // same.
    EXPECT_EQ(r.exit_code, 23) << r.output;
    EXPECT_TRUE(r.has_line(w.line)) << r.output;
    EXPECT_TRUE(r.has_line("[exit] code 23 (a module could not be loaded)\n")) << r.output;
  }
}

TEST(LoaderModModules, TheFrameworksOwnModuleIsSkipped) {
  game_dir g(load_bytes(guest_file("exefs/main")), load_bytes(guest_file("exefs/sdk")));
  // Stored under an ordinary module name, so it has to be recognised by something other than its
  // file name.
  g.mod_file("testmod", "subsdk0", load_bytes(guest_file("forge.nso")));
  child_result r = g.load([] { return g_nexefs == 2 ? 0 : 1; });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[mods] testmod: exefs/subsdk0 is Forge's own module: not loaded (the port runs Forge "
                         "plugins itself)\n"))
      << r.output;
}

TEST(LoaderPluginTls, FifteenBlocksAtMostThenRefused) {
  game_dir g(load_bytes(guest_file("exefs/main")), load_bytes(guest_file("exefs/sdk")));
  bytes plugin = load_bytes(guest_file("plugin.nro"));
  // Needs a fresh process: blocks of plugins loaded by other cases would shift the offsets and
  // bring the refusal sooner.
  child_result r = g.load([&] {
    for (int i = 0; i < 16; i++) {
      std::string name = "p" + std::to_string(i);
      guest_module *m = loader_load_nro(name.c_str(), plugin.data(), plugin.size(), 0x9000000 + 0x100000 * i);
      // Blocks start at 8 + 4096 * i, so the fifteenth (i = 14) ends at 61,448. A sixteenth would
      // end at 65,544, and it is refused.
      CHILD_CHECK((m != nullptr) == (i < 15));
      if (m) CHILD_CHECK(m->tls_offset == 8 + 4096u * i);
    }
    // The refused plugin must not have moved the end of the blocks.
    CHILD_CHECK(loader_tls_block_size() == 8 + 15 * 4096);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[loader] p15: no room left for its __thread data: not loaded\n")) << r.output;
}

TEST(LoaderPluginTable, AFullModuleTableRefusesPluginsSilently) {
  game_dir g(load_bytes(guest_file("exefs/main")), load_bytes(guest_file("exefs/sdk")));
  bytes plugin = load_bytes(guest_file("mod.nro"));
  child_result r = g.load([&] {
    // Starts at 2 because main and sdk hold the first two entries. Repeating one image is fine, as
    // it gets a new name and address on each turn.
    for (uint32_t i = 2; i < LOADER_MAX_MODULES; i++) {
      std::string name = "m" + std::to_string(i);
      CHILD_CHECK(loader_load_nro(name.c_str(), plugin.data(), plugin.size(), 0x9000000 + 0x10000 * i) != nullptr);
    }
    CHILD_CHECK(loader_count() == LOADER_MAX_MODULES);
    // The same image loaded before, so the full table is what makes this one fail.
    CHILD_CHECK(loader_load_nro("one_too_many", plugin.data(), plugin.size(), 0x9000000 + 0x10000 * 200) == nullptr);
    CHILD_CHECK(loader_count() == LOADER_MAX_MODULES);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The name must not appear anywhere in the output: this refusal returns null without a line.
  EXPECT_FALSE(r.has_line("one_too_many")) << r.output;
}

}  // namespace
