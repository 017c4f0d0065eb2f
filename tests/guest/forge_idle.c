/* A Forge plugin that does nothing: its forge_onUpdate returns at once (the frame hook's benchmark). */
void forge_onLoad(unsigned char *info) { info[0] = 2; }
void forge_onUpdate(float value) { (void)value; }
