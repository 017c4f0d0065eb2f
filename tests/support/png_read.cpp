// Screenshots read back for the renderer's and the overlay's tests.
#include <stb_image.h>

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> vk_read_png(const std::string &path, int *w, int *h) {
  int n;
  unsigned char *p = stbi_load(path.c_str(), w, h, &n, 4);
  if (!p) return {};
  std::vector<uint8_t> px(p, p + (size_t)*w * *h * 4);
  stbi_image_free(p);
  return px;
}
