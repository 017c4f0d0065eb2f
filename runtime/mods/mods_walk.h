// The folder walk that the layered romfs and the conflict scan share: what a downloaded mod can make
// it follow is bounded (links leading outside the tree, loops back into its own folders, depth).
#pragma once
#include <cstdint>

struct walk_ops {
  void *ctx;
  void (*file)(void *ctx, const char *name, const char *host, uint64_t size);
  bool (*enter)(void *ctx, const char *name, const char *host);  // false: the folder is passed over
  void (*leave)(void *ctx);                                       // after an entered folder's contents
};

// Walks the folders below root in directory order: names that begin with "." are skipped, regular files
// and folders are taken (links followed), folders more than max_depth levels below root are left out.
// With `confine`, a link whose target lies outside root is left out with one "[romfs]" line. A folder
// already on the walk's path (same device and inode) is never entered again. false when root cannot be
// opened.
bool mods_walk(const char *root, int max_depth, bool confine, const walk_ops *ops);

// ASCII case folding compare, the order the mod lists and the romfs lookups use.
int mods_casecmp(const char *a, const char *b);
