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
constexpr int kNumTypes = sizeof kTypes / sizeof kTypes[0];
static_assert(kNumTypes == 121);

// The described types: those the plugins' declarations define. The hot ones are kept in step around
// every bridge call.
const char *const kHot[] = {"ImGuiIO", "ImGuiPlatformIO", "ImGuiStyle"};

// Arrays indexed by an enumeration: paired element by element by enumerator name.
struct enum_array {
  const char *type, *member, *prefix;
};
const enum_array kEnumArrays[] = {{"ImGuiStyle", "Colors", "ImGuiCol_"}};

// Members 1.92.8 renamed, paired with the host's name. Each pairing is checked by representation.
struct renamed {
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
std::string host_enumerator(const std::string &guest) {
  for (auto &r : kEnumRenames)
    if (guest == r.first) return r.second;
  return guest;
}

int type_id(const std::string &name) {
  for (int i = 0; i < kNumTypes; i++)
    if (name == kTypes[i]) return i;
  return -1;
}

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

void write_file(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) die("cannot write " + path);
  if (rename(tmp.c_str(), path.c_str()) != 0) die("cannot write " + path);
}

// ---- A small JSON reader, enough for clang's AST dump ----
struct jv {
  enum { null, str, num, obj, arr, lit } t = null;
  std::string s;
  std::vector<std::pair<std::string, std::unique_ptr<jv>>> o;
  std::vector<std::unique_ptr<jv>> a;
  const jv *get(const char *k) const {
    for (auto &p : o)
      if (p.first == k) return p.second.get();
    return nullptr;
  }
  std::string gs(const char *k) const {
    const jv *v = get(k);
    return v && (v->t == str || v->t == num) ? v->s : "";
  }
};

struct jparser {
  const char *p, *e;
  void ws() {
    while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) p++;
  }
  std::string string() {
    std::string out;
    p++;  // opening quote
    while (p < e && *p != '"') {
      if (*p == '\\' && p + 1 < e) {
        p++;
        switch (*p) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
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
  std::map<std::string, std::vector<enumerator>> enums;
  std::map<std::string, long long> values;  // every enumerator
};

// The value clang computed for an enumerator's initializer: the first ConstantExpr below it (C++ wraps it
// in an implicit cast).
bool constant_value(const jv &x, long long *v) {
  if (x.gs("kind") == "ConstantExpr" && !x.gs("value").empty()) {
    *v = strtoll(x.gs("value").c_str(), 0, 0);
    return true;
  }
  if (const jv *in = x.get("inner"))
    for (auto &c : in->a)
      if (constant_value(*c, v)) return true;
  return false;
}

void walk_decl(const jv &d, decls &out) {
  std::string kind = d.gs("kind");
  if (kind == "TypedefDecl") {
    const jv *t = d.get("type");
    if (t) {
      std::string q = t->gs("desugaredQualType");
      out.typedefs[d.gs("name")] = q.empty() ? t->gs("qualType") : q;
    }
  } else if (kind == "EnumDecl") {
    std::vector<enumerator> list;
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
  std::string off;  // "8" or "8:0-7"
  int depth;
  std::string type, name;
};
struct record {
  std::string name;  // last component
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
  size_t lt = s.find('<');
  size_t c = s.rfind("::", lt == std::string::npos ? s.size() : lt);
  if (c != std::string::npos && s.find("(anonymous") == std::string::npos) s = s.substr(c + 2);
  return trim(s);
}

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
      if (rest.find("[sizeof=") != std::string::npos) {
        r.size = atoi(rest.c_str() + rest.find("[sizeof=") + 8);
        continue;
      }
      if (off.empty()) continue;
      int sp = 0;
      while (sp + 1 < (int)rest.size() && rest[1 + sp] == ' ') sp++;
      std::string body = trim(rest);
      line l;
      l.off = off;
      l.depth = sp / 2;
      if (body.find("(anonymous") != std::string::npos && body.back() == ')') {
        l.type = body;
      } else {
        size_t s = body.rfind(' ');
        l.type = trim(body.substr(0, s));
        l.name = body.substr(s + 1);
      }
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
  std::string path;
  int off = 0, size = 0;
  int kind = 0;  // 0 plain, 2 text, 3 object, 4 data pointer, 5 function
  int target = -1;
  std::string repr;  // the representation compared between the sides
  std::string tname;  // the type as the declaration spells it
  bool bits = false;
  std::string bitsig;
};

struct side {
  std::map<std::string, record> rec;
  decls d;
  int ptr = 8;
  const char *label;
};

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
  if (depth > 20) die("typedef loop at " + t);
  t = trim(t);
  // arrays: "T[N]" (clang writes the dimension without a space)
  if (!t.empty() && t.back() == ']') {
    size_t lb = t.rfind('[');
    int n = atoi(t.c_str() + lb + 1);
    leaf e;
    resolve(s, t.substr(0, lb), e, depth + 1);
    if (e.kind != 0) die(std::string(s.label) + ": array of pointers " + t);
    l.size = e.size * n;
    l.kind = 0;
    l.repr = e.repr + "[" + std::to_string(n) + "]";
    return;
  }
  if (t.find("(*)") != std::string::npos) {
    l.size = s.ptr, l.kind = 5, l.repr = "fn";
    return;
  }
  if (!t.empty() && t.back() == '*') {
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
  if (td != s.d.typedefs.end() && strip_quals(td->second) != b) {
    resolve(s, td->second, l, depth + 1);
    return;
  }
  auto r = s.rec.find(last_component(b));
  if (r != s.rec.end()) {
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
  die(std::string(s.label) + ": unknown type '" + t + "'");
}

// The members of a record as leaves: nested records are opened, unions collapse to their pointer member
// (or their widest plain member), arrays indexed by an enumeration are split into their elements.
std::vector<leaf> flatten(const side &s, const std::string &type) {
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
    stack.resize(d - 1);
    in_vector.resize(d - 1);
    in_union.resize(d - 1);
    if (union_depth >= d) union_depth = -1;
    bool parent_vec = !in_vector.empty() && in_vector.back();
    bool is_leaf = i + 1 >= ls.size() || ls[i + 1].depth <= d;
    bool is_union = l.type.rfind("union", 0) == 0;
    if (!is_leaf) {
      stack.push_back(l.name);
      bool vec = l.type.find("ImVector<") != std::string::npos || l.type.find("ImVector_") != std::string::npos;
      in_vector.push_back(vec);
      in_union.push_back(is_union);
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
    x.tname = strip_quals(l.type);
    if (x.kind == 0 && x.repr.rfind("rec:", 0) == 0 && x.repr.back() == ']' &&
        !std::any_of(std::begin(kEnumArrays), std::end(kEnumArrays),
                     [&](const enum_array &ea) { return type == ea.type && x.path == ea.member; })) {
      // an array of records: each element opened, so padding inside the elements ends runs
      std::string elem = x.repr.substr(4, x.repr.find('[') - 4);
      int n = atoi(x.repr.c_str() + x.repr.rfind('[') + 1);
      auto inner = flatten(s, elem);
      int es = x.size / n;
      for (int k = 0; k < n; k++)
        for (auto e : inner) {
          e.path = x.path + "[" + std::to_string(k) + "]." + e.path;
          e.off += x.off + k * es;
          out.push_back(e);
        }
      continue;
    }
    if (parent_vec && l.name == "Data") x.kind = 4, x.target = -1, x.repr = "ptr";
    for (auto &ea : kEnumArrays)
      if (type == ea.type && x.path == ea.member) {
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
          if (!seen.insert(en.value).second) continue;
          leaf el = x;
          el.path = x.path + "[" + en.name + "]";
          el.off = x.off + (int)en.value * es;
          el.size = es;
          el.repr = "elem";
          out.push_back(el);
        }
        x.size = 0;
      }
    if (x.size) out.push_back(x);
  }
  // bit-fields: the bytes of one storage unit form one member whose signature is the whole set of fields
  std::vector<leaf> merged;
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
  for (auto &m : merged)
    if (m.bits) {
      // the signature with bit positions counted from the unit's first byte
      std::string sig;
      size_t p = 0;
      while (p < m.bitsig.size()) {
        size_t at = m.bitsig.find('@', p), dash = m.bitsig.find('-', at), comma = m.bitsig.find(',', dash);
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
  int goff, hoff, len, kind, target;
  std::string gpath, hpath;  // first member of the field on each side
};

// A member of an enumeration or flag type: its value is translated by enumerator name in both directions.
struct enum_field {
  int goff, hoff;
  std::string map;  // the guest enumeration
  bool flags;
};
const decls *g_guest_decls, *g_host_decls;
std::string enum_of(const std::string &tname) {
  if (!g_guest_decls) return "";
  for (std::string e : {tname, tname + "_"})
    if (g_guest_decls->enums.count(e)) return e;
  return "";
}
std::vector<enum_field> *g_enum_fields;

// Pairs the members of one type between the sides and cuts the field list by the run rule.
std::vector<field> pair_fields(const side &g, const side &h, const std::string &type, std::vector<std::string> *report) {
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
    size_t lb = hp.find('['), rb = hp.find(']');
    if (lb != std::string::npos && rb != std::string::npos && !hby.count(hp))
      hp = hp.substr(0, lb + 1) + host_enumerator(hp.substr(lb + 1, rb - lb - 1)) + hp.substr(rb);
    auto it = hby.find(hp);
    // pointers are paired by what they point to (4 bytes in the guest, 8 on the host), the rest byte for byte
    bool ok = it != hby.end() && it->second->repr == x.repr && it->second->kind == x.kind &&
              (x.kind != 0 || it->second->size == x.size);
    // a 64-bit id stored as an integer on one side and as a pointer-sized id on the other passes whole
    if (!ok && it != hby.end() && hp != x.path && x.kind == 0 && x.size == 8 && it->second->size == 8) ok = true;
    if (!ok) {
      if (report) report->push_back("guest only: " + type + "." + x.path);
      continue;
    }
    hused.insert(hp);
    pairs.push_back({&x, it->second});
    if (g_enum_fields && x.kind == 0 && x.size == 4 && !x.bits) {
      std::string e = enum_of(x.tname);
      if (!e.empty()) g_enum_fields->push_back({x.off, it->second->off, e, x.tname.size() > 5 && x.tname.substr(x.tname.size() - 5) == "Flags"});
    }
  }
  if (report)
    for (auto &x : hl)
      if (!hused.count(x.path)) report->push_back("host only: " + type + "." + x.path);
  std::sort(pairs.begin(), pairs.end(), [](const paired &a, const paired &b) { return a.g->off < b.g->off; });
  std::vector<field> out;
  for (size_t i = 0; i < pairs.size(); i++) {
    const leaf *a = pairs[i].g, *b = pairs[i].h;
    if (a->kind != 0) {
      out.push_back({a->off, b->off, 0, a->kind, a->target, a->path, b->path});
      continue;
    }
    if (!out.empty() && out.back().kind == 0 && out.back().goff + out.back().len == a->off &&
        out.back().hoff + out.back().len == b->off) {
      out.back().len += a->size;
      continue;
    }
    out.push_back({a->off, b->off, a->size, 0, -1, a->path, b->path});
  }
  return out;
}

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

}  // namespace

int main(int argc, char **argv) {
  std::string clang = "clang", guest, host_inc, outdir;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help") {
      printf("usage: imgui_bridge_gen --clang CLANG --guest HEADER --host-include DIR --out DIR\n");
      return 0;
    }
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
  const std::string gprobe = outdir + "/imgui_probe_guest.c", hprobe = outdir + "/imgui_probe_host.cpp";
  const std::string ginc = "#include \"" + guest + "\"\n", hinc = "#include <imgui.h>\n#include <imgui_internal.h>\n";
  const std::string gcc_ = clang + " -x c -ffreestanding -fsyntax-only -ferror-limit=0 ";
  const std::string hcc = clang + " -x c++ -std=c++17 -I" + host_inc + " -fsyntax-only -ferror-limit=0 ";
  const std::string arm = "-target armv7a-none-eabi -mfloat-abi=soft ";
  auto defined = [&](const std::string &cc, const std::string &inc, const std::string &file,
                     const std::vector<std::string> &names, bool host) {
    std::string t = inc;
    for (auto &n : names) t += "int probe_" + n + " = sizeof(" + (host && hqual.count(n) ? hqual[n] : n) + ");\n";
    write_file(file, t);
    std::string errs = run(cc + file + " 2>&1 || true");
    int first = (int)std::count(inc.begin(), inc.end(), '\n') + 1;
    std::set<int> bad;
    std::string key = file + ":";
    for (size_t p = 0; (p = errs.find(key, p)) != std::string::npos; p += key.size()) {
      int ln = atoi(errs.c_str() + p + key.size());
      size_t le = errs.find('\n', p);
      if (errs.substr(p, le - p).find(": error:") != std::string::npos) bad.insert(ln);
    }
    std::set<std::string> out;
    std::string body = inc;
    for (size_t i = 0; i < names.size(); i++)
      if (!bad.count(first + (int)i)) {
        out.insert(names[i]);
        body += "int probe_" + names[i] + " = sizeof(" + (host && hqual.count(names[i]) ? hqual[names[i]] : names[i]) + ");\n";
      }
    write_file(file, body);
    return out;
  };
  std::vector<std::string> all(std::begin(kTypes), std::end(kTypes));
  std::set<std::string> gdesc = defined(gcc_, ginc, gprobe, all, false);
  std::set<std::string> hnames = defined(hcc, hinc, hprobe, std::vector<std::string>(gdesc.begin(), gdesc.end()), true);
  side ga, gh, h;
  ga.label = "guest (ARM)", gh.label = "guest (host)", h.label = "host ImGui";
  ga.ptr = 4;
  decls gdecl, hdecl;
  read_json(run(gcc_ + "-Xclang -ast-dump=json -Xclang -ast-dump-filter=Im " + gprobe), gdecl);
  read_json(run(hcc + "-Xclang -ast-dump=json -Xclang -ast-dump-filter=Im " + hprobe), hdecl);
  ga.d = gh.d = gdecl;
  h.d = hdecl;
  g_guest_decls = &gdecl;
  g_host_decls = &hdecl;
  std::map<std::string, int> map_index;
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
        count = (int)fs.size();
        if (count) {
          fl = "mf_" + n;
          tables += "static const bridge_field mf_" + n + "[] = {\n";
          for (auto &f : fs) {
            tables += "    {" + std::to_string(f.goff) + ", " + std::to_string(f.hoff) + ", " +
                      std::to_string(f.len) + ", " + std::to_string(f.kind) + ", " +
                      std::to_string(f.target < 0 ? 0 : f.target) + "},  // " + f.gpath + "\n";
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
        ctors += "static void ctor_" + n + "(void *p) { host_ctor<" + hq + ">(p); }\n";
      } else {
        report.push_back("guest only: " + n + " (the host ImGui has no such type)");
      }
    }
    rows += "    {\"" + n + "\", " + std::to_string(gsize) + ", " + std::to_string(hsize) + ", " + fl + ", " +
            std::to_string(count) + ", " + (hot ? "1" : "0") + "},\n";
  }
  tables += "\n#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n" + hchecks +
            "#pragma GCC diagnostic pop\n\n";
  tables += "const bridge_type mtypes[MTYPE_COUNT] = {\n" + rows + "};\n\n";
  tables += "// The host type's default constructor, where it has one (zeros otherwise).\n"
            "template <class T> static void host_ctor(void *p) {\n"
            "  if constexpr (std::is_default_constructible_v<T>) new (p) T();\n}\n";
  tables += ctors + "\nvoid (*const mtype_ctor[MTYPE_COUNT])(void *) = {\n";
  for (int id = 0; id < kNumTypes; id++) {
    std::string n = kTypes[id];
    bool has = gdesc.count(n) && hnames.count(n);
    tables += std::string("    ") + (has ? "ctor_" + n : "nullptr") + ",\n";
  }
  tables += "};\n\n";

  // Enumerator maps: every guest enumeration, paired by enumerator name with the host's values.
  std::string maps, index;
  int nmaps = 0;
  for (auto &e : gdecl.enums) {
    std::vector<std::pair<long long, long long>> pairs;
    for (auto &en : e.second) {
      auto hv = hdecl.values.find(host_enumerator(en.name));
      if (hv != hdecl.values.end()) pairs.push_back({en.value, hv->second});
      else report.push_back("guest only: enumerator " + en.name);
    }
    std::string id = ident(e.first);
    auto by_g = pairs;
    std::sort(by_g.begin(), by_g.end());
    by_g.erase(std::unique(by_g.begin(), by_g.end(),
                           [](auto &a, auto &b) { return a.first == b.first; }),
               by_g.end());
    auto by_h = pairs;
    std::sort(by_h.begin(), by_h.end(), [](auto &a, auto &b) { return a.second < b.second || (a.second == b.second && a.first < b.first); });
    by_h.erase(std::unique(by_h.begin(), by_h.end(), [](auto &a, auto &b) { return a.second == b.second; }),
               by_h.end());
    maps += "static const ig_enum_pair ige_g_" + id + "[] = {";
    for (auto &p : by_g) maps += "{" + std::to_string(p.first) + ", " + std::to_string(p.second) + "},";
    maps += "{0, 0}};\nstatic const ig_enum_pair ige_h_" + id + "[] = {";
    for (auto &p : by_h) maps += "{" + std::to_string(p.first) + ", " + std::to_string(p.second) + "},";
    maps += "{0, 0}};\n";
    index += "    {\"" + e.first + "\", ige_g_" + id + ", ige_h_" + id + ", " + std::to_string(by_g.size()) + ", " +
             std::to_string(by_h.size()) + "},\n";
    nmaps++;
  }
  for (auto &e : hdecl.enums)
    for (auto &en : e.second)
      if (!gdecl.values.count(en.name) &&
          std::none_of(std::begin(kEnumRenames), std::end(kEnumRenames), [&](auto &r) { return en.name == r.second; }))
        report.push_back("host only: enumerator " + en.name);
  tables += maps + "\nconst ig_enum_map ig_enum_maps[] = {\n" + index + "};\nconst int ig_enum_map_count = " +
            std::to_string(nmaps) + ";\n";
  tables += "\nconst ig_enum_fields mtype_enums[] = {\n" + enum_rows + "    {-1, nullptr, 0}};\n";

  std::string rep = "# Members and types only one ImGui version has (guest 1.92.8 declarations, host ImGui)\n";
  // array elements are listed once per member ("KeysData[].Down")
  std::set<std::string> seen;
  for (auto r : report) {
    for (size_t b = r.find('['); b != std::string::npos; b = r.find('[', b + 1)) {
      size_t e = r.find(']', b);
      if (e != std::string::npos && e > b + 1 && std::all_of(r.begin() + b + 1, r.begin() + e, ::isdigit))
        r.erase(b + 1, e - b - 1);
    }
    if (seen.insert(r).second) rep += r + "\n";
  }
  write_file(outdir + "/imgui_tables.cpp", tables);
  write_file(outdir + "/imgui_oracle.inc", oracle);
  write_file(outdir + "/imgui_guest_offsets.c", goffs);
  write_file(outdir + "/imgui_bridge_report.txt", rep);
  return 0;
}
