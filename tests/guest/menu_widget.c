/* The test title's list update (menu_cases.c): the previous (0x10) and next (0x40) bits of the input word
   move the row within the visible rows, in the game's list widget layout (menu2d.h). A file of its own,
   which the title's menu variant places at the game's list-update address. */
__attribute__((noipa)) void menu_list_update(unsigned char *object, unsigned input) {
  int row = object[0x0D], rows = object[0x0E];
  if ((input & 0x40) && row + 1 < rows) row++;
  if ((input & 0x10) && row > 0) row--;
  object[0x0D] = (unsigned char)row;
}
