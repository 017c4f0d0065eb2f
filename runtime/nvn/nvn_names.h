// The graphics API's 515 function names, the ones this runtime answers. Each implemented one is also a
// host replacement registered under that name (NVN_FN); a name not yet implemented gets the registry's
// default answer when the game looks it up.
#pragma once
#include <cstdint>

struct nvn_api_name {
  const char *name;
  // Where the name comes from: 'T' spelled out in full in the API's description; 'S' named without its
  // family prefix in that family's own list or table of functions; 'F' derived from an object's field
  // table (the defaults, or a setter or getter of a field that the description says exists without
  // naming it), named as the family names its other accessors.
  char source;
};
extern const nvn_api_name nvn_api_names[];
extern const uint32_t nvn_api_name_count;
