// imgui_bridge_gen: writes the ImGui bridge's type table, field lists and enumerator maps at build time.
//
// It reads two sets of declarations through clang: the plugins' ImGui declarations (a C header, laid out
// for 32-bit ARM and for the host) and the host's installed Dear ImGui headers (laid out for the host).
// Record layouts come from -fdump-record-layouts, typedefs and enumerators from -ast-dump=json. Members
// are paired by their path ("InputQueueCharacters.Size") and by the same representation; what only one
// side has is written to the report.
//
//   imgui_bridge_gen --clang CLANG --guest HEADER --host-include DIR --out DIR
//
// Output: imgui_tables.cpp (mtypes, mf_<name>, the host constructors, the enumerator maps),
// imgui_oracle.inc (the guest declarations' own ARM/host field lists and every field's first member, for
// the layout tests), imgui_guest_offsets.c (offsetof checks of the bridge's guest side, compiled for ARM),
// imgui_bridge_report.txt (unpaired members).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Ends the whole run with status 1, so a build step sees the failure. Since it does not return,
// callers go on without handling the failed case.
[[noreturn]] void die(const std::string &m) {
  fprintf(stderr, "imgui_bridge_gen: %s\n", m.c_str());
  exit(1);
}

// ---- The 121 type names, in type-id order ----
const char *const kTypes[] = {
    "ImBitVector", "ImColor", "ImDrawChannel", "ImDrawCmd", "ImDrawCmdHeader", "ImDrawData", "ImDrawDataBuilder",
    "ImDrawList", "ImDrawListSharedData", "ImDrawListSplitter", "ImDrawVert", "ImFont", "ImFontAtlas",
    "ImFontAtlasBuilder", "ImFontAtlasPostProcessData", "ImFontAtlasRect", "ImFontAtlasRectEntry", "ImFontBaked",
    "ImFontConfig", "ImFontGlyph", "ImFontGlyphRangesBuilder", "ImFontLoader", "ImFontStackData",
    "ImGuiBoxSelectState", "ImGuiColorMod", "ImGuiComboPreviewData", "ImGuiContext", "ImGuiContextHook",
    "ImGuiDataTypeInfo", "ImGuiDataTypeStorage", "ImGuiDeactivatedItemData", "ImGuiDebugAllocEntry",
    "ImGuiDebugAllocInfo", "ImGuiDebugItemPathQuery", "ImGuiErrorRecoveryState", "ImGuiFocusScopeData",
    "ImGuiGroupData", "ImGuiIDStackTool", "ImGuiIO", "ImGuiInputEvent", "ImGuiInputEventAppFocused",
    "ImGuiInputEventKey", "ImGuiInputEventMouseButton", "ImGuiInputEventMousePos", "ImGuiInputEventMouseWheel",
    "ImGuiInputEventText", "ImGuiInputTextCallbackData", "ImGuiInputTextDeactivatedState", "ImGuiInputTextState",
    "ImGuiKeyData", "ImGuiKeyOwnerData", "ImGuiKeyRoutingData", "ImGuiKeyRoutingTable", "ImGuiLastItemData",
    "ImGuiListClipper", "ImGuiListClipperData", "ImGuiListClipperRange", "ImGuiLocEntry", "ImGuiMenuColumns",
    "ImGuiMetricsConfig", "ImGuiMultiSelectIO", "ImGuiMultiSelectState", "ImGuiMultiSelectTempData",
    "ImGuiNavItemData", "ImGuiNextItemData", "ImGuiNextWindowData", "ImGuiOldColumnData", "ImGuiOldColumns",
    "ImGuiOnceUponAFrame", "ImGuiPayload", "ImGuiPlatformIO", "ImGuiPlatformImeData", "ImGuiPopupData",
    "ImGuiPtrOrIndex", "ImGuiSelectionBasicStorage", "ImGuiSelectionExternalStorage", "ImGuiSelectionRequest",
    "ImGuiSettingsHandler", "ImGuiShrinkWidthItem", "ImGuiSizeCallbackData", "ImGuiStackLevelInfo", "ImGuiStorage",
    "ImGuiStoragePair", "ImGuiStyle", "ImGuiStyleMod", "ImGuiStyleVarInfo", "ImGuiTabBar", "ImGuiTabItem",
    "ImGuiTable", "ImGuiTableCellData", "ImGuiTableColumn", "ImGuiTableColumnSettings", "ImGuiTableColumnSortSpecs",
    "ImGuiTableHeaderData", "ImGuiTableInstanceData", "ImGuiTableSettings", "ImGuiTableSortSpecs",
    "ImGuiTableTempData", "ImGuiTextBuffer", "ImGuiTextFilter", "ImGuiTextIndex", "ImGuiTextRange",
    "ImGuiTreeNodeStackData", "ImGuiTypingSelectRequest", "ImGuiTypingSelectState", "ImGuiViewport",
    "ImGuiViewportP", "ImGuiWindow", "ImGuiWindowSettings", "ImGuiWindowStackData", "ImGuiWindowTempData", "ImRect",
    "ImTextureData", "ImTextureRect", "ImTextureRef", "ImVec1", "ImVec2", "ImVec2i", "ImVec2ih", "ImVec4",
    "stbrp_context_opaque"};
// A name's position in kTypes is its type id. resolve, classify, the generated rows and the
// constructor tables all count on that order, so inserting or moving a name renumbers those after
// it.
constexpr int kNumTypes = sizeof kTypes / sizeof kTypes[0];
static_assert(kNumTypes == 121);

// The described types: those the plugins' declarations define. The hot ones are kept in step around
// every bridge call.
const char *const kHot[] = {"ImGuiIO", "ImGuiPlatformIO", "ImGuiStyle"};

// Arrays indexed by an enumeration: paired element by element by enumerator name.
struct enum_array {
  // type and member name the array field; prefix picks the enumerators that index it. An array
  // listed here is split by flatten into one leaf per enumerator instead of being copied by index.
  const char *type, *member, *prefix;
};
// With this entry a guest path such as Colors[ImGuiCol_TabSelected] can meet the host's
// Colors[ImGuiCol_TabActive], even where the two enumerations give the colour different numbers.
const enum_array kEnumArrays[] = {{"ImGuiStyle", "Colors", "ImGuiCol_"}};

// Members 1.92.8 renamed, paired with the host's name. Each pairing is checked by representation.
struct renamed {
  // guest and host are full dotted paths inside the record named by type. pair_fields tries the
  // rename only when the host has no member under the guest's own path.
  const char *type, *guest, *host;
};
const renamed kRenames[] = {
    // 1.92.8 folded the texture id into a texture reference; its id passes whole to 1.86's pointer-sized id
    // (the handles plugins use are 64-bit values on both sides).
    {"ImDrawCmd", "TexRef._TexID", "TextureId"},
    {"ImDrawCmdHeader", "TexRef._TexID", "TextureId"},
    {"ImDrawList", "_CmdHeader.TexRef._TexID", "_CmdHeader.TextureId"},
};

// Enumerators 1.92.8 renamed, with the host's name: the tab colours (renamed in 1.90.9) and the navigation
// cursor colour (1.91.4).
const std::pair<const char *, const char *> kEnumRenames[] = {
    {"ImGuiCol_TabSelected", "ImGuiCol_TabActive"},
    {"ImGuiCol_TabDimmed", "ImGuiCol_TabUnfocused"},
    {"ImGuiCol_TabDimmedSelected", "ImGuiCol_TabUnfocusedActive"},
    {"ImGuiCol_NavCursor", "ImGuiCol_NavHighlight"},
};
// Hands back a name it does not list unchanged, so callers may pass any enumerator, and also the
// plain index that pair_fields cuts out of a path such as KeysData[3].Down.
std::string host_enumerator(const std::string &guest) {
  for (auto &r : kEnumRenames)
    if (guest == r.first) return r.second;
  return guest;
}

// Exact match over the table. Many callers use it just as a membership test, with -1 meaning that
// the bridge does not know the type as an object.
int type_id(const std::string &name) {
  for (int i = 0; i < kNumTypes; i++)
    if (name == kTypes[i]) return i;
  return -1;
}

// The command goes through the shell, so it may hold redirections. Standard output alone is
// collected and a nonzero exit status ends the run; a caller that expects errors must therefore
// add "2>&1 || true" itself, as the sizeof probe does.
std::string run(const std::string &cmd) {
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) die("cannot run " + cmd);
  std::string out;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) die("command failed: " + cmd);
  return out;
}

// Writes beside the target and renames at the end, so a build that stops half way leaves the
// earlier file in place and not a truncated one. After a failure the .tmp file may remain.
void write_file(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) die("cannot write " + path);
  if (rename(tmp.c_str(), path.c_str()) != 0) die("cannot write " + path);
}

// ---- A small JSON reader, enough for clang's AST dump ----
struct jv {
  // lit stands for the bare words true, false and null; the value null is just the state of a node
  // that has not been parsed yet.
  enum { null, str, num, obj, arr, lit } t = null;
  // The text of a string, number or bare word. Numbers stay text here and are converted where they
  // are used.
  std::string s;
  std::vector<std::pair<std::string, std::unique_ptr<jv>>> o;
  std::vector<std::unique_ptr<jv>> a;
  // Gives a pointer into the tree, valid as long as the node lives. A missing key and a node that
  // is not an object both give nullptr, because o is empty in the latter.
  const jv *get(const char *k) const {
    for (auto &p : o)
      if (p.first == k) return p.second.get();
    return nullptr;
  }
  // Absent keys, objects, arrays and bare words all come back as an empty string. A flag such as
  // "isImplicit": true must therefore be tested with get, not with gs.
  std::string gs(const char *k) const {
    const jv *v = get(k);
    return v && (v->t == str || v->t == num) ? v->s : "";
  }
};

// A recursive-descent reader over text it does not own: the buffer must outlive the parser. It
// takes clang's output as well formed and steps over separators without looking at which character
// they are.
struct jparser {
  const char *p, *e;
  void ws() {
    while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) p++;
  }
  // Expects p on the opening quote and leaves it just past the closing one.
  std::string string() {
    std::string out;
    p++;  // opening quote
    while (p < e && *p != '"') {
      if (*p == '\\' && p + 1 < e) {
        p++;
        switch (*p) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          // The four hex digits are not decoded. From the u, adding 4 lands on the last digit and
          // the p++ after the switch moves past it, so one question mark replaces the whole
          // escape.
          case 'u': out += '?'; p += 4; break;
          default: out += *p;
        }
        p++;
      } else {
        out += *p++;
      }
    }
    p++;
    return out;
  }
  // Parses one value and leaves p directly behind it. read_json depends on that to find the next
  // top-level object, and the object and array loops to find their comma or closing bracket.
  std::unique_ptr<jv> value() {
    ws();
    auto v = std::make_unique<jv>();
    if (p >= e) die("truncated JSON");
    if (*p == '{') {
      v->t = jv::obj;
      p++;
      ws();
      if (*p == '}') { p++; return v; }
      for (;;) {
        ws();
        std::string k = string();
        ws();
        p++;  // ':'
        v->o.emplace_back(k, value());
        ws();
        if (*p == ',') { p++; continue; }
        p++;  // '}'
        return v;
      }
    }
    if (*p == '[') {
      v->t = jv::arr;
      p++;
      ws();
      if (*p == ']') { p++; return v; }
      for (;;) {
        v->a.push_back(value());
        ws();
        if (*p == ',') { p++; continue; }
        p++;
        return v;
      }
    }
    if (*p == '"') {
      v->t = jv::str;
      v->s = string();
      return v;
    }
    // A bare token runs up to a separator or a closing bracket. It is a number when it starts with
    // a digit or a minus sign, otherwise a literal.
    const char *s = p;
    while (p < e && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n') p++;
    v->s.assign(s, p);
    v->t = (isdigit((unsigned char)*s) || *s == '-') ? jv::num : jv::lit;
    return v;
  }
};

// ---- What one side declares ----
struct enumerator {
  std::string name;
  long long value;
};
struct decls {
  std::map<std::string, std::string> typedefs;  // name -> underlying type text
  // Named enumerations in declaration order. Since the map is sorted by name, a walk over it gives
  // the same sequence each time, which is what ties map_index in main to the rows of ig_enum_maps.
  std::map<std::string, std::vector<enumerator>> enums;
  // Also holds the enumerators of unnamed enumerations, which have no entry in enums. Lookups by
  // name alone, such as pairing guest enumerators with host values, go through here.
  std::map<std::string, long long> values;  // every enumerator
};

// The value clang computed for an enumerator's initializer: the first ConstantExpr below it (C++ wraps it
// in an implicit cast).
bool constant_value(const jv &x, long long *v) {
  // Depth-first search. It answers false and leaves *v alone when there is no evaluated
  // initializer, which lets walk_decl preset the implicit value.
  if (x.gs("kind") == "ConstantExpr" && !x.gs("value").empty()) {
    *v = strtoll(x.gs("value").c_str(), 0, 0);
    return true;
  }
  if (const jv *in = x.get("inner"))
    for (auto &c : in->a)
      if (constant_value(*c, v)) return true;
  return false;
}

// Collects typedefs and enumerations and descends into namespaces, records and linkage blocks. A
// declaration that turns up twice in the dump just stores the same entry again.
void walk_decl(const jv &d, decls &out) {
  std::string kind = d.gs("kind");
  if (kind == "TypedefDecl") {
    const jv *t = d.get("type");
    if (t) {
      // The desugared text is preferred because it saves resolve some steps through chains of
      // typedefs; when the dump gives none, the spelled type is used.
      std::string q = t->gs("desugaredQualType");
      out.typedefs[d.gs("name")] = q.empty() ? t->gs("qualType") : q;
    }
  } else if (kind == "EnumDecl") {
    std::vector<enumerator> list;
    // An enumerator without an initializer takes the previous value plus one, as in C. For {A = 4,
    // B}, A sets next to 5, constant_value finds nothing for B, and B keeps the preset 5.
    long long next = 0;
    if (const jv *in = d.get("inner"))
      for (auto &c : in->a) {
        if (c->gs("kind") != "EnumConstantDecl") continue;
        long long v = next;
        constant_value(*c, &v);
        list.push_back({c->gs("name"), v});
        out.values[c->gs("name")] = v;
        next = v + 1;
      }
    std::string name = d.gs("name");
    if (!name.empty()) out.enums[name] = list;
  } else if (kind == "NamespaceDecl" || kind == "CXXRecordDecl" || kind == "RecordDecl" ||
             kind == "LinkageSpecDecl") {
    if (const jv *in = d.get("inner"))
      for (auto &c : in->a) walk_decl(*c, out);
  }
}

// A filtered dump is a sequence of separate objects, not one document. Whatever stands between
// them is skipped up to the next opening brace.
void read_json(const std::string &text, decls &out) {
  jparser jp{text.data(), text.data() + text.size()};
  while (jp.p < jp.e) {
    while (jp.p < jp.e && *jp.p != '{') jp.p++;
    if (jp.p >= jp.e) break;
    auto v = jp.value();
    walk_decl(*v, out);
  }
}

// ---- Record layouts ----
struct line {
  // Kept as text because a bit-field's offset also carries its bit range; flatten takes it apart.
  std::string off;  // "8" or "8:0-7"
  // Nesting in the dump: 0 for the record itself, 1 for its direct members, 2 for the members of a
  // member.
  int depth;
  std::string type, name;
};
struct record {
  std::string name;  // last component
  // The dump in its own order, without the line that names the record. flatten relies on the
  // order, as a record's members directly follow it at a greater depth.
  std::vector<line> lines;
  int size = 0;
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') i++;
  return s.substr(i);
}

std::string last_component(std::string s) {
  // "struct ImGuiStorage::ImGuiStoragePair" -> "ImGuiStoragePair"
  for (const char *k : {"struct ", "union ", "class ", "const "})
    if (s.rfind(k, 0) == 0) s = s.substr(strlen(k));
  // The search for "::" stops at the first "<", so a qualified template argument is not mistaken
  // for the name. "ImVector<ImGuiStorage::ImGuiStoragePair>" stays whole, and the paths inside
  // "(anonymous ...)" texts are left alone too.
  size_t lt = s.find('<');
  size_t c = s.rfind("::", lt == std::string::npos ? s.size() : lt);
  if (c != std::string::npos && s.find("(anonymous") == std::string::npos) s = s.substr(c + 2);
  return trim(s);
}

// Reads the text table clang prints for each record: an offset, a bar, then the indented type and
// name, and a last row with the size. Each block runs from one heading to the next. The result is
// keyed by the last name component, so ImGuiStorage::ImGuiStoragePair on the host is found under
// the same key as the guest's plain ImGuiStoragePair.
std::map<std::string, record> read_layouts(const std::string &text) {
  std::map<std::string, record> out;
  size_t pos = 0;
  const std::string head = "*** Dumping AST Record Layout";
  while ((pos = text.find(head, pos)) != std::string::npos) {
    size_t end = text.find(head, pos + 1);
    std::string block = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos += head.size();
    record r;
    size_t lp = 0;
    bool first = true;
    while (lp < block.size()) {
      size_t nl = block.find('\n', lp);
      std::string ln = block.substr(lp, nl == std::string::npos ? std::string::npos : nl - lp);
      lp = nl == std::string::npos ? block.size() : nl + 1;
      size_t bar = ln.find('|');
      if (bar == std::string::npos) continue;
      std::string off = trim(ln.substr(0, bar));
      std::string rest = ln.substr(bar + 1);
      // The size row has no offset, so it must be recognised before the check below drops rows
      // with an empty offset. The 8 is the length of "[sizeof=".
      if (rest.find("[sizeof=") != std::string::npos) {
        r.size = atoi(rest.c_str() + rest.find("[sizeof=") + 8);
        continue;
      }
      if (off.empty()) continue;
      // One blank follows the bar, then two per level. For "|   float x" two further blanks are
      // counted, which makes depth 1; the record's own row has none and gets depth 0.
      int sp = 0;
      while (sp + 1 < (int)rest.size() && rest[1 + sp] == ' ') sp++;
      std::string body = trim(rest);
      line l;
      l.off = off;
      l.depth = sp / 2;
      // An anonymous struct or union has no member name, and its text ends in a parenthesis. The
      // whole text becomes the type and name stays empty, which later keeps it out of the dotted
      // path.
      if (body.find("(anonymous") != std::string::npos && body.back() == ')') {
        l.type = body;
      } else {
        // The last blank separates type from name, so "unsigned int Flags" splits into "unsigned
        // int" and "Flags".
        size_t s = body.rfind(' ');
        l.type = trim(body.substr(0, s));
        l.name = body.substr(s + 1);
      }
      // The first row with an offset is the record itself. It gives the key and is not stored as a
      // member.
      if (first) {
        r.name = last_component(body);
        first = false;
        continue;
      }
      r.lines.push_back(l);
    }
    if (!r.name.empty()) out[r.name] = r;
  }
  return out;
}

// ---- One member, resolved ----
struct leaf {
  // Dotted from the record's start, with an index or enumerator in brackets for array elements and
  // "|" between merged bit-fields. It is the key that pairs the two sides.
  std::string path;
  int off = 0, size = 0;
  int kind = 0;  // 0 plain, 2 text, 3 object, 4 data pointer, 5 function
  // A type id from kTypes for an object pointer, -1 for the finished leaves of other kinds.
  int target = -1;
  // Two leaves pair when this text, the kind and, for plain data, the size agree. Typedefs are
  // gone from it, so an ImU32 and an unsigned int both read u32.
  std::string repr;  // the representation compared between the sides
  std::string tname;  // the type as the declaration spells it
  bool bits = false;
  // Names and absolute bit positions of the bit-fields in this unit, before they are made relative
  // at the end of flatten.
  std::string bitsig;
};

struct side {
  std::map<std::string, record> rec;
  decls d;
  // Pointer size in bytes of this side's target. main sets it to 4 for the ARM layout; the two
  // host layouts keep 8.
  int ptr = 8;
  const char *label;
};

// Runs until nothing changes because the prefixes may come in any order, such as "const struct X"
// or "struct const X". The second loop takes out a const that stands after the type or after a
// star.
std::string strip_quals(std::string t) {
  for (;;) {
    bool changed = false;
    for (const char *k : {"const ", "volatile ", "struct ", "enum ", "union "})
      if (t.rfind(k, 0) == 0) { t = t.substr(strlen(k)); changed = true; }
    if (!changed) break;
  }
  size_t c;
  while ((c = t.find(" const")) != std::string::npos) t.erase(c, 6);
  return trim(t);
}

// Size, kind and representation of a type text as the layout dump writes it.
void resolve(const side &s, std::string t, leaf &l, int depth = 0) {
  // Typedefs, array dimensions and nested records each add a level. Past 20 the type is taken to
  // refer to itself and the run stops instead of recursing for ever.
  if (depth > 20) die("typedef loop at " + t);
  t = trim(t);
  // arrays: "T[N]" (clang writes the dimension without a space)
  if (!t.empty() && t.back() == ']') {
    // Dimensions are peeled from the right. For "float[4][2]" the first step leaves "float[4]",
    // which gives 16 bytes and "f32[4]"; times 2 that makes 32 bytes and "f32[4][2]".
    size_t lb = t.rfind('[');
    int n = atoi(t.c_str() + lb + 1);
    leaf e;
    resolve(s, t.substr(0, lb), e, depth + 1);
    // Pointers are 4 bytes on one side and 8 on the other, so an array of them cannot be one
    // byte-for-byte member. The run stops, so that such a member cannot slip into the tables as
    // plain data.
    if (e.kind != 0) die(std::string(s.label) + ": array of pointers " + t);
    l.size = e.size * n;
    l.kind = 0;
    l.repr = e.repr + "[" + std::to_string(n) + "]";
    return;
  }
  // Tested before the star below: a function pointer such as "void (*)(int)" ends in a
  // parenthesis, so the pointer branch would not see it.
  if (t.find("(*)") != std::string::npos) {
    l.size = s.ptr, l.kind = 5, l.repr = "fn";
    return;
  }
  if (!t.empty() && t.back() == '*') {
    // Three kinds of data pointer come out of this: text for char, an object with its type id when
    // the pointee is in kTypes, and a plain pointer for the rest, including pointers to pointers.
    std::string base = strip_quals(t.substr(0, t.size() - 1));
    l.size = s.ptr;
    if (base == "char") {
      l.kind = 2, l.repr = "text";
    } else if (base.find('*') == std::string::npos && type_id(last_component(base)) >= 0) {
      l.kind = 3, l.target = type_id(last_component(base)), l.repr = "obj:" + last_component(base);
    } else {
      l.kind = 4, l.repr = "ptr";
    }
    return;
  }
  std::string b = strip_quals(t);
  // Fundamental types with the same width on both targets. A type missing here, such as long,
  // which is 4 bytes on 32-bit ARM and 8 on 64-bit Linux, runs down to the stop at the end of the
  // function.
  static const std::map<std::string, std::pair<int, const char *>> prim = {
      {"bool", {1, "bool"}}, {"_Bool", {1, "bool"}}, {"char", {1, "i8"}}, {"signed char", {1, "i8"}},
      {"unsigned char", {1, "u8"}}, {"short", {2, "i16"}}, {"unsigned short", {2, "u16"}}, {"int", {4, "i32"}},
      {"unsigned int", {4, "u32"}}, {"float", {4, "f32"}}, {"double", {8, "f64"}}, {"long long", {8, "i64"}},
      {"unsigned long long", {8, "u64"}}};
  auto pi = prim.find(b);
  if (pi != prim.end()) {
    l.size = pi->second.first, l.kind = 0, l.repr = pi->second.second;
    return;
  }
  auto td = s.d.typedefs.find(b);
  // In C, "typedef struct X X" names itself. The comparison skips such an entry, so the lookup
  // goes on to the record layouts instead of looping.
  if (td != s.d.typedefs.end() && strip_quals(td->second) != b) {
    resolve(s, td->second, l, depth + 1);
    return;
  }
  auto r = s.rec.find(last_component(b));
  if (r != s.rec.end()) {
    // A record that stays one leaf is copied as a block, so it may not hold a pointer at any
    // depth. Each named member is resolved just to find that out; the size itself comes from the
    // dump.
    for (auto &ln : r->second.lines) {
      leaf x;
      if (!ln.name.empty() && ln.type.find("(anonymous") == std::string::npos) {
        resolve(s, ln.type, x, depth + 1);
        if (x.kind != 0 && x.size) die(std::string(s.label) + ": array element with pointers " + b);
      }
    }
    l.size = r->second.size, l.kind = 0, l.repr = "rec:" + last_component(b);
    return;
  }
  if (s.d.enums.count(b)) {  // an enumeration type used directly (int in these headers)
    l.size = 4, l.kind = 0, l.repr = "i32";
    return;
  }
  // An unknown type ends the run. Guessing a size here would shift the data of each later
  // comparison without any sign of it.
  die(std::string(s.label) + ": unknown type '" + t + "'");
}

// The members of a record as leaves: nested records are opened, unions collapse to their pointer member
// (or their widest plain member), arrays indexed by an enumeration are split into their elements.
std::vector<leaf> flatten(const side &s, const std::string &type) {
  // Goes through the dump rows once, keeping the names of the records it is inside on a stack; a
  // leaf's path is those names joined by dots plus its own. A type without a layout on this side
  // gives an empty list.
  std::vector<leaf> out;
  auto it = s.rec.find(type);
  if (it == s.rec.end()) return out;
  const auto &ls = it->second.lines;
  std::vector<std::string> stack;
  std::vector<bool> in_vector, in_union;
  int union_depth = -1;
  for (size_t i = 0; i < ls.size(); i++) {
    const line &l = ls[i];
    int d = l.depth;  // 1 for direct members
    // Shrinking to d - 1 closes the records that ended before this row. Going from depth 3 back to
    // depth 1 empties the stack. The three vectors must keep the same length.
    stack.resize(d - 1);
    in_vector.resize(d - 1);
    in_union.resize(d - 1);
    if (union_depth >= d) union_depth = -1;
    bool parent_vec = !in_vector.empty() && in_vector.back();
    // A row is an opened record when the next one is deeper. An array of records is not opened by
    // clang, so it counts as a leaf here and is handled further down.
    bool is_leaf = i + 1 >= ls.size() || ls[i + 1].depth <= d;
    bool is_union = l.type.rfind("union", 0) == 0;
    if (!is_leaf) {
      stack.push_back(l.name);
      // The host spells the container as the template ImVector<T>, the C declarations as
      // ImVector_T; both must be recognised for the Data member to be treated alike.
      bool vec = l.type.find("ImVector<") != std::string::npos || l.type.find("ImVector_") != std::string::npos;
      in_vector.push_back(vec);
      in_union.push_back(is_union);
      // In a union of an int, a float and a void *, the int is taken first, the equally wide float
      // does not replace it, and the void * wins because a pointer beats plain data. On a tie the
      // earlier member stays.
      if (is_union && union_depth < 0) {
        // the union as one leaf: its pointer member if it has one, else its widest member
        leaf best;
        int base = atoi(l.off.c_str());
        size_t j = i + 1;
        for (; j < ls.size() && ls[j].depth > d; j++) {
          leaf x;
          resolve(s, ls[j].type, x);
          if (best.repr.empty() || (x.kind != 0 && best.kind == 0) || (x.kind == best.kind && x.size > best.size)) {
            best = x;
            best.path = ls[j].name;
          }
        }
        std::string prefix;
        for (auto &p : stack)
          if (!p.empty()) prefix += p + ".";
        best.path = prefix + best.path;
        best.off = base;
        out.push_back(best);
        // The inner loop has read the union's members already. Standing on its last row makes the
        // loop's i++ go on with the first row behind the union.
        i = j - 1;
        stack.pop_back();
        in_vector.pop_back();
        in_union.pop_back();
      }
      continue;
    }
    leaf x;
    std::string prefix;
    for (auto &p : stack)
      if (!p.empty()) prefix += p + ".";
    x.path = prefix + l.name;
    // For "8:3-9" the byte is 8 and the bits are 3 and 9, so the leaf starts at byte 8, spans 9/8
    // - 3/8 + 1 = 2 bytes, and its signature holds the absolute bits 67 to 73.
    size_t colon = l.off.find(':');
    if (colon != std::string::npos) {
      // bit-field "8:0-7": offset in bytes, then the first and last bit
      int byte = atoi(l.off.c_str());
      int b0 = atoi(l.off.c_str() + colon + 1), b1 = atoi(l.off.c_str() + l.off.find('-') + 1);
      x.bits = true;
      x.off = byte + b0 / 8;
      x.size = (b1 / 8) - (b0 / 8) + 1;
      x.kind = 0;
      x.repr = "bits";
      x.bitsig = l.name + "@" + std::to_string(byte * 8 + b0) + "-" + std::to_string(byte * 8 + b1);
      x.target = byte * 8 + b0;  // first bit, made relative to its storage unit below
      out.push_back(x);
      continue;
    }
    x.off = atoi(l.off.c_str());
    resolve(s, l.type, x);
    // resolve reduces an enumeration's typedef to i32, so the spelled name is kept separately;
    // enum_of needs it to find the value map.
    x.tname = strip_quals(l.type);
    if (x.kind == 0 && x.repr.rfind("rec:", 0) == 0 && x.repr.back() == ']' &&
        !std::any_of(std::begin(kEnumArrays), std::end(kEnumArrays),
                     [&](const enum_array &ea) { return type == ea.type && x.path == ea.member; })) {
      // an array of records: each element opened, so padding inside the elements ends runs
      std::string elem = x.repr.substr(4, x.repr.find('[') - 4);
      int n = atoi(x.repr.c_str() + x.repr.rfind('[') + 1);
      auto inner = flatten(s, elem);
      // The element size includes trailing padding, so it is the real stride. With the array at
      // 100 and 16-byte elements, a member at offset 4 of element 2 lands at 100 + 32 + 4 = 136.
      int es = x.size / n;
      for (int k = 0; k < n; k++)
        for (auto e : inner) {
          e.path = x.path + "[" + std::to_string(k) + "]." + e.path;
          e.off += x.off + k * es;
          out.push_back(e);
        }
      continue;
    }
    // A vector's storage is an array of elements, not one object or one text. Without this, the
    // Data of an ImVector of characters would be taken for a string and that of a vector of
    // records for a single object.
    if (parent_vec && l.name == "Data") x.kind = 4, x.target = -1, x.repr = "ptr";
    for (auto &ea : kEnumArrays)
      if (type == ea.type && x.path == ea.member) {
        // Each enumerator in range becomes a leaf at its value times the element size. With
        // 16-byte elements, value 3 is at the array's offset plus 48. The COUNT enumerators are
        // excluded because they name a length and not an element.
        int n = atoi(l.type.c_str() + l.type.rfind('[') + 1);
        int es = x.size / n;
        std::vector<enumerator> names;
        for (auto &e : s.d.enums)
          for (auto &en : e.second)
            if (en.name.rfind(ea.prefix, 0) == 0 && en.value >= 0 && en.value < n &&
                en.name.find("COUNT") == std::string::npos)
              names.push_back(en);
        std::set<long long> seen;
        for (auto &en : names) {
          // Two enumerators with the same value name one element. The first one found names the
          // leaf, so the element is not listed twice.
          if (!seen.insert(en.value).second) continue;
          leaf el = x;
          el.path = x.path + "[" + en.name + "]";
          el.off = x.off + (int)en.value * es;
          el.size = es;
          // A fixed text lets the elements of the two sides match; their size is still compared by
          // pair_fields.
          el.repr = "elem";
          out.push_back(el);
        }
        // A size of zero keeps the undivided array from being added below, as its elements have
        // been added already.
        x.size = 0;
      }
    if (x.size) out.push_back(x);
  }
  // bit-fields: the bytes of one storage unit form one member whose signature is the whole set of fields
  std::vector<leaf> merged;
  // A bit-field joins the unit before it when it touches or overlaps its bytes and starts less
  // than 4 bytes after its beginning. Fields in bytes 8, 8 and 9 become one leaf at 8 with 2 bytes
  // and the path "A|B|C", so the unit pairs only if both sides have the same fields in the same
  // order.
  for (auto &x : out) {
    if (x.bits && !merged.empty() && merged.back().bits &&
        x.off <= merged.back().off + merged.back().size - 1 + 1 && x.off < merged.back().off + 4) {
      leaf &m = merged.back();
      int end = std::max(m.off + m.size, x.off + x.size);
      m.size = end - m.off;
      m.bitsig += "," + x.bitsig;
      m.path += "|" + x.path;
      continue;
    }
    merged.push_back(x);
  }
  // Makes the signature independent of where the unit lies. For a unit at byte 8, "A@64-67"
  // becomes "A@0-3", so sides with different offsets but the same bits still match, while a moved
  // or widened bit makes the texts differ.
  for (auto &m : merged)
    if (m.bits) {
      // the signature with bit positions counted from the unit's first byte
      std::string sig;
      size_t p = 0;
      while (p < m.bitsig.size()) {
        size_t at = m.bitsig.find('@', p), dash = m.bitsig.find('-', at), comma = m.bitsig.find(',', dash);
        // The last entry has no comma behind it, so the end of the text closes it; p then passes
        // the end and the loop stops.
        if (comma == std::string::npos) comma = m.bitsig.size();
        int b0 = atoi(m.bitsig.c_str() + at + 1) - m.off * 8, b1 = atoi(m.bitsig.c_str() + dash + 1) - m.off * 8;
        sig += m.bitsig.substr(p, at - p) + "@" + std::to_string(b0) + "-" + std::to_string(b1) + ",";
        p = comma + 1;
      }
      m.repr = "bits:" + sig;
      m.target = -1;
    }
  return merged;
}

struct field {
  // Offsets on the guest and host side. len counts bytes for plain runs and is 0 for pointers,
  // whose width each side knows; target is a type id or -1.
  int goff, hoff, len, kind, target;
  std::string gpath, hpath;  // first member of the field on each side
};

// A member of an enumeration or flag type: its value is translated by enumerator name in both directions.
struct enum_field {
  // These sit beside the field list and do not replace it: the same bytes are also part of a plain
  // run.
  int goff, hoff;
  std::string map;  // the guest enumeration
  bool flags;
};
const decls *g_guest_decls, *g_host_decls;
// ImGui declares the type ImGuiCol as an int and its enumeration as ImGuiCol_, so both spellings
// are tried. An empty answer means an ordinary integer, or that main has not set the guest
// declarations yet.
std::string enum_of(const std::string &tname) {
  if (!g_guest_decls) return "";
  for (std::string e : {tname, tname + "_"})
    if (g_guest_decls->enums.count(e)) return e;
  return "";
}
// A second output of pair_fields. main points it at a local vector around the guest-to-host
// pairing and clears it straight after; it stays null while the guest's own ARM and host layouts
// are compared, so that pass records no enumerations.
std::vector<enum_field> *g_enum_fields;

// Pairs the members of one type between the sides and cuts the field list by the run rule.
std::vector<field> pair_fields(const side &g, const side &h, const std::string &type, std::vector<std::string> *report) {
  // The maps and pairs below hold pointers into these two vectors, so neither may grow or be
  // reordered before the field list is built.
  std::vector<leaf> gl = flatten(g, type), hl = flatten(h, type);
  std::map<std::string, const leaf *> hby;
  for (auto &x : hl) hby[x.path] = &x;
  std::set<std::string> hused;
  struct paired {
    const leaf *g, *h;
  };
  std::vector<paired> pairs;
  for (auto &x : gl) {
    std::string hp = x.path;
    for (auto &r : kRenames)
      if (type == r.type && x.path == r.guest && !hby.count(x.path)) hp = r.host;
    // Translates the enumerator inside the brackets: "Colors[ImGuiCol_TabSelected]" becomes
    // "Colors[ImGuiCol_TabActive]" when the host lacks the first form.
    size_t lb = hp.find('['), rb = hp.find(']');
    if (lb != std::string::npos && rb != std::string::npos && !hby.count(hp))
      hp = hp.substr(0, lb + 1) + host_enumerator(hp.substr(lb + 1, rb - lb - 1)) + hp.substr(rb);
    // Finding the path is not enough. A member whose representation changed between the versions
    // is left unpaired and reported, because copying its bytes would hand the other side a value
    // of another type.
    auto it = hby.find(hp);
    // pointers are paired by what they point to (4 bytes in the guest, 8 on the host), the rest byte for byte
    bool ok = it != hby.end() && it->second->repr == x.repr && it->second->kind == x.kind &&
              (x.kind != 0 || it->second->size == x.size);
    // a 64-bit id stored as an integer on one side and as a pointer-sized id on the other passes whole
    if (!ok && it != hby.end() && hp != x.path && x.kind == 0 && x.size == 8 && it->second->size == 8) ok = true;
    // report is null when the guest's own layouts are compared, where nothing is to be told to the
    // reader.
    if (!ok) {
      if (report) report->push_back("guest only: " + type + "." + x.path);
      continue;
    }
    // The host's path is recorded and not the guest's, so a renamed member does not turn up again
    // as "host only".
    hused.insert(hp);
    pairs.push_back({&x, it->second});
    // Only whole 4-byte integers are looked at. A type name ending in "Flags", such as
    // ImGuiWindowFlags, marks a set of bits to be translated one by one; other enumerations are
    // translated as single values.
    if (g_enum_fields && x.kind == 0 && x.size == 4 && !x.bits) {
      std::string e = enum_of(x.tname);
      if (!e.empty()) g_enum_fields->push_back({x.off, it->second->off, e, x.tname.size() > 5 && x.tname.substr(x.tname.size() - 5) == "Flags"});
    }
  }
  if (report)
    for (auto &x : hl)
      if (!hused.count(x.path)) report->push_back("host only: " + type + "." + x.path);
  // Guest order is what lets neighbouring members join into runs below; the rename and union
  // handling does not promise it.
  std::sort(pairs.begin(), pairs.end(), [](const paired &a, const paired &b) { return a.g->off < b.g->off; });
  std::vector<field> out;
  for (size_t i = 0; i < pairs.size(); i++) {
    const leaf *a = pairs[i].g, *b = pairs[i].h;
    // A pointer stands alone. Its kind also ends the run before it, since the test below extends
    // plain fields only.
    if (a->kind != 0) {
      out.push_back({a->off, b->off, 0, a->kind, a->target, a->path, b->path});
      continue;
    }
    // A member joins the run when it continues it on both sides. With 4 bytes at guest 0 and host
    // 0, a member at 4 and 4 makes one run of 8; at guest 4 and host 8 it starts a new field, so
    // padding is never copied over a member.
    if (!out.empty() && out.back().kind == 0 && out.back().goff + out.back().len == a->off &&
        out.back().hoff + out.back().len == b->off) {
      out.back().len += a->size;
      continue;
    }
    out.push_back({a->off, b->off, a->size, 0, -1, a->path, b->path});
  }
  return out;
}

// Turns any text into characters allowed in a C name, for the generated array names.
std::string ident(const std::string &p) {
  std::string s;
  for (char c : p) s += isalnum((unsigned char)c) || c == '_' ? c : '_';
  return s;
}

// A member path as offsetof accepts it ("Colors[ImGuiCol_Text]" stays, "a|b" keeps the first).
std::string member_expr(std::string p) {
  size_t bar = p.find('|');
  if (bar != std::string::npos) p = p.substr(0, bar);
  return p;
}


// ---- The wrappers: one per host ImGui function whose form the plugins' version shares ----
struct fparam {
  // The type is clang's spelling as written in the header, qualifiers and references included;
  // classify and tcode depend on seeing them.
  std::string name, type;
};
struct fdecl {
  // owner is "ImGui" for the namespace, empty for a global function, and the class name for a
  // member. sig is the full type text, and ret the part of it before the first parenthesis.
  std::string owner, name, ret, sig;
  std::vector<fparam> ps;
  bool variadic = false;
  int kind = 0;  // 0 function, 1 method, 2 constructor, 3 destructor, 4 static method
  // Filled in by cimgui_names, and from then on the key for the exception lists, the generated
  // symbols and the report.
  std::string cname;
};

// Collects the functions to wrap. ns is the namespace the walk is in; a linkage block passes it on
// unchanged, and a nested namespace replaces it, so functions in a namespace inside ImGui are not
// taken for ImGui's own.
void walk_fns(const jv &d, const std::string &ns, std::vector<fdecl> &out, std::set<std::string> &seen) {
  std::string kind = d.gs("kind");
  const jv *in = d.get("inner");
  if (kind == "NamespaceDecl" || kind == "LinkageSpecDecl") {
    std::string n = kind == "NamespaceDecl" ? d.gs("name") : ns;
    if (in)
      for (auto &c : in->a) walk_fns(*c, n, out, seen);
    return;
  }
  auto take = [&](const jv &f, const std::string &owner, int k) {
    // Members the compiler supplies, and deleted ones, have no declaration a wrapper could call.
    // The test is for presence, as the dump writes these keys only when they hold.
    if (f.get("isImplicit") || f.get("explicitlyDeleted")) return;
    std::string name = f.gs("name");
    if (name.rfind("operator", 0) == 0) return;
    if (k == 1 && f.gs("storageClass") == "static") k = 4;  // a static method: no receiver
    const jv *t = f.get("type");
    std::string sig = t ? t->gs("qualType") : "";
    // The same function can appear more than once, as a redeclaration or under several dumped
    // parents. Owner, name and signature together identify it, so overloads stay apart.
    if (!seen.insert(owner + "::" + name + sig).second) return;
    fdecl x;
    x.owner = owner, x.name = name, x.sig = sig, x.kind = k;
    x.variadic = f.get("variadic") != nullptr || sig.find("...") != std::string::npos;
    x.ret = trim(sig.substr(0, sig.find('(')));
    if (const jv *fi = f.get("inner"))
      for (auto &p : fi->a)
        if (p->gs("kind") == "ParmVarDecl") {
          const jv *pt = p->get("type");
          x.ps.push_back({p->gs("name"), pt ? pt->gs("qualType") : ""});
        }
    out.push_back(x);
  };
  if (kind == "FunctionDecl") {
    std::string n = d.gs("name");
    if (ns == "ImGui") take(d, "ImGui", 0);
    else if (ns.empty() && n.rfind("Im", 0) == 0) take(d, "", 0);
  } else if (kind == "CXXRecordDecl" && ns.empty() && in && d.get("completeDefinition") && type_id(d.gs("name")) >= 0) {
    // A class counts only at its full definition, at global scope and when it is in kTypes; a
    // forward declaration has no members to offer.
    std::string owner = d.gs("name");
    for (auto &c : in->a) {
      std::string ck = c->gs("kind");
      if (ck == "CXXMethodDecl") take(*c, owner, 1);
      else if (ck == "CXXConstructorDecl") take(*c, owner, 2);
      else if (ck == "CXXDestructorDecl") take(*c, owner, 3);
    }
  }
}

// Clang's spacing in types such as "const char *const *" should not matter, so the comparisons
// with fixed texts are made without blanks.
std::string squash(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// cimgui's code for a parameter type in an overloaded name ("Str", "Vec2", "FontPtr", "Str_arr", ...).
std::string tcode(std::string t) {
  // Builds the piece of an overload's name that stands for one parameter. "const char *" gives
  // Str, "const ImVec2 &" gives Vec2, "ImFont *" gives FontPtr and "int *" gives IntPtr. The
  // results must equal cimgui's, since plugins look functions up by these names.
  std::string q = squash(t);
  if (q == "constchar*const*") return "Str_arr";
  // the host's item getter stands for the plugins' const char *(*)(void *, int)
  if (q == "bool(*)(void*,int,constchar**)") return "FnStrPtr";
  size_t fp = t.find("(*)");
  // A function pointer is named by its result: "float (*)(void *, int)" gives FnFloatPtr.
  if (fp != std::string::npos) return "Fn" + tcode(t.substr(0, fp)) + "Ptr";
  for (const char *k : {"&"})
    for (size_t p; (p = t.find(k)) != std::string::npos;) t.erase(p, 1);
  t = strip_quals(trim(t));
  int ptr = 0;
  while (!t.empty() && t.back() == '*') t = strip_quals(trim(t.substr(0, t.size() - 1))), ptr++;
  std::string base;
  // One star belongs to the code itself, so "char *" is Str and "char **" is StrPtr, while "void
  // *" is Ptr.
  if (t == "char" && ptr) base = "Str", ptr--;
  else if (t == "void" && ptr) base = "Ptr", ptr--;
  else {
    static const std::map<std::string, std::string> prim = {
        {"unsigned int", "Uint"}, {"int", "Int"}, {"float", "Float"}, {"double", "Double"}, {"bool", "Bool"},
        {"unsigned char", "Uchar"}, {"char", "Char"}, {"size_t", "Size_t"}, {"short", "Short"},
        {"unsigned short", "Ushort"}};
    auto it = prim.find(t);
    if (it != prim.end()) base = it->second;
    else {
      // "ImGui" is tested first because such a name also starts with "Im"; otherwise ImGuiID would
      // become GuiID instead of ID.
      base = t.rfind("ImGui", 0) == 0 ? t.substr(5) : t.rfind("Im", 0) == 0 ? t.substr(2) : t;
      if (!base.empty()) base[0] = (char)toupper((unsigned char)base[0]);
    }
  }
  for (int i = 0; i < ptr; i++) base += "Ptr";
  return base;
}

// The suffixes of one overload set: at each parameter position where the overloads still together differ,
// each adds its code and the set splits; a set of one is named.
void suffixes(std::vector<fdecl *> group, size_t pos, const std::string &acc) {
  // Take PushID with the lists (const char *), (const char *, const char *), (const void *) and
  // (int). Position 0 splits off Ptr and Int; the two Str forms differ at position 1, where one
  // has no parameter. The names end in _Str, _StrStr, _Ptr and _Int. An overload told apart by
  // having no parameters ends in _Nil.
  if (group.size() == 1) {
    group[0]->cname += "_" + (acc.empty() ? std::string("Nil") : acc);
    return;
  }
  std::map<std::string, std::vector<fdecl *>> by;
  std::vector<std::string> order;
  bool any = false;
  for (fdecl *f : group) {
    std::string c = pos < f->ps.size() ? tcode(f->ps[pos].type) : "";
    any |= pos < f->ps.size();
    if (!by.count(c)) order.push_back(c);
    by[c].push_back(f);
  }
  // No overload has a parameter left at this position, so nothing can separate them any more. The
  // _dup mark makes write_wrappers pass over them and say so in the report.
  if (!any) {
    for (fdecl *f : group) f->cname += "_" + acc + "_dup";  // the same parameter list twice: never bridged
    return;
  }
  // A position where the codes agree adds nothing to the name, as with a leading parameter the
  // overloads share.
  if (by.size() == 1) return suffixes(group, pos + 1, acc);
  for (auto &c : order) suffixes(by[c], pos + 1, acc + c);
}

// Two passes: the first gives each function its base name and groups the overloads, the second
// adds suffixes to groups of two or more. The groups hold pointers into fns, so the vector must
// not grow in between.
void cimgui_names(std::vector<fdecl> &fns) {
  std::map<std::pair<std::string, std::string>, std::vector<fdecl *>> sets;
  std::vector<std::pair<std::string, std::string>> order;
  for (auto &f : fns) {
    // Destructors are grouped under "~" so that they do not depend on how the dump writes their
    // names.
    auto k = std::make_pair(f.owner, f.kind == 3 ? std::string("~") : f.name);
    if (!sets.count(k)) order.push_back(k);
    sets[k].push_back(&f);
    if (f.owner == "ImGui" || f.owner.empty()) f.cname = "ig" + f.name;
    else if (f.kind == 2) f.cname = f.owner + "_" + f.owner;
    else if (f.kind == 3) f.cname = f.owner + "_destroy";
    else f.cname = f.owner + "_" + f.name;
  }
  for (auto &k : order)
    if (sets[k].size() > 1) suffixes(sets[k], 0, "");
}

// What 1.92.8 spells differently from the host's 1.86, found by laying the two versions' declarations side
// by side (the plugins' version's headers are not part of the build):
// names 1.92.8 gives the same form under another overload set,
const std::pair<const char *, const char *> kRenamedFns[] = {
    {"igGetIO", "igGetIO_Nil"}, {"igIsMouseDown", "igIsMouseDown_Nil"}, {"igIsMouseClicked", "igIsMouseClicked_Bool"},
    {"igIsMouseReleased", "igIsMouseReleased_Nil"}, {"igIsMouseDoubleClicked", "igIsMouseDoubleClicked_Nil"},
    {"igGetIDWithSeed", "igGetIDWithSeed_Str"}, {"igTabItemCalcSize", "igTabItemCalcSize_Str"},
};
// the parameters 1.92.8 reordered (guest position -> host position),
struct reorder {
  // host_of[i] is the host position of the guest's parameter i. Each position of the function
  // needs an entry, as an omitted one is zero and would repeat the first parameter; the table
  // holds up to 8.
  const char *name;
  int host_of[8];
};
// For AddRect the guest's parameter 4 is the host's 5 and the other way round. Values are read
// from the guest in its order and placed in the call in the host's.
const reorder kReordered[] = {
    // 1.92.8 swapped thickness and flags
    {"ImDrawList_AddRect", {0, 1, 2, 3, 5, 4}},
};
// and the host functions (by their 1.86 cimgui names) that 1.92.8 does not have in the same form: removed,
// or with parameters of other types or meanings. They are not bridged.
const char *const kAbsent[] = {
    "igShowStackToolWindow", "igBeginChild_Str", "igBeginChild_ID", "igSetWindowFontScale", "igGetContentRegionMax",
    "igGetWindowContentRegionMin", "igGetWindowContentRegionMax", "igPushFont", "igPushAllowKeyboardFocus",
    "igPopAllowKeyboardFocus", "igPushButtonRepeat", "igPopButtonRepeat", "igGetColorU32_U32", "igImageButton",
    "igBeginTooltip", "igSetItemAllowOverlap", "igBeginChildFrame", "igEndChildFrame", "igGetKeyIndex",
    "igIsKeyDown", "igIsKeyPressed", "igIsKeyReleased", "igGetKeyPressedAmount", "igCaptureKeyboardFromApp",
    "igCaptureMouseFromApp", "ImGuiIO_ClearInputCharacters", "ImGuiListClipper_ForceDisplayRangeByIndices",
    "ImDrawList_PushTextureID", "ImDrawList_PopTextureID", "ImDrawList_AddImage", "ImDrawList_AddImageQuad",
    "ImDrawList_AddImageRounded", "ImDrawList_PathStroke", "ImDrawList_AddCallback",
    "ImDrawList__OnChangedTextureID", "ImFontAtlas_Build", "ImFontAtlas_GetTexDataAsAlpha8",
    "ImFontAtlas_GetTexDataAsRGBA32", "ImFontAtlas_IsBuilt", "ImFontAtlas_SetTexID",
    "ImFontAtlas_GetGlyphRangesKorean", "ImFontAtlas_GetGlyphRangesJapanese",
    "ImFontAtlas_GetGlyphRangesChineseFull", "ImFontAtlas_GetGlyphRangesChineseSimplifiedCommon",
    "ImFontAtlas_GetGlyphRangesCyrillic", "ImFontAtlas_GetGlyphRangesThai", "ImFontAtlas_GetGlyphRangesVietnamese",
    "ImFontAtlas_AddCustomRectRegular", "ImFontAtlas_AddCustomRectFontGlyph", "ImFontAtlas_GetCustomRectByIndex",
    "ImFontAtlas_CalcCustomRectUV", "ImFontAtlas_GetMouseCursorTexData", "ImFont_FindGlyph",
    "ImFont_FindGlyphNoFallback", "ImFont_GetCharAdvance", "ImFont_CalcWordWrapPositionA", "ImFont_RenderChar",
    "ImFont_RenderText", "ImFont_BuildLookupTable", "ImFont_GrowIndex", "ImFont_AddGlyph", "ImFont_AddRemapChar",
    "ImFont_SetGlyphVisible", "igImHashData", "igImHashStr", "igImStrbolW", "igImTextCharToUtf8", "igImFloorSigned",
    "igImGetDirQuadrantFromDelta", "ImRect_Floor", "ImDrawDataBuilder_Clear", "ImDrawDataBuilder_ClearFreeMemory",
    "ImDrawDataBuilder_GetDrawListCount", "ImDrawDataBuilder_FlattenIntoSingleLayer",
    "ImGuiInputTextState_GetUndoAvailCount", "ImGuiInputTextState_GetRedoAvailCount",
    "ImGuiMetricsConfig_ImGuiMetricsConfig", "ImGuiWindow_GetIDNoKeepAlive_Str", "ImGuiWindow_GetIDNoKeepAlive_Ptr",
    "ImGuiWindow_GetIDNoKeepAlive_Int", "ImGuiWindow_CalcFontSize", "ImGuiWindow_TitleBarHeight",
    "ImGuiWindow_MenuBarHeight", "ImGuiTabBar_GetTabOrder", "ImGuiTabBar_GetTabName", "igFocusWindow",
    "igFocusTopMostWindowUnderOne", "igSetCurrentFont", "igInitialize", "igShutdown",
    "igUpdateHoveredWindowAndCaptureFlags", "igFindWindowSettings", "igFindOrCreateWindowSettings",
    "igItemHoverable", "igGetContentRegionMaxAbs", "igShrinkWidths", "igLogBegin", "igBeginChildEx",
    "igBeginTooltipEx", "igGetNavInputAmount", "igGetNavInputAmount2d", "igActivateItem", "igGetFocusedFocusScope",
    "igGetFocusScope", "igSetItemUsingMouseWheel", "igSetActiveIdUsingNavAndKeys", "igIsActiveIdUsingNavInput",
    "igIsActiveIdUsingKey", "igIsKeyPressedMap", "igIsNavInputDown", "igIsNavInputTest", "igGetMergedKeyModFlags",
    "igTableDrawContextMenu", "igTableGetMaxColumnWidth", "igTableSettingsInstallHandler", "igTabItemEx",
    "igRenderTextEllipsis", "igRenderNavHighlight", "igRenderMouseCursor", "igRenderRectFilledRangeH",
    "igImageButtonEx", "igSeparatorEx", "igSplitterBehavior", "igTreeNodeBehaviorIsOpen",
    "igDataTypeApplyOpFromText", "igTempInputText", "igErrorCheckEndFrameRecover", "igErrorCheckEndWindowRecover",
    "igDebugNodeDrawList", "igImFontAtlasGetBuilderForStbTruetype", "igImFontAtlasBuildSetupFont",
    "igImFontAtlasBuildPackCustomRects", "igImFontAtlasBuildFinish", "igImFontAtlasBuildRender8bppRectFromString",
    "igImFontAtlasBuildRender32bppRectFromString", "igImFontAtlasBuildMultiplyCalcLookupTable",
    "igImFontAtlasBuildMultiplyRectAlpha8",
};
// Functions written by hand (the formatted-text ones, the overrides and the forms mapped by hand) and those
// the plugins' interface leaves unprovided.
const char *const kNotGenerated[] = {
    "igSaveIniSettingsToMemory", "ImGuiTextRange_split", "ImGuiStorage_GetVoidPtrRef",
    "ImGuiSelectionBasicStorage_GetNextSelectedItem", "ImDrawList_AddCallback", "igImQsort", "igImStrdupcpy",
    "igImFormatStringToTempBuffer", "igImFormatStringToTempBufferV", "igImTextStrFromUtf8", "igImFontCalcTextSizeEx",
    "igImFileLoadToMemory", "igAddDrawListToDrawDataEx", "igFindHoveredWindowEx", "igTypingSelectFindMatch",
    "igTypingSelectFindNextSingleCharMatch", "igTypingSelectFindBestLeadingMatch", "igDebugNodeWindowsList",
    "igDebugNodeWindowsListByBeginStackParent", "igGET_FLT_MAX", "igGET_FLT_MIN", "ImVector_ImWchar_create",
    "ImVector_ImWchar_destroy", "ImVector_ImWchar_Init", "ImVector_ImWchar_UnInit",
    // overrides
    "igMemAlloc", "igMemFree", "igSetAllocatorFunctions", "igGetAllocatorFunctions", "igCreateContext",
    "igDestroyContext", "ImFont_CalcTextSizeA", "igImFileOpen", "igImFileClose", "igImFileGetSize", "igImFileRead",
    "igImFileWrite", "ImDrawList_AddPolyline", "ImDrawList_AddConvexPolyFilled", "ImDrawList_AddConcavePolyFilled",
    "ImFontAtlas_GetGlyphRangesDefault", "ImFontGlyphRangesBuilder_BuildRanges", "ImTextureData_GetPixels",
    "ImTextureData_GetPixelsAt", "igRegisterUserTexture", "ImTextureData_destroy", "igAddContextHook", "igNewFrame",
    "igEndFrame", "igRender", "igGetDrawData",
    // mapped by hand: the texture reference, the keys by ImGuiKey
    "igImage", "igIsKeyDown_Nil", "igIsKeyPressed_Bool", "igIsKeyReleased_Nil", "igGetKeyPressedAmount",
    // the overlay's own: starting and ending ImGui, and the frame's input and hovering updates
    "igShutdown", "igInitialize", "igUpdateInputEvents", "igUpdateHoveredWindowAndCaptureFlags",
    "igUpdateMouseMovingWindowNewFrame", "igUpdateMouseMovingWindowEndFrame", "igCallContextHooks",
    "igRemoveContextHook", "igSetCurrentFont", "igGcCompactTransientMiscBuffers",
    "igGcCompactTransientWindowBuffers", "igGcAwakeTransientWindowBuffers", "igErrorCheckEndFrameRecover",
    "igErrorCheckEndWindowRecover", "igClearIniSettings", "igLoadIniSettingsFromMemory", "igMarkIniSettingsDirty_Nil",
    "ImGuiIO_AddInputCharacter", "ImGuiIO_AddInputCharacterUTF16", "ImGuiIO_AddInputCharactersUTF8",
    "ImGuiIO_AddFocusEvent", "ImGuiIO_ClearInputKeys",
};
// Text parameters ImGui never accepts as null.
const char *const kRequiredTexts[] = {"label", "name", "str_id", "type", "hint", "desc_id", "prefix"};
// Texts ImGui reads up to an end pointer: a call without the text is skipped, and the range must lie in
// mapped memory.
const char *const kRangeTexts[] = {"text", "text_begin", "str", "str_begin", "b", "s"};
// Getters a plugin may call outside its ImGui callbacks.
const char *const kAnyTime[] = {"igGetCurrentContext", "igGetIO_Nil", "igGetStyle", "igGetVersion"};
// File-name parameters, and the functions that write the file they name.
const char *const kFileParams[] = {"filename", "ini_filename"};
const char *const kWriters[] = {"igSaveIniSettingsToDisk", "igLogToFile"};

template <size_t N>
bool listed(const char *const (&l)[N], const std::string &s) {
  // Compares whole names, so a listed overload does not catch its siblings: igBeginChild_Str
  // leaves another suffix alone.
  return std::any_of(std::begin(l), std::end(l), [&](const char *x) { return s == x; });
}

// One parameter, classified for the host call.
struct pk {
  char k = 0;  // i u b z f d q Q 2 4 R t F a o r p G H I S; 0 unsupported
  // Index into the generated ig_enum_maps, -1 when the value passes as it is.
  int map = -1;
  bool flags = false;
  int type = -1;
  std::string host, guest;  // the host C++ type, the guest C type
};

// Follows host typedefs to the end, so ImGuiCol becomes int. It stops at an alias of itself and
// after 20 steps at the latest.
std::string desugar(const decls &h, std::string t) {
  t = strip_quals(trim(t));
  for (int i = 0; i < 20; i++) {
    auto it = h.typedefs.find(t);
    if (it == h.typedefs.end() || strip_quals(it->second) == t) break;
    t = strip_quals(trim(it->second));
  }
  return t;
}

struct genctx {
  const decls *g, *h;
  // Guest enumeration name to its row in ig_enum_maps. It must be numbered in the order in which
  // main writes those rows.
  std::map<std::string, int> *maps;
  // False when the guest header does not define ImRect; the generated guest header then defines
  // it, as functions pass it by value.
  bool rect_described;
};

// The generated guest header spells parameters as the host does, so a type name the plugins'
// declarations lack would not compile there. Such a function is left out by way of the empty
// class.
bool guest_has_type(const genctx &x, const std::string &n) {
  static const std::set<std::string> c = {"int", "unsigned int", "float", "double", "bool", "char", "unsigned char",
                                          "short", "unsigned short", "void", "size_t", "long long",
                                          "unsigned long long", "signed char"};
  return c.count(n) || x.g->typedefs.count(n) || x.g->enums.count(n) || type_id(n) >= 0;
}

// Leaves *flags alone when it answers -1. ImGuiCond does not end in "Flags" but is translated as a
// set of bits all the same.
int enum_map_of(const genctx &x, const std::string &spelled, bool *flags) {
  for (std::string e : {spelled, spelled + "_"}) {
    auto it = x.maps->find(e);
    if (it != x.maps->end()) {
      *flags = spelled.size() > 5 && spelled.substr(spelled.size() - 5) == "Flags";
      if (spelled == "ImGuiCond") *flags = true;
      return it->second;
    }
  }
  return -1;
}

// Maps one host parameter type to the way its value travels. The order of the tests matters: exact
// spellings come first, then references, pointers and scalars. A plain return r leaves k at 0,
// which makes write_wrappers skip the whole function.
pk classify(const genctx &x, const fparam &p) {
  pk r;
  std::string t = trim(p.type), q = squash(t);
  std::string spelled = strip_quals(t);
  // Must come before the general pointer branch, which refuses a pointer to a pointer.
  if (q == "constchar*const*") return r.k = 'a', r.host = "const char *const *", r.guest = "const char *const *", r;
  if (q == "bool(*)(void*,int,constchar**)") return r.k = 'G', r;
  if (q == "float(*)(void*,int)") return r.k = 'H', r;
  if (spelled == "ImGuiInputTextCallback") return r.k = 'I', r.guest = "ImGuiInputTextCallback", r;
  if (spelled == "ImGuiSizeCallback") return r.k = 'S', r.guest = "ImGuiSizeCallback", r;
  // A const reference to one of the small float records is treated as a value, since the guest's C
  // form passes it so. A mutable reference is accepted for types in kTypes and becomes a pointer
  // in the guest's form; other references are refused.
  bool ref = !t.empty() && t.back() == '&';
  bool cref = ref && t.rfind("const ", 0) == 0;
  std::string base = ref ? strip_quals(trim(t.substr(0, t.size() - 1))) : spelled;
  if (base == "ImVec2" && (!ref || cref)) return r.k = '2', r.guest = "const ImVec2", r;
  if (base == "ImVec4" && (!ref || cref)) return r.k = '4', r.guest = "const ImVec4", r;
  if (base == "ImRect" && (!ref || cref)) return r.k = 'R', r.guest = "const ImRect", r;
  if (ref) {
    if (cref || type_id(base) < 0) return r;
    return r.k = 'r', r.type = type_id(base), r.host = base, r.guest = base + " *", r;
  }
  if (!t.empty() && t.back() == '*') {
    std::string pointee = strip_quals(trim(t.substr(0, t.size() - 1)));
    bool cst = t.rfind("const ", 0) == 0;
    if (pointee.find('*') != std::string::npos || pointee.find('(') != std::string::npos ||
        pointee.find('<') != std::string::npos)
      return r;
    if (pointee == "char") {
      // The parameter's name alone tells a file name from ordinary text, as both are const char *.
      r.k = listed(kFileParams, p.name) ? 'F' : 't';
      r.host = cst ? "const char *" : "char *";
      r.guest = r.host;
      return r;
    }
    if (type_id(pointee) >= 0) {
      r.k = 'o', r.type = type_id(pointee), r.host = pointee;
      r.guest = (cst ? "const " : "") + pointee + " *";
      return r;
    }
    std::string d = desugar(*x.h, pointee);
    static const std::set<std::string> plain = {"void", "bool", "int", "unsigned int", "float", "double", "char",
                                                "unsigned char", "signed char", "short", "unsigned short",
                                                "long long", "unsigned long long"};
    // The pointee must reduce to a type of the same size on both sides, because the host works
    // directly on the guest's bytes through this pointer.
    if (!plain.count(d) || !guest_has_type(x, pointee)) return r;
    r.k = 'p', r.host = t, r.guest = t;
    return r;
  }
  std::string d = desugar(*x.h, spelled);
  // Handled before the typedef lookup: size_t is 32 bits in the guest and 64 on the host, so it is
  // read as one word and widened in the call.
  if (spelled == "size_t") return r.k = 'z', r.host = r.guest = "size_t", r;
  if (!guest_has_type(x, spelled)) return r;
  bool host_enum = x.h->enums.count(spelled) || x.h->enums.count(spelled + "_");
  if (d == "bool") return r.k = 'b', r.host = r.guest = spelled, r;
  if (d == "float") return r.k = 'f', r.host = r.guest = spelled, r;
  if (d == "double") return r.k = 'd', r.host = r.guest = spelled, r;
  if (d == "long long") return r.k = 'q', r.host = r.guest = spelled, r;
  if (d == "unsigned long long") return r.k = 'Q', r.host = r.guest = spelled, r;
  if (d == "int" || d == "unsigned int" || d == "short" || d == "unsigned short" || d == "char" ||
      d == "unsigned char" || d == "signed char") {
    // The sign decides whether the guest's 32-bit word is read as int32_t or uint32_t before the
    // cast to the host's type.
    r.k = (d == "int" || d == "short" || d == "char" || d == "signed char") ? 'i' : 'u';
    r.host = r.guest = spelled;
    if (host_enum || x.g->enums.count(spelled) || x.g->enums.count(spelled + "_")) {
      // An enumeration without a map cannot be translated. Passing its number through could mean
      // something else to the host, so the function is refused.
      r.map = enum_map_of(x, spelled, &r.flags);
      if (r.map < 0) r.k = 0;  // an enumeration the plugins' declarations do not give
    }
    return r;
  }
  return r;
}

// The result, classified: v none, b bool, i/u 32-bit, f float, d double, q 64-bit, P record through the
// out pointer (its float count in nf), t text, o object, p plain data pointer.
struct rk {
  // Zero means the result cannot be carried, and the function is then not bridged.
  char k = 0;
  int nf = 0, type = -1, map = -1;
  bool flags = false;
  std::string rec, guest;
};

rk classify_ret(const genctx &x, const fdecl &f) {
  rk r;
  // Clang gives a constructor the result type void; the guest's form returns the new object, so it
  // is classified as an object of its own class.
  if (f.kind == 2) {
    r.k = 'o', r.type = type_id(f.owner), r.guest = f.owner + " *";
    return r;
  }
  std::string t = trim(f.ret);
  if (t == "void") return r.k = 'v', r.guest = "void", r;
  bool ref = !t.empty() && t.back() == '&';
  std::string s = strip_quals(ref ? trim(t.substr(0, t.size() - 1)) : t);
  if (!ref && (s == "ImVec2" || s == "ImVec4" || s == "ImRect" || s == "ImColor")) {
    // All of these are made of floats, two for ImVec2 and four for the others. The guest passes
    // the address of the result as a hidden first argument, and its C function returns void.
    r.k = 'P', r.rec = s, r.nf = s == "ImVec2" ? 2 : 4, r.guest = "void";
    return r;
  }
  if (ref || (!t.empty() && t.back() == '*')) {
    // A reference result is carried as a pointer to the same object. The generated call takes its
    // address.
    std::string pointee = ref ? s : strip_quals(trim(t.substr(0, t.size() - 1)));
    if (pointee == "char") return r.k = 't', r.guest = "const char *", r;
    if (type_id(pointee) >= 0) return r.k = 'o', r.type = type_id(pointee), r.guest = pointee + " *", r;
    std::string d = desugar(*x.h, pointee);
    if (pointee.find('*') != std::string::npos || pointee.find('<') != std::string::npos) return r;
    if (!guest_has_type(x, pointee) && d != "void") return r;
    r.k = 'p', r.guest = (t.rfind("const ", 0) == 0 ? "const " : "") + pointee + " *";
    return r;
  }
  // Scalars reuse the parameter rules with an empty name. Letters that make no sense for a result
  // end in the default branch and leave k at 0.
  pk p = classify(x, {"", t});
  switch (p.k) {
    case 'b': r.k = 'b'; break;
    case 'i': case 'u': r.k = p.k, r.map = p.map, r.flags = p.flags; break;
    case 'f': r.k = 'f'; break;
    case 'd': r.k = 'd'; break;
    case 'q': case 'Q': r.k = 'q'; break;
    // A size comes back as one word, since the guest's size_t has 32 bits.
    case 'z': r.k = 'u'; break;
    default: return r;
  }
  r.guest = p.guest;
  return r;
}

// Nine significant digits are enough to bring back the same float. "%.9g" prints 5 as "5", and
// "5f" is not a valid literal, so ".0" goes in before the f and makes "5.0f".
std::string floatlit(float v) {
  char b[64];
  snprintf(b, sizeof b, "%.9gf", v);
  std::string s = b;
  if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s.insert(s.size() - 1, ".0");
  return s;
}
// The raw bits a soft-float caller puts in a core register for v; 1.0 gives 0x3F800000.
uint32_t fbits32(float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  return u;
}

// Writes the wrappers, their registrations, the plugins' declarations of them and the calling-convention
// cases; answers the number of wrappers.
int write_wrappers(const genctx &x, std::vector<fdecl> &fns, const std::string &outdir, const std::string &guest_header,
                   std::vector<std::string> &report) {
  // Names must be final before anything else happens, since the rename table and the exception
  // lists are all matched by them.
  cimgui_names(fns);
  for (auto &f : fns)
    for (auto &r : kRenamedFns)
      if (f.cname == r.first) f.cname = r.second;
  // Five texts grow side by side: the wrappers, the guest's declarations, the sample calls, the
  // values expected from them and the recorder entries. Each bridged function adds one entry to
  // each.
  std::string w, decl, cases, expect, recs;
  w += "// Generated by imgui_bridge_gen: a wrapper per host ImGui function the plugins' version shares.\n"
       "#include <imgui.h>\n#include <imgui_internal.h>\n#include \"mods/imgui_wrap.h\"\n\n";
  decl += "/* Generated by imgui_bridge_gen: the bridged ImGui functions in the plugins' (cimgui) forms. */\n"
          "#ifndef VORN_IMGUI_GUEST_FNS_H\n#define VORN_IMGUI_GUEST_FNS_H\n#include \"" + guest_header + "\"\n"
          "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
  // records passed by value that the structures' declarations leave incomplete
  if (!x.rect_described) decl += "struct ImRect {\n  ImVec2 Min;\n  ImVec2 Max;\n};\n";
  std::set<std::string> done;
  int n = 0, ncase = 0;
  for (auto &f : fns) {
    const std::string &cn = f.cname;
    auto skip = [&](const std::string &why) { report.push_back("not bridged: " + cn + " (" + why + ")"); };
    // This and the kNotGenerated test leave without a report line, as those functions are provided
    // elsewhere or left out on purpose. The other exits say why a function is missing.
    if (f.variadic) continue;  // formatted text: written by hand
    if (cn.find("_dup") != std::string::npos) { skip("two host declarations of one form"); continue; }
    if (listed(kNotGenerated, cn)) continue;
    if (listed(kAbsent, cn)) { skip("1.92.8 has no function of this form"); continue; }
    if (done.count(cn)) { skip("name taken"); continue; }
    const reorder *ro = nullptr;
    for (auto &r : kReordered)
      if (cn == r.name) ro = &r;
    std::vector<pk> ks;
    bool ok = true;
    for (auto &p : f.ps) {
      // A class of 0 for one parameter refuses the whole function, as a call cannot be made with
      // an argument missing.
      ks.push_back(classify(x, p));
      if (!ks.back().k) ok = false;
    }
    rk res = classify_ret(x, f);
    if (!ok || !res.k) { skip("a parameter or result the bridge cannot carry"); continue; }
    if (f.kind == 2 && !f.ps.empty() && ks.size() == 1 && ks[0].k == 'r' && ks[0].type == type_id(f.owner)) {
      skip("copy constructor");
      continue;
    }
    // The name is taken only now, so a function refused above does not block a later one with the
    // same name.
    done.insert(cn);
    n++;
    bool method = f.kind == 1 || f.kind == 3;
    // the guest order of the parameters
    std::vector<int> order(f.ps.size());
    // order[i] is the host index of the guest's parameter i. Code that follows the guest's layout
    // walks through order; code that builds the host call counts 0, 1, 2.
    for (size_t i = 0; i < order.size(); i++) order[i] = ro ? ro->host_of[i] : (int)i;
    // word layout and slots
    std::string kinds;
    // Slots count entries of a[], not ARM words: a 64-bit value takes one entry, an ImVec2 two and
    // an ImVec4 or ImRect four. For a method that returns ImVec2 and takes an int, the out pointer
    // is slot 0, self slot 1 and the int slot 2, with the kinds "www".
    int slot = 0;
    int out_slot = -1, self_slot = -1;
    if (res.k == 'P') out_slot = slot++, kinds += 'w';
    if (method) self_slot = slot++, kinds += 'w';
    std::vector<int> first(f.ps.size());
    for (int gi : order) {
      const pk &p = ks[gi];
      // Indexed by host position while slot advances in guest order, which is where a reordered
      // parameter finds its value again.
      first[gi] = slot;
      switch (p.k) {
        case 'd': case 'q': case 'Q': kinds += 'l', slot += 1; break;
        case '2': kinds += '2', slot += 2; break;
        case '4': case 'R': kinds += '4', slot += 4; break;
        default: kinds += 'w', slot += 1;
      }
    }
    std::string fs = "F_" + cn;
    w += "static ig_fn " + fs + " = {\"" + cn + "\", " + (listed(kAnyTime, cn) ? "1" : "0") + ", 0, 0, 0};\n";
    w += "static void ig_" + cn + "(guest_cpu *c) {\n";
    // Tests self in its register before anything is decoded. Without an out pointer, out_slot is
    // -1 and self is in r0; with one it is 0 and self is in r1.
    if (method) w += "  if (!c->r[" + std::to_string(out_slot + 1) + "]) return ig_null_self(c, &" + fs + ");\n";
    // At least one element, because a function without arguments would otherwise declare an array
    // of length zero.
    w += "  uint64_t a[" + std::to_string(std::max(slot, 1)) + "];\n  ig_decode(c, \"" + kinds + "\", a);\n";
    w += "  if (!ig_open(c, &" + fs + ")) return;\n";
    std::string self;
    if (method) {
      // A nonzero self that m_in cannot turn into a host object ends the wrapper before the call.
      w += "  auto *self = (" + f.owner + " *)m_in((uint32_t)a[" + std::to_string(self_slot) + "], " +
           std::to_string(type_id(f.owner)) + ");\n  if (!self) return ig_unresolved(c, &" + fs + ");\n";
    }
    std::vector<std::string> args(f.ps.size());
    std::string after, checks;
    bool has_cb = false;
    std::string cbword;
    for (size_t i = 0; i < f.ps.size(); i++) {
      const pk &p = ks[i];
      std::string s = "a[" + std::to_string(first[i]) + "]";
      std::string v = "v" + std::to_string(i);
      switch (p.k) {
        case 'i': case 'u':
          // A set of flags is translated bit by bit and always gives a value. A single enumeration
          // value may have no counterpart on the host, so that form needs a local variable and a
          // way out that skips the call.
          if (p.map >= 0 && p.flags) {
            args[i] = "(" + p.host + ")ig_flags_to_host(&ig_enum_maps[" + std::to_string(p.map) + "], (uint32_t)" + s + ")";
          } else if (p.map >= 0) {
            w += "  long long " + v + ";\n  if (!ig_enum_to_host(&ig_enum_maps[" + std::to_string(p.map) + "], (int32_t)" + s +
                 ", &" + v + ")) return ig_skip(c);\n";
            args[i] = "(" + p.host + ")" + v;
          } else {
            args[i] = "(" + p.host + ")(" + (p.k == 'i' ? "int32_t" : "uint32_t") + ")" + s;
          }
          break;
        case 'b': args[i] = "(bool)" + s; break;
        case 'z': args[i] = "(size_t)(uint32_t)" + s; break;
        case 'f': args[i] = "ig_f32(" + s + ")"; break;
        case 'd': args[i] = "ig_f64(" + s + ")"; break;
        case 'q': args[i] = "(long long)" + s; break;
        case 'Q': args[i] = "(unsigned long long)" + s; break;
        // The record's parts lie in consecutive slots in declaration order.
        case '2': args[i] = "ImVec2(ig_f32(" + s + "), ig_f32(a[" + std::to_string(first[i] + 1) + "]))"; break;
        case '4': case 'R': {
          std::string t = p.k == '4' ? "ImVec4" : "ImRect";
          args[i] = t + "(ig_f32(" + s + "), ig_f32(a[" + std::to_string(first[i] + 1) + "]), ig_f32(a[" +
                    std::to_string(first[i] + 2) + "]), ig_f32(a[" + std::to_string(first[i] + 3) + "]))";
          break;
        }
        case 't':
          // ImGui reads labels and ids without a null check: a plugin's 0 is an empty text there
          args[i] = listed(kRequiredTexts, f.ps[i].name) && p.host == "const char *" ? "ig_text(" + s + ")"
                                                                                  : "(" + p.host + ")ig_gptr(" + s + ")";
          break;
        // A guest null goes on as null, which these functions may accept. The call is skipped only
        // when a nonzero word gives no path.
        case 'F':
          w += "  const char *" + v + " = ig_path(c, (uint32_t)" + s + ", " + (listed(kWriters, cn) ? "true" : "false") +
               ");\n  if (" + s + " && !" + v + ") return ig_skip(c);\n";
          args[i] = v;
          break;
        case 'a': {
          // The array's length is the next signed integer parameter after it. If there is none,
          // the count stays 0.
          std::string count = "0";
          for (size_t j = i + 1; j < f.ps.size(); j++)
            if (ks[j].k == 'i') { count = "(int32_t)a[" + std::to_string(first[j]) + "]"; break; }
          args[i] = "ig_strarr((uint32_t)" + s + ", " + count + ")";
          break;
        }
        case 'o':
          if (p.host == "ImGuiContext") {
            w += "  if (!ig_overlay_context((uint32_t)" + s + ")) return ig_skip(c);\n";
          }
          args[i] = "(" + p.host + " *)m_in((uint32_t)" + s + ", " + std::to_string(p.type) + ")";
          // after gathers statements for behind the call: the host may have changed the object, so
          // the guest's copy is refreshed once the function has returned.
          after += "  ig_pull_arg((uint32_t)" + s + ");\n";
          break;
        case 'r':
          w += "  auto *" + v + " = (" + p.host + " *)m_in((uint32_t)" + s + ", " + std::to_string(p.type) +
               ");\n  if (!" + v + ") return ig_skip(c);\n";
          args[i] = "*" + v;
          after += "  ig_pull_arg((uint32_t)" + s + ");\n";
          break;
        case 'p': args[i] = "(" + p.host + ")ig_gptr(" + s + ")"; break;
        // The host receives a fixed trampoline of its own, not the guest's address. The guest's
        // function reaches the trampoline through t_cb, which is set around the call further down.
        case 'G': has_cb = true, cbword = s, args[i] = s + " ? tr_getter_str_186 : nullptr"; break;
        case 'H': has_cb = true, cbword = s, args[i] = s + " ? tr_getter_float : nullptr"; break;
        case 'I': has_cb = true, cbword = s, args[i] = s + " ? tr_input_text : nullptr"; break;
        case 'S':
          // the size callback runs during a later Begin: it travels with its user data
          args[i] = s + " ? tr_size : nullptr";
          // The next parameter is the callback's user data. Both guest words go into one record
          // that is passed in its place; without a callback the data passes as an ordinary
          // pointer. The i++ keeps the loop from overwriting that argument.
          if (i + 1 < f.ps.size() && ks[i + 1].k == 'p') {
            std::string d = "a[" + std::to_string(first[i + 1]) + "]";
            args[i + 1] = s + " ? (void *)ig_size_cb_new((uint32_t)" + s + ", (uint32_t)" + d + ") : ig_gptr(" + d + ")";
            i++;
          }
          break;
      }
      if (p.k == 't' && listed(kRangeTexts, f.ps[i].name) && i + 1 < f.ps.size() && ks[i + 1].k == 't' &&
          f.ps[i + 1].name.size() > 4 && f.ps[i + 1].name.substr(f.ps[i + 1].name.size() - 4) == "_end")
        checks += "  if (!ig_text_range((uint32_t)" + s + ", (uint32_t)a[" + std::to_string(first[i + 1]) +
                  "])) return ig_skip(c);\n";
      // a buffer given with its size must be mapped for that size (ImGui asserts on a null one)
      if ((p.k == 't' || p.k == 'p') && p.host.rfind("const", 0) != 0 && i + 1 < f.ps.size() && ks[i + 1].k == 'z')
        checks += "  if (!ig_mapped((uint32_t)" + s + ", (uint32_t)a[" + std::to_string(first[i + 1]) +
                  "])) return ig_skip(c);\n";
    }
    // The range checks stand after the conversions and before the call, so a failed one leaves
    // without having called ImGui.
    w += checks;
    std::string call;
    std::string arglist;
    for (size_t i = 0; i < args.size(); i++) arglist += (i ? ", " : "") + args[i];
    // Objects are made and freed with ImGui's own macros, so both go through its allocator.
    if (f.kind == 2) call = "IM_NEW(" + f.owner + ")(" + arglist + ")";
    else if (f.kind == 3) call = "IM_DELETE(self)";
    else if (method) call = "self->" + f.name + "(" + arglist + ")";
    else if (f.kind == 4) call = f.owner + "::" + f.name + "(" + arglist + ")";
    else call = (f.owner == "ImGui" ? "ImGui::" : "::") + f.name + "(" + arglist + ")";
    std::string decl_r = "  ";
    switch (res.k) {
      case 'v': break;
      case 'P': decl_r = "  " + res.rec + " r = "; break;
      // For a function that returns a reference, the added & takes the object's address in place
      // of a copy.
      case 'o': decl_r = "  const void *r = " + std::string(trim(f.ret).back() == '&' ? "&" : ""); break;
      case 't': decl_r = "  const char *r = "; break;
      case 'p': decl_r = "  const void *r = "; break;
      default: decl_r = "  auto r = ";
    }
    // The old value is restored afterwards, because a guest callback may itself call a wrapper
    // that sets t_cb; the outer call must find its own function again.
    if (has_cb) w += "  uint32_t saved_cb = t_cb;\n  t_cb = (uint32_t)" + cbword + ";\n";
    w += decl_r + call + ";\n";
    if (has_cb) w += "  t_cb = saved_cb;\n";
    // A method may have changed its object, so self is brought up to date. After the destructor
    // there is nothing left to read, and the next line drops the entry instead.
    if (method && f.kind != 3) w += "  ig_pull_arg((uint32_t)a[" + std::to_string(self_slot) + "]);\n";
    if (f.kind == 3) w += "  ig_drop_arg((uint32_t)a[" + std::to_string(self_slot) + "]);\n";
    // The hot types are refreshed after the arguments and before the result is handed over, so the
    // guest sees them current when the wrapper returns.
    w += after + "  hot_pull();\n";
    switch (res.k) {
      case 'v': break;
      case 'b': w += "  ig_ret(c, (uint32_t)r);\n"; break;
      case 'i': case 'u':
        // Results are translated back from the host's numbers, bit by bit for flags and as a whole
        // for single values.
        if (res.map >= 0 && res.flags) w += "  ig_ret(c, ig_flags_to_guest(&ig_enum_maps[" + std::to_string(res.map) + "], (uint32_t)r));\n";
        else if (res.map >= 0) w += "  ig_ret_enum(c, &ig_enum_maps[" + std::to_string(res.map) + "], (int32_t)r);\n";
        else w += "  ig_ret(c, (uint32_t)r);\n";
        break;
      case 'f': w += "  ig_ret_f32(c, r);\n"; break;
      case 'd': w += "  ig_ret_f64(c, r);\n"; break;
      case 'q': w += "  ig_ret64(c, (uint64_t)r);\n"; break;
      // The out pointer is slot 0 whenever there is one, and nf tells how many floats of r to
      // write to it.
      case 'P': w += "  ig_ret_rec(c, (uint32_t)a[0], (const float *)&r, " + std::to_string(res.nf) + ");\n"; break;
      case 't': w += "  ig_ret(c, ig_str_out(r));\n"; break;
      case 'o': w += "  ig_ret(c, mirror_of(r, " + std::to_string(res.type) + ", true));\n"; break;
      case 'p': w += "  ig_ret_ptr(c, &" + fs + ", r);\n"; break;
    }
    w += "}\nHLE_IMPL_NAMED(\"" + cn + "\", ig_" + cn + ");\n";

    // the plugins' declaration
    std::string params;
    std::vector<std::string> pnames;
    if (res.k == 'P') params += res.rec + " *pOut", pnames.push_back("pOut");
    if (method) params += std::string(params.empty() ? "" : ", ") + f.owner + " *self", pnames.push_back("self");
    // The declaration lists parameters in the guest's order, the same as the slots, since the ARM
    // compiler lays out the call from it.
    for (int gi : order) {
      const pk &p = ks[gi];
      std::string pn = f.ps[gi].name.empty() ? "arg" + std::to_string(gi) : f.ps[gi].name;
      // The names self and pOut are taken by the hidden parameters, so a host parameter of that
      // name gets an underscore.
      if (pn == "self" || pn == "pOut") pn += "_";
      std::string one;
      switch (p.k) {
        case 'G': one = "const char *(*" + pn + ")(void *user_data, int idx)"; break;
        case 'H': one = "float (*" + pn + ")(void *data, int idx)"; break;
        case 'a': one = "const char *const " + pn + "[]"; break;
        default: one = p.guest + (p.guest.back() == '*' ? "" : " ") + pn;
      }
      params += (params.empty() ? "" : ", ") + one;
    }
    std::string rg = res.k == 'P' ? "void" : res.guest;
    decl += rg + (rg.back() == '*' ? "" : " ") + cn + "(" + (params.empty() ? "void" : params) + ");\n";

    // a call site with distinctive values, and the slots the reader must give for it
    std::string cargs, slots;
    int v = 0;
    // Gives a new number to each argument of a function and shifts by 7 from one function to the
    // next, so a value read from the wrong slot or the wrong case differs from the expected one.
    auto next = [&] { return ++v + ncase * 7; };
    if (res.k == 'P') {
      uint32_t a = 0x7000000 + 16 * next();
      cargs += "(" + res.rec + " *)" + std::to_string(a) + "u";
      slots += std::to_string(a) + "u,";
    }
    if (method) {
      // Each kind of pointer has its own address range. For a method in the first case, self is
      // number 1 and becomes 0x7100010; an int after it is number 2 and becomes 0x42.
      uint32_t a = 0x7100000 + 16 * next();
      cargs += std::string(cargs.empty() ? "" : ", ") + "(" + f.owner + " *)" + std::to_string(a) + "u";
      slots += std::to_string(a) + "u,";
    }
    for (int gi : order) {
      const pk &p = ks[gi];
      int k = next();
      std::string one;
      switch (p.k) {
        case 'b': one = "1", slots += "1u,"; break;
        // Multiples of 1.25 are exact in a float, so the literal and the expected bits describe
        // the same number.
        case 'f': { float fv = 1.25f * k; one = floatlit(fv), slots += std::to_string(fbits32(fv)) + "u,"; break; }
        case 'd': {
          double dv = 0.5 + k * 1024.0;
          uint64_t u;
          memcpy(&u, &dv, 8);
          char b[64];
          snprintf(b, sizeof b, "%.17g", dv);
          one = b, slots += std::to_string(u) + "ull,";
          break;
        }
        case 'q': case 'Q': {
          // Both halves are nonzero and differ for small k, so swapped words show up: k = 1 gives
          // 0x100000056.
          uint64_t u = 0x100000000ull * k + 0x55u + k;
          one = std::to_string(u) + "ull", slots += std::to_string(u) + "ull,";
          break;
        }
        case '2': case '4': case 'R': {
          int nf = p.k == '2' ? 2 : 4;
          std::string t = p.k == '2' ? "ImVec2" : p.k == '4' ? "ImVec4" : "ImRect";
          one = "(" + t + "){";
          for (int e = 0; e < nf; e++) {
            float fv = 0.5f * k + e;
            one += (e ? ", " : "") + floatlit(fv);
            slots += std::to_string(fbits32(fv)) + "u,";
          }
          if (p.k == 'R') {  // ImRect is two ImVec2
            // C needs the inner braces to match ImRect's two members, while the expected slots are
            // the same four floats in a row.
            one = "(ImRect){{" + floatlit(0.5f * k) + ", " + floatlit(0.5f * k + 1) + "}, {" + floatlit(0.5f * k + 2) +
                  ", " + floatlit(0.5f * k + 3) + "}}";
          } else {
            one += "}";
          }
          break;
        }
        case 'i': case 'u': {
          // small enough for the byte-sized enumerations; full words where the type is 32 bits unsigned
          uint32_t u = desugar(*x.h, p.host) == "unsigned int" ? 0x12340000u + (uint32_t)k : 0x40u + ((uint32_t)k & 0x3F);
          one = "(" + p.guest + ")" + std::to_string(u), slots += std::to_string(u) + "u,";
          break;
        }
        case 'z': one = std::to_string(0x300 + k) + "u", slots += std::to_string(0x300 + k) + "u,"; break;
        // The remaining classes are pointers or callbacks and take one word, so a made-up address
        // stands for them; the sample is compared and not followed.
        default: {
          uint32_t a = 0x7200000 + 16 * (uint32_t)k;
          std::string ct = p.k == 'G' ? "void *" : p.k == 'H' ? "void *" : p.k == 'a' ? "const char *const *" : p.guest;
          one = "(" + ct + ")" + std::to_string(a) + "u";
          slots += std::to_string(a) + "u,";
        }
      }
      cargs += (cargs.empty() ? "" : ", ") + one;
    }
    cases += "  " + cn + "(" + cargs + ");\n";
    expect += "    {\"" + cn + "\", \"" + kinds + "\", {" + slots + "}},\n";
    // The number ties the recorder to the entry at the same position of the expectations, so the
    // two texts must be extended together.
    recs += "  REC " + cn + ", " + std::to_string(ncase) + "\n";
    ncase++;
  }
  decl += "#ifdef __cplusplus\n}\n#endif\n#endif\n";
  write_file(outdir + "/imgui_wrappers.cpp", w);
  write_file(outdir + "/imgui_guest_fns.h", decl);
  write_file(outdir + "/imgui_cc_cases.c", "#include \"imgui_guest_fns.h\"\nvoid cases(void) {\n" + cases + "}\n");
  write_file(outdir + "/imgui_cc_expect.inc", expect);
  write_file(outdir + "/imgui_cc_recorders.S", recs);
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  std::string clang = "clang", guest, host_inc, outdir;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help") {
      printf("usage: imgui_bridge_gen --clang CLANG --guest HEADER --host-include DIR --out DIR\n");
      return 0;
    }
    // Each remaining option takes a value, so one at the end of the line without it is a usage
    // error. --help is tested before this because it stands alone.
    if (i + 1 >= argc) {
      fprintf(stderr, "usage: imgui_bridge_gen --clang CLANG --guest HEADER --host-include DIR --out DIR\n");
      return 2;
    }
    if (a == "--clang") clang = argv[++i];
    else if (a == "--guest") guest = argv[++i];
    else if (a == "--host-include") host_inc = argv[++i];
    else if (a == "--out") outdir = argv[++i];
    else {
      fprintf(stderr, "usage: imgui_bridge_gen --clang CLANG --guest HEADER --host-include DIR --out DIR\n");
      return 2;
    }
  }
  if (guest.empty() || host_inc.empty() || outdir.empty()) {
    fprintf(stderr, "usage: imgui_bridge_gen --clang CLANG --guest HEADER --host-include DIR --out DIR\n");
    return 2;
  }

  // Which of the table's types each side completes: one sizeof probe per type, one line each; the lines
  // clang reports an error on name the types that side does not define.
  std::map<std::string, std::string> hqual = {{"ImGuiStoragePair", "ImGuiStorage::ImGuiStoragePair"},
                                              {"ImGuiTextRange", "ImGuiTextFilter::ImGuiTextRange"}};
  // The probes are small sources that include the headers and take the size of each type, which
  // also makes clang complete the types and print their layouts later. They stay in the output
  // directory.
  const std::string gprobe = outdir + "/imgui_probe_guest.c", hprobe = outdir + "/imgui_probe_host.cpp";
  const std::string ginc = "#include \"" + guest + "\"\n", hinc = "#include <imgui.h>\n#include <imgui_internal.h>\n";
  // The error limit is lifted because each unknown type costs an error; with clang's default limit
  // the later ones would go unreported and pass for defined.
  const std::string gcc_ = clang + " -x c -ffreestanding -fsyntax-only -ferror-limit=0 ";
  const std::string hcc = clang + " -x c++ -std=c++17 -I" + host_inc + " -fsyntax-only -ferror-limit=0 ";
  const std::string arm = "-target armv7a-none-eabi -mfloat-abi=soft ";
  auto defined = [&](const std::string &cc, const std::string &inc, const std::string &file,
                     const std::vector<std::string> &names, bool host) {
    std::string t = inc;
    for (auto &n : names) t += "int probe_" + n + " = sizeof(" + (host && hqual.count(n) ? hqual[n] : n) + ");\n";
    write_file(file, t);
    // Errors are the answer here and not a failure, so they are merged into the output and the
    // exit status is ignored.
    std::string errs = run(cc + file + " 2>&1 || true");
    int first = (int)std::count(inc.begin(), inc.end(), '\n') + 1;
    std::set<int> bad;
    std::string key = file + ":";
    for (size_t p = 0; (p = errs.find(key, p)) != std::string::npos; p += key.size()) {
      int ln = atoi(errs.c_str() + p + key.size());
      size_t le = errs.find('\n', p);
      // Clang also prints notes and warnings with this file's name and a line number; those must
      // not rule out a type.
      if (errs.substr(p, le - p).find(": error:") != std::string::npos) bad.insert(ln);
    }
    std::set<std::string> out;
    std::string body = inc;
    for (size_t i = 0; i < names.size(); i++)
      if (!bad.count(first + (int)i)) {
        out.insert(names[i]);
        body += "int probe_" + names[i] + " = sizeof(" + (host && hqual.count(names[i]) ? hqual[names[i]] : names[i]) + ");\n";
      }
    // The probe is written again with the good lines only, because the dumps that follow use the
    // same file and run stops at a failed compile.
    write_file(file, body);
    return out;
  };
  std::vector<std::string> all(std::begin(kTypes), std::end(kTypes));
  std::set<std::string> gdesc = defined(gcc_, ginc, gprobe, all, false);
  // The host is asked only about types the guest defines, as the others have no members to pair.
  std::set<std::string> hnames = defined(hcc, hinc, hprobe, std::vector<std::string>(gdesc.begin(), gdesc.end()), true);
  // ga is the plugins' view on ARM, gh the same declarations laid out for the host, and h the
  // installed ImGui. ga pairs with h for the bridge and with gh for the layout oracle.
  side ga, gh, h;
  ga.label = "guest (ARM)", gh.label = "guest (host)", h.label = "host ImGui";
  ga.ptr = 4;
  decls gdecl, hdecl;
  read_json(run(gcc_ + "-Xclang -ast-dump=json -Xclang -ast-dump-filter=Im " + gprobe), gdecl);
  read_json(run(hcc + "-Xclang -ast-dump=json -Xclang -ast-dump-filter=Im " + hprobe), hdecl);
  // One dump serves both guest sides: typedefs and enumerators are the same text on either target,
  // and just the record layouts are read separately below.
  ga.d = gh.d = gdecl;
  h.d = hdecl;
  // enum_of reads this, so it must be set before the first call of pair_fields.
  g_guest_decls = &gdecl;
  g_host_decls = &hdecl;
  std::map<std::string, int> map_index;
  // Numbers the enumerations in map order: the first gets 0, the next 1. The loop that writes
  // ig_enum_maps walks the same map, so each number is the index of its row.
  for (auto &e : gdecl.enums) map_index.emplace(e.first, (int)map_index.size());
  std::string enum_rows;
  ga.rec = read_layouts(run(gcc_ + arm + "-Xclang -fdump-record-layouts " + gprobe));
  gh.rec = read_layouts(run(gcc_ + "-Xclang -fdump-record-layouts " + gprobe));
  h.rec = read_layouts(run(hcc + "-Xclang -fdump-record-layouts " + hprobe));

  std::vector<std::string> report;
  std::string tables, oracle, goffs;
  tables +=
      "// Generated by imgui_bridge_gen from the plugins' ImGui declarations and the host's ImGui headers.\n"
      "#include <new>\n#include <type_traits>\n#include <imgui.h>\n#include <imgui_internal.h>\n#include \"mods/imgui_bridge.h\"\n\n";
  oracle += "// Generated by imgui_bridge_gen: the plugins' declarations laid out for ARM and for the host.\n";
  goffs += "/* Generated by imgui_bridge_gen: the bridge's guest offsets against offsetof on ARM. */\n#include \"" +
           guest + "\"\n#define CHECK(t, m, o) _Static_assert(__builtin_offsetof(t, m) == (o), #t \".\" #m)\n";
  std::string rows, ctors, hchecks;
  for (int id = 0; id < kNumTypes; id++) {
    std::string n = kTypes[id];
    // A type the guest does not define still gets a row, with zero sizes and no fields, so that
    // the row number stays equal to the type id.
    bool described = gdesc.count(n);
    bool hot = std::find_if(std::begin(kHot), std::end(kHot), [&](const char *x) { return n == x; }) != std::end(kHot);
    int gsize = described ? ga.rec[n].size : 0;
    int hsize = described && hnames.count(n) ? h.rec[n].size : 0;
    std::string fl = "nullptr";
    int count = 0;
    if (described) {
      // the guest declarations' own lists (1.92.8 on both sides), for the layout oracle
      auto own = pair_fields(ga, gh, n, nullptr);
      oracle += "ORACLE_TYPE(" + n + ", " + std::to_string(gsize) + ", " + std::to_string(gh.rec[n].size) + ", " +
                std::to_string(own.size()) + ")\n";
      for (auto &f : own)
        oracle += "ORACLE_FIELD(" + n + ", " + std::to_string(f.goff) + ", " + std::to_string(f.hoff) + ", " +
                  std::to_string(f.len) + ", " + std::to_string(f.kind) + ", " + std::to_string(f.target) + ")\n";
      if (hsize) {
        std::vector<enum_field> efs;
        // Set just for this call, since efs is local to this block.
        g_enum_fields = &efs;
        auto fs = pair_fields(ga, h, n, &report);
        g_enum_fields = nullptr;
        if (!efs.empty()) {
          tables += "static const ig_enum_field mfe_" + n + "[] = {\n";
          for (auto &ef : efs)
            tables += "    {" + std::to_string(ef.goff) + ", " + std::to_string(ef.hoff) + ", " +
                      std::to_string(map_index[ef.map]) + ", " + (ef.flags ? "1" : "0") + "},  // " + ef.map + "\n";
          tables += "};\n";
          enum_rows += "    {" + std::to_string(id) + ", mfe_" + n + ", " + std::to_string(efs.size()) + "},\n";
        }
        // A pointer into a vertex buffer moves with every primitive: a mirror per position would fill the
        // table within frames. The plugin sees it as plain data (its address when it lies in guest memory).
        for (auto &f : fs)
          if (f.kind == 3 && f.target == type_id("ImDrawVert")) f.kind = 4, f.target = -1;
        // Counted after pairing; a type with no common members gets no array at all, because an
        // empty one could not be declared, and its row keeps nullptr.
        count = (int)fs.size();
        if (count) {
          fl = "mf_" + n;
          tables += "static const bridge_field mf_" + n + "[] = {\n";
          for (auto &f : fs) {
            tables += "    {" + std::to_string(f.goff) + ", " + std::to_string(f.hoff) + ", " +
                      std::to_string(f.len) + ", " + std::to_string(f.kind) + ", " +
                      std::to_string(f.target < 0 ? 0 : f.target) + "},  // " + f.gpath + "\n";
            // Each offset taken from the text dump is checked again by the compiler that builds
            // the guest side, so a misread layout stops the build.
            goffs += "CHECK(" + n + ", " + member_expr(f.gpath) + ", " + std::to_string(f.goff) + ");\n";
            std::string hp = member_expr(f.hpath);
            std::string hq = hqual.count(n) ? hqual[n] : n;
            size_t br = hp.find('[');
            if (br != std::string::npos) {
              // an enumerator-indexed element: offsetof with the host's enumerator
              std::string en = hp.substr(br + 1, hp.find(']') - br - 1);
              hchecks += "static_assert(offsetof(" + hq + ", " + hp.substr(0, br) + ") + " + en + " * sizeof(((" +
                         hq + "*)0)->" + hp.substr(0, br) + "[0]) == " + std::to_string(f.hoff) + ");\n";
            } else {
              hchecks += "static_assert(offsetof(" + hq + ", " + hp + ") == " + std::to_string(f.hoff) + ");\n";
            }
          }
          tables += "};\n";
        }
        std::string hq = hqual.count(n) ? hqual[n] : n;
        // One pair of plain functions per type, as the generated tables need addresses of
        // functions with a common signature.
        ctors += "static void ctor_" + n + "(void *p) { host_ctor<" + hq + ">(p); }\n";
        ctors += "static void dtor_" + n + "(void *p) { host_dtor<" + hq + ">(p); }\n";
      } else {
        report.push_back("guest only: " + n + " (the host ImGui has no such type)");
      }
    }
    rows += "    {\"" + n + "\", " + std::to_string(gsize) + ", " + std::to_string(hsize) + ", " + fl + ", " +
            std::to_string(count) + ", " + (hot ? "1" : "0") + "},\n";
  }
  // Several ImGui types are not standard-layout, for which the compiler warns about offsetof; the
  // warning is switched off around these checks alone.
  tables += "\n#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n" + hchecks +
            "#pragma GCC diagnostic pop\n\n";
  tables += "const bridge_type mtypes[MTYPE_COUNT] = {\n" + rows + "};\n\n";
  tables += "// The host type's default constructor, where it has one (zeros otherwise).\n"
            "template <class T> static void host_ctor(void *p) {\n"
            "  if constexpr (std::is_default_constructible_v<T>) new (p) T();\n}\n"
            "// Its destructor, for an object that host_ctor made (nothing where it has no constructor).\n"
            "template <class T> static void host_dtor(void *p) {\n"
            "  if constexpr (std::is_default_constructible_v<T> && std::is_destructible_v<T>) static_cast<T *>(p)->~T();\n}\n";
  tables += ctors;
  for (const char *which : {"ctor", "dtor"}) {
    tables += std::string("\nvoid (*const mtype_") + which + "[MTYPE_COUNT])(void *) = {\n";
    for (int id = 0; id < kNumTypes; id++) {
      std::string n = kTypes[id];
      // A null entry keeps the position for a type that one side lacks.
      bool has = gdesc.count(n) && hnames.count(n);
      tables += std::string("    ") + (has ? which + std::string("_") + n : "nullptr") + ",\n";
    }
    tables += "};\n";
  }
  tables += "\n";

  // Enumerator maps: every guest enumeration, paired by enumerator name with the host's values.
  std::string maps, index;
  int nmaps = 0;
  for (auto &e : gdecl.enums) {
    std::vector<std::pair<long long, long long>> pairs;
    for (auto &en : e.second) {
      // The guest's name is translated first, so a renamed enumerator still finds the host's
      // value. One the host lacks is reported and left out of both maps.
      auto hv = hdecl.values.find(host_enumerator(en.name));
      if (hv != hdecl.values.end()) pairs.push_back({en.value, hv->second});
      else report.push_back("guest only: enumerator " + en.name);
    }
    std::string id = ident(e.first);
    auto by_g = pairs;
    // Sorted by guest value and reduced to one row for each. If several names share a guest value,
    // the pair with the lowest host value stays.
    std::sort(by_g.begin(), by_g.end());
    by_g.erase(std::unique(by_g.begin(), by_g.end(),
                           [](auto &a, auto &b) { return a.first == b.first; }),
               by_g.end());
    auto by_h = pairs;
    // The way back, sorted by host value. If guest values 3 and 5 both stand for the host's 7, the
    // tie rule puts 3 first and unique keeps it, so the answer does not depend on declaration
    // order.
    std::sort(by_h.begin(), by_h.end(), [](auto &a, auto &b) { return a.second < b.second || (a.second == b.second && a.first < b.first); });
    by_h.erase(std::unique(by_h.begin(), by_h.end(), [](auto &a, auto &b) { return a.second == b.second; }),
               by_h.end());
    maps += "static const ig_enum_pair ige_g_" + id + "[] = {";
    for (auto &p : by_g) maps += "{" + std::to_string(p.first) + ", " + std::to_string(p.second) + "},";
    // The closing {0, 0} keeps the array from being empty when no enumerator matched. It is not
    // part of the counts written to the index.
    maps += "{0, 0}};\nstatic const ig_enum_pair ige_h_" + id + "[] = {";
    for (auto &p : by_h) maps += "{" + std::to_string(p.first) + ", " + std::to_string(p.second) + "},";
    maps += "{0, 0}};\n";
    index += "    {\"" + e.first + "\", ige_g_" + id + ", ige_h_" + id + ", " + std::to_string(by_g.size()) + ", " +
             std::to_string(by_h.size()) + "},\n";
    nmaps++;
  }
  // The host's name of a renamed enumerator is not in the guest's list, but it is paired all the
  // same, so it is kept out of the report.
  for (auto &e : hdecl.enums)
    for (auto &en : e.second)
      if (!gdecl.values.count(en.name) &&
          std::none_of(std::begin(kEnumRenames), std::end(kEnumRenames), [&](auto &r) { return en.name == r.second; }))
        report.push_back("host only: enumerator " + en.name);
  tables += maps + "\nconst ig_enum_map ig_enum_maps[] = {\n" + index + "};\nconst int ig_enum_map_count = " +
            std::to_string(nmaps) + ";\n";
  // The row with type -1 ends the list and also keeps it from being empty.
  tables += "\nconst ig_enum_fields mtype_enums[] = {\n" + enum_rows + "    {-1, nullptr, 0}};\n";

  std::string rep = "# Members and types only one ImGui version has (guest 1.92.8 declarations, host ImGui)\n";
  // array elements are listed once per member ("KeysData[].Down")
  std::set<std::string> seen;
  for (auto r : report) {
    // Empties brackets that hold a number, so KeysData[0].Down to the last element collapse into
    // one line; brackets around an enumerator keep their name, as each of those is a separate
    // finding.
    for (size_t b = r.find('['); b != std::string::npos; b = r.find('[', b + 1)) {
      size_t e = r.find(']', b);
      if (e != std::string::npos && e > b + 1 && std::all_of(r.begin() + b + 1, r.begin() + e, ::isdigit))
        r.erase(b + 1, e - b - 1);
    }
    if (seen.insert(r).second) rep += r + "\n";
  }
  // The functions, from the host headers with their obsolete forms left out (the plugins' version has
  // none), and their wrappers.
  size_t nreport = report.size();
  std::vector<fdecl> fns;
  {
    // A separate dump, because the switch removes declarations. hdecl was read without it, so
    // enumerator values of the obsolete names are still known.
    std::string text = run(hcc + "-DIMGUI_DISABLE_OBSOLETE_FUNCTIONS -Xclang -ast-dump=json -Xclang -ast-dump-filter=Im " + hprobe);
    jparser jp{text.data(), text.data() + text.size()};
    // Shared by all top-level objects of the dump, so a function that appears under more than one
    // of them is taken once.
    std::set<std::string> seen;
    while (jp.p < jp.e) {
      while (jp.p < jp.e && *jp.p != '{') jp.p++;
      if (jp.p >= jp.e) break;
      auto v = jp.value();
      walk_fns(*v, "", fns, seen);
    }
  }
  genctx gx{&gdecl, &hdecl, &map_index, gdesc.count("ImRect") > 0};
  // Without a slash rfind gives npos, and adding 1 makes it 0, so the whole name is kept.
  std::string header = guest.substr(guest.rfind('/') + 1);
  int nwrap = write_wrappers(gx, fns, outdir, header, report);
  // Stands after the reasons for skipped functions, as the last line of the report.
  report.push_back("wrappers generated: " + std::to_string(nwrap));
  for (size_t i = nreport; i < report.size(); i++) rep += report[i] + "\n";
  write_file(outdir + "/imgui_tables.cpp", tables);
  write_file(outdir + "/imgui_oracle.inc", oracle);
  write_file(outdir + "/imgui_guest_offsets.c", goffs);
  write_file(outdir + "/imgui_bridge_report.txt", rep);
  return 0;
}
