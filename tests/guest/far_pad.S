/* Room in front of the code of the title main's far variant (main_far): its functions lie more than
   2.5 MiB past its start, so a branch there reaches both the game's layout address of a mod's subsdk
   (right after main) and the address the loader gives it (after sdk). */
	.text
	.space 0x280000
