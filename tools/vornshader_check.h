// Compiles a translated shader's GLSL to SPIR-V with shaderc and validates it with SPIRV-Tools, for the
// vornshader tool, the translator's tests and its benchmark (the renderer has its own compile path).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// stage: 0 vertex, 1 fragment, 5 compute. False with a one-line reason in *error.
bool vornshader_compile(const char *glsl, int stage, std::vector<uint32_t> *spirv, std::string *error);
bool vornshader_validate(const std::vector<uint32_t> &spirv, std::string *error);
