/* A mod's extra module (subsdk): one pointer inside itself and one that points past its own image,
   which a module placed away from the game's layout must get relocated for the layout's address. */
static char arr[16] = "modmodmodmodmod";
char *p_far = arr + 0x100000;
char *p_near = arr + 4;
int mod_value(void) { return 7; }
