// The module loader on the test title's exefs (main and sdk built here with the ARM toolchain), checked
// against llvm-readelf and llvm-nm of the same ELF files, then plugins loaded into the same process.
#include <algorithm>

#include "os/kernel/kernel.h"
#include "os/loader/loader_deps.h"
#include "loader_fixture.h"

namespace {

// Checks what the loader left in guest memory and its module table against facts read from the
// same ELF files by separate tools. The exefs are loaded once per process through title(), and the
// cases share that state, so none may unload or alter it. Plugin cases go through load_plugin(),
// which loads the exefs first and then takes the next address: the first attempt goes to
// 0x9000000, the second to 0x9100000. Counts and thread-local sizes therefore depend on which
// cases ran before, and those cases compare with values read just before their own load.
enum { PLUGIN_BASE = 0x9000000, PLUGIN_STEP = 0x100000 };

// The facts come from the ELF files, not from the loader, so they can serve as the expected side
// of a comparison. The log is what loader_load wrote to stderr.
struct loaded_title {
  std::string log;
  elf_facts main, sdk;
  uint32_t count;  // the modules loaded from the exefs (plugins come after them)
};

// Loads the test title's exefs once for this process.
const loaded_title &title() {
  // A static local runs its initialiser once, so later calls get the same object and the exefs are
  // not loaded twice. It is never freed and stays valid until the process ends.
  static loaded_title *t = [] {
    guest_window();
    auto *l = new loaded_title;
    l->main = elf_facts_of(guest_file("main.elf"));
    l->sdk = elf_facts_of(guest_file("sdk.elf"));
    // The capture starts after the tools have run, so the log begins with the load itself.
    stderr_capture cap;
    loader_load(guest_file("exefs").c_str());
    l->log = cap.finish();
    // Taken right after the load: loader_count() grows later when a plugin case runs first.
    l->count = loader_count();
    return l;
  }();
  return *t;
}

// Meant for the indices 0 and 1. Any other index, such as a plugin's, also yields sdk's facts.
const elf_facts &facts_of(uint32_t module) { return module == 0 ? title().main : title().sdk; }

// What a bound import should read: the binding rule applied to what the tools say about the modules.
uint32_t expected_binding(uint32_t module, const std::string &name, int *host) {
  const dyn_symbol &self = facts_of(module).by_name.at(name);
  // The module's own definition wins, even over a host function of the same name.
  if (self.defined) return g_modules[module].base + self.value;
  // Host functions come before the other module, so a name that sdk defines and the host
  // implements is expected to lead to the host from main.
  if (hle_fn fn = hle_lookup_impl(name.c_str())) {
    ++*host;
    return hle_register(name.c_str(), fn);
  }
  // main is searched before sdk, so the first definition in load order wins. The importing module
  // is searched too but cannot match, since its own symbol is undefined here.
  for (uint32_t other = 0; other < 2; other++) {
    auto it = facts_of(other).by_name.find(name);
    if (it != facts_of(other).by_name.end() && it->second.defined) return g_modules[other].base + it->second.value;
  }
  // An unresolved weak import reads 0 and is not counted as bound to the host.
  if (self.weak) return 0;
  // A strong import nobody provides still gets a stub address, registered without an
  // implementation, and counts towards the number in the loader's "relocated" line.
  ++*host;
  return hle_register(name.c_str(), nullptr);
}

TEST(LoaderExefs, PlacesMainAndSdkAndAddsNoInterpreterRange) {
  const loaded_title &t = title();
  EXPECT_EQ(g_nexefs, 2u);
  ASSERT_EQ(t.count, 2u);
  EXPECT_STREQ(g_modules[0].name, "main");
  EXPECT_STREQ(g_modules[1].name, "sdk");
  EXPECT_EQ(g_modules[0].base, 0x200000u);
  EXPECT_EQ(g_modules[1].base, 0x2400000u);
  EXPECT_EQ(t.log.find("[interp] range"), std::string::npos) << t.log;
  for (uint32_t i = 0; i < 2; i++) {
    const guest_module &m = g_modules[i];
    EXPECT_EQ(m.image_size % 4096, 0u);
    EXPECT_EQ(m.nsyms, facts_of(i).symbols.size());
    EXPECT_NE(m.init_array, 0u);
    // Four bytes are one 32-bit entry, so one constructor pointer per module.
    EXPECT_EQ(m.init_array_size, 4u);
    // A module that does not define this symbol must have init 0, not its base address.
    auto dt_init = facts_of(i).by_name.find("sdk_dt_init");
    EXPECT_EQ(m.init, dt_init == facts_of(i).by_name.end() ? 0u : m.base + dt_init->second.value);
    // The name is padded to five columns, so sdk is followed by two more spaces than its own
    // length suggests.
    std::string line = strf("loaded %-5s at %08x size %08x syms %u\n", m.name, m.base, m.image_size, m.nsyms);
    EXPECT_NE(t.log.find(line), std::string::npos) << line << t.log;
  }
}

TEST(LoaderExefs, EveryRelocatedWordAgreesWithReadelf) {
  title();
  for (uint32_t module = 0; module < 2; module++) {
    const elf_facts &f = facts_of(module);
    // Counted afresh for each module, since the loader prints one total per module.
    const guest_module &m = g_modules[module];
    int host = 0;
    ASSERT_FALSE(f.relocs.empty());
    for (const elf_reloc &r : f.relocs) {
      // REL entries carry no addend: it sits in the word being relocated. It is read from the ELF
      // file because the word in guest memory has already been overwritten.
      uint32_t stored = elf_word(f, r.offset), want = 0;
      switch (r.type) {
        // R_ARM_RELATIVE: a stored 0x1234 in sdk becomes 0x2400000 + 0x1234 = 0x2401234.
        case 23: want = m.base + stored; break;
        // R_ARM_GLOB_DAT and R_ARM_JUMP_SLOT take the symbol's address alone; the stored word is
        // ignored.
        case 21: case 22: want = expected_binding(module, r.symbol, &host); break;
        // R_ARM_ABS32 adds the stored addend, except that an unresolved weak symbol gives plain 0.
        // Adding the addend there would make a null test in the guest fail.
        case 2: {
          uint32_t s = expected_binding(module, r.symbol, &host);
          want = s ? s + stored : 0;
          break;
        }
        default: ADD_FAILURE() << "unexpected relocation type " << r.type;
      }
      EXPECT_EQ(gword(m.base + r.offset), want) << m.name << " +" << std::hex << r.offset << " " << r.symbol;
    }
    // The count is per relocation, not per name: two slots for the same host function add two.
    std::string line = strf("relocated %-5s (%d imports bound to host functions)\n", m.name, host);
    EXPECT_NE(title().log.find(line), std::string::npos) << line << title().log;
  }
}

TEST(LoaderExefs, SymbolAtAgreesWithNm) {
  title();
  for (uint32_t module = 0; module < 2; module++) {
    const elf_facts &f = facts_of(module);
    std::vector<std::pair<uint32_t, std::string>> functions;
    // Data symbols are left out, so the neighbour looked at below is the next function.
    for (const auto &[value, name] : f.nm_sorted)
      if (f.by_name.at(name).function) functions.push_back({value, name});
    ASSERT_FALSE(functions.empty());
    for (size_t i = 0; i < functions.size(); i++) {
      // Two bytes into the function, so that the lookup must find the nearest symbol at or below
      // the address and report the distance.
      uint32_t at = g_modules[module].base + functions[i].first + 2, offset = 0;
      // When the next function starts within those two bytes, the nearest name would be that one.
      // Of several names at one address, just the last in nm's order is therefore checked.
      bool next_within = i + 1 < functions.size() && functions[i + 1].first <= functions[i].first + 2;
      if (next_within) continue;
      const char *name = loader_symbol_at(at, &offset);
      ASSERT_NE(name, nullptr) << functions[i].second;
      EXPECT_EQ(name, functions[i].second);
      EXPECT_EQ(offset, 2u);
    }
  }
  uint32_t offset = 0;
  // Below main's base no module matches: the result is null and the offset is the address itself.
  EXPECT_EQ(loader_symbol_at(0x1000, &offset), nullptr);
  EXPECT_EQ(offset, 0x1000u);
}

TEST(LoaderExefs, SymbolLookups) {
  const loaded_title &t = title();
  EXPECT_EQ(loader_find_symbol("_ZN2nn4init5StartEjjPFvvES2_"),
            0x200000 + t.main.by_name.at("_ZN2nn4init5StartEjjPFvvES2_").value);
  EXPECT_EQ(loader_find_symbol("sdk_add"), 0x2400000 + t.sdk.by_name.at("sdk_add").value);
  EXPECT_EQ(loader_module_symbol(&g_modules[0], "sdk_add"), 0u);  // only an import there
  EXPECT_EQ(loader_module_symbol(&g_modules[1], "sdk_add"), loader_find_symbol("sdk_add"));
  EXPECT_EQ(loader_find_symbol("no_such_symbol"), 0u);
  EXPECT_EQ(loader_find_symbol(""), 0u);
  uint32_t d = 0;
  // main lies where the layout puts it, so there is no distance to report.
  EXPECT_FALSE(loader_moved(0x200000, 4096, &d));
}

// Return addresses and other code words of the loaded main module, from llvm-objdump's disassembly.
struct code_words {
  // Loaded addresses of the instruction after a bl or blx, which is what the link register holds
  // after the call, and of the instruction after something else.
  std::vector<uint32_t> after_calls, after_others;
};
code_words disassembled_main() {
  code_words w;
  std::istringstream dis(tool_output({"llvm-objdump", "-d", guest_file("main.elf")}));
  for (std::string line; std::getline(dis, line);) {
    unsigned at, b0, b1, b2, b3;
    char mnemonic[32];
    // Six fields must parse, which drops headings, labels and blank lines. Addresses off a
    // four-byte boundary are dropped as well.
    if (sscanf(line.c_str(), " %x: %x %x %x %x %31s", &at, &b0, &b1, &b2, &b3, mnemonic) != 6 || at % 4) continue;
    std::string m = mnemonic;
    // A bl at file address 0x1000 returns to 0x200000 + 0x1000 + 4 = 0x201004.
    if (m == "bl" || m == "blx") w.after_calls.push_back(0x200000 + at + 4);
    else if (m != ".word" && m.compare(0, 2, "bl") != 0) w.after_others.push_back(0x200000 + at + 4);  // no "blt" etc.
  }
  return w;
}

TEST(LoaderExefs, StackCallersFindTheCallsObjdumpShows) {
  title();
  code_words code = disassembled_main();
  // The longer round below uses 12 callers and indexes after_others up to 11. With at least as
  // many calls as callers, the spread indices are also distinct.
  ASSERT_GE(code.after_calls.size(), 12u);
  ASSERT_GE(code.after_others.size(), 12u);
  const uint32_t stack = 0x7F00000;
  // The page must be committed before the test writes its words there.
  plat_commit(g_guest_base + stack, 0x1000);
  for (size_t callers : {size_t(6), size_t(12)}) {
    SCOPED_TRACE(callers);
    // Call-following words mixed with words after other instructions and pointers into read-only data.
    std::vector<uint32_t> words;
    std::string want;
    for (size_t i = 0; i < callers; i++) {
      // Spreads the picks over the whole text: with 30 calls and 6 callers the indices are 0, 5,
      // 10, 15, 20 and 25.
      uint32_t ret = code.after_calls[i * code.after_calls.size() / callers];
      // Of these five words only the third is a return address. The decoys are code not preceded
      // by a call, a pointer to read-only data, a small number, and the return address moved off
      // its four-byte alignment.
      words.insert(words.end(), {code.after_others[i], g_modules[0].base + g_modules[0].rodata_offset + 8 + 4 * (uint32_t)i,
                                 ret, 0x12345, ret + 2});
      // At most ten callers are reported, so the round with 12 expects the first ten in stack
      // order.
      if (i < 10) want += strf(" %x", ret);
    }
    // Clears the words of the round before, so that the scan finds zeros after the new ones.
    memset(g_guest_base + stack, 0, 0x1000);
    memcpy(g_guest_base + stack, words.data(), 4 * words.size());
    char out[400];
    int n = kernel_stack_callers(stack, out, sizeof out);
    EXPECT_EQ(n, (int)std::min<size_t>(callers, 10));
    EXPECT_EQ(std::string(out), want);
  }
}

// ---- Plugins, loaded after the exefs into the same process ----
uint32_t s_next_plugin = PLUGIN_BASE;

// The module is null when the loader refused the image; the log then tells why, or is empty.
struct plugin_load {
  guest_module *m;
  std::string log;
};
// The exefs are loaded before the capture begins, so their lines stay out of the plugin's log.
plugin_load load_plugin(const char *name, const bytes &image) {
  title();
  stderr_capture cap;
  guest_module *m = loader_load_nro(name, image.data(), image.size(), s_next_plugin);
  std::string log = cap.finish();
  // Moves on after a refusal too, so no two attempts use the same address.
  s_next_plugin += PLUGIN_STEP;
  return {m, log};
}

TEST(LoaderPlugin, LoadsRelocatesAndGetsOneTlsBlock) {
  title();
  elf_facts f = elf_facts_of(guest_file("plugin.elf"));
  // Zero until the first plugin with thread-local data is loaded.
  uint32_t tls_before = loader_tls_block_size();
  uint32_t count_before = loader_count();
  plugin_load p = load_plugin("plugin", load_bytes(guest_file("plugin.nro")));
  ASSERT_NE(p.m, nullptr) << p.log;
  EXPECT_EQ(loader_count(), count_before + 1);
  EXPECT_NE(p.log.find("[forge] [WARN] plugin: import plugin_missing is not provided (calls return 0)\n"),
            std::string::npos) << p.log;
  std::string line = strf("loaded plugin at %08x size %08x syms %u\n", p.m->base, p.m->image_size, p.m->nsyms);
  EXPECT_NE(p.log.find(line), std::string::npos) << p.log;
  EXPECT_EQ(p.m->tls_size, 4096u);
  uint32_t block = p.m->tls_offset;
  // The first block starts at offset 8; a later one starts where the blocks so far end.
  EXPECT_EQ(block, tls_before ? tls_before : 8u);
  EXPECT_EQ(loader_tls_block_size(), block + 4096);
  int tls = 0;
  for (const elf_reloc &r : f.relocs) {
    uint32_t got = gword(p.m->base + r.offset), stored = elf_word(f, r.offset);
    // R_ARM_TLS_TPOFF32 stores an offset from the thread pointer, not an address: with the block
    // at 8, a variable at 4 and a stored 0, the word is 12.
    if (r.type == 19) {
      tls++;
      EXPECT_EQ(got, block + f.by_name.at(r.symbol).value + stored) << r.symbol;
    } else if (r.symbol == "sdk_add") {
      EXPECT_EQ(got, loader_find_symbol("sdk_add"));
    } else if (r.symbol == "strlen") {
      EXPECT_EQ(got, hle_register("strlen", hle_lookup_impl("strlen")));
    } else if (r.symbol == "plugin_missing") {
      // Same stub as for a missing exefs import; for a plugin the loader also prints the warning
      // checked above.
      EXPECT_EQ(got, hle_register("plugin_missing", nullptr));
    }
  }
  // Makes sure that the TLS branch was really taken, since a plugin without such relocations would
  // pass the loop.
  EXPECT_EQ(tls, 2);
  EXPECT_EQ(loader_module_symbol(p.m, "plugin_tls_sum"), p.m->base + f.by_name.at("plugin_tls_sum").value);
  // A name two modules define is the first one's: this plugin's unless a case before loaded it too.
  const guest_module *first = p.m;
  for (uint32_t i = loader_count(); i-- > 0;)
    if (!strcmp(g_modules[i].name, "plugin")) first = &g_modules[i];
  EXPECT_EQ(loader_find_symbol("plugin_call_sdk"), first->base + f.by_name.at("plugin_call_sdk").value);
}

// A mutation of a plugin image: a name for the row, the image, the line expected (empty: none).
struct plugin_row {
  const char *name;
  std::string file;
  // Null when the file is already bad as built.
  void (*mutate)(bytes &);
  // A format with one %s, which takes the row's name.
  const char *line;
};

// Finds a dynamic entry by its tag. An entry is a tag and a value of four bytes each, so callers
// add 4 to reach the value.
size_t nro_dyn(const bytes &b, int32_t tag) { return dyn_entry(b, nro_file_pos, tag); }
// File position of the i-th entry of the REL (or JMPREL) table.
size_t nro_rel(const bytes &b, int32_t table_tag, int i) { return get32(b, nro_dyn(b, table_tag) + 4) + 8 * i; }

// The dynamic tags used here are 17 (DT_REL), 20 (DT_PLTREL) and 23 (DT_JMPREL); a DT_PLTREL value
// of 7 means RELA. The second word of a relocation holds the symbol above the type byte: 0xFFFF00
// | 22 is symbol 65535 with type 22. Writing the byte at +4 changes the type alone, as the word is
// little-endian.
const plugin_row k_plugin_rows[] = {
    {"short", "plugin.nro", [](bytes &b) { b.resize(127); }, ""},
    {"no_magic", "plugin.nro", [](bytes &b) { b[0x10] = 'X'; }, ""},
    {"text_unaligned", "plugin.nro", [](bytes &b) { set32(b, 0x20, 4); },
     "[loader] %s: segment table or MOD0 is not valid: not loaded\n"},
    {"data_past_file", "plugin.nro", [](bytes &b) { set32(b, 0x34, get32(b, 0x34) + 0x1000); },
     "[loader] %s: segment table or MOD0 is not valid: not loaded\n"},
    {"bss_too_big", "plugin.nro", [](bytes &b) { set32(b, 0x38, 0xFFFF000); },
     "[loader] %s: segment table or MOD0 is not valid: not loaded\n"},
    {"no_mod0_magic", "plugin.nro", [](bytes &b) { b[get32(b, 4)] = 'X'; },
     "[loader] %s: segment table or MOD0 is not valid: not loaded\n"},
    {"dynamic_outside", "plugin.nro", [](bytes &b) { set32(b, get32(b, 4) + 4, 0x7FFFFF00); },
     "[loader] %s: MOD0 or the dynamic section is outside the image: not loaded\n"},
    {"plt_rela", "plugin.nro", [](bytes &b) { set32(b, nro_dyn(b, 20) + 4, 7); },
     "[loader] %s: PLT uses RELA: not loaded\n"},
    {"rela", "plugin_rela.nro", nullptr, "[loader] %s: RELA relocations in an AArch32 module: not loaded\n"},
    {"table_outside", "plugin.nro", [](bytes &b) { set32(b, nro_dyn(b, 17) + 4, 0x7FFFFF00); },
     "[loader] %s: relocation table outside the module: not loaded\n"},
    {"offset_outside", "plugin.nro", [](bytes &b) { set32(b, nro_rel(b, 23, 1), 0x7FFFFFF0); },
     "[loader] %s: relocation at 7ffffff0 is outside the module: not loaded\n"},
    {"symbol_past_table", "plugin.nro", [](bytes &b) { set32(b, nro_rel(b, 23, 1) + 4, 0xFFFF00 | 22); },
     "[loader] %s: relocation of symbol 65535, there are 10: not loaded\n"},
    {"tls_of_another_module", "plugin_extls.nro", nullptr,
     "[loader] %s: __thread data of another module (offset 00002098) is not supported: not loaded\n"},
    {"tls_past_block", "plugin_tlspast.nro", nullptr,
     "[loader] %s: a __thread variable at 1388 is past the 1000 bytes kept for them: not loaded\n"},
    // The TLS block is given before the PLT table fails: the cursor must be given back.
    {"unknown_type_after_tls", "plugin.nro", [](bytes &b) { b[nro_rel(b, 23, 2) + 4] = 3; },
     "[loader] %s: relocation type 3 (offset 000020a0) is not supported: not loaded\n"},
};

TEST(LoaderPlugin, MalformedPluginsAreSkippedWithTheirLine) {
  title();
  for (const plugin_row &row : k_plugin_rows) {
    SCOPED_TRACE(row.name);
    bytes image = load_bytes(guest_file(row.file));
    if (row.mutate) row.mutate(image);
    // A refused plugin must leave both as they were, even if it got as far as taking a
    // thread-local block.
    uint32_t count = loader_count(), tls = loader_tls_block_size();
    plugin_load p = load_plugin(row.name, image);
    EXPECT_EQ(p.m, nullptr);
    EXPECT_EQ(loader_count(), count);
    EXPECT_EQ(loader_tls_block_size(), tls);
    EXPECT_EQ(loader_find_symbol("plugin_other_tls"), 0u);
    // An empty line demands complete silence. Otherwise the line may stand anywhere in the log,
    // since warnings may precede it.
    if (!*row.line) {
      EXPECT_EQ(p.log, "");
      continue;
    }
    std::string line = strf(row.line, row.name);
    EXPECT_NE(p.log.find(line), std::string::npos) << "want: " << line << "got: " << p.log;
  }
}

TEST(LoaderForgeModule, RecognisesTheFrameworkModuleByItsPath) {
  title();
  stderr_capture cap;
  bool forge = forge_module(guest_file("forge.nso").c_str(), "somemod");
  bool other = forge_module(guest_file("mod.nso").c_str(), "somemod");
  // A file that cannot be opened is not taken for the framework's module, and the call must return
  // rather than end the process.
  bool missing = forge_module(guest_file("no_such_file").c_str(), "somemod");
  std::string log = cap.finish();
  EXPECT_TRUE(forge);
  EXPECT_FALSE(other);
  EXPECT_FALSE(missing);
  EXPECT_NE(log.find("[mods] somemod: exefs/forge.nso is Forge's own module: not loaded (the port runs Forge "
                     "plugins itself)\n"),
            std::string::npos)
      << log;
}

}  // namespace
