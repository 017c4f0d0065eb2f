/* The game's view and projection functions at the game's addresses (the linker script's .game.cam_*
   sections), for the camera hooks: the view function is a branch, as it lies 28 bytes before the
   projection function; both go to the title's own (scene_cases.c). */
	.arm
	.section .game.cam_lookat,"ax",%progbits
	.global scene_lookat_entry
	.type scene_lookat_entry, %function
scene_lookat_entry:
	b scene_game_lookat
	.section .game.cam_projection,"ax",%progbits
	.global scene_projection_entry
	.type scene_projection_entry, %function
scene_projection_entry:
	b scene_game_projection
