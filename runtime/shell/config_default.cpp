// The built-in default settings file: every setting at its default with a comment block above it. It is
// written when the file is missing, supplies whole sections the file lacks, and its comment blocks are
// the settings panel's help texts.
#include "shell/config.h"

// Keeps the whole text in one raw string literal, so quotes, backslashes as in the Windows save
// path, and line breaks stand exactly as they will appear in the settings file. The literal ends
// at the first closing parenthesis followed by INI and a quote, so the text must not contain that
// sequence. Lines starting with a semicolon are comments, which is why the sample quest multiplier
// has no effect until it is uncommented. Some blocks cover several keys, such as Highlights to
// HighlightSaturation, so new keys should not split them. Including the header gives this const
// array external linkage.
const char DEFAULT_INI[] = R"INI(; VORN Recomp settings. Delete this file to reset to default settings, the file is regenerated.

[Display]
; Fullscreen, Windowed, Borderless
Mode = Borderless

; Resolution (WxH)
Resolution = Desktop

; Rendering resolution (WxH)
; Higher = sharper (for supersampling)
; Default: Auto
RenderResolution = Auto

; Set to 16:9 to preserve the game's native aspect ratio
; Default: Auto
AspectRatio = Auto

; Field of view
; Between 0.5 and 2
; Default: 1.0
FOV = 1.0

; At resolutions wider than 16:9, determines where the HUD goes
; Center, Edges
; Default: Center
UIAnchor = Center

[Anti-aliasing]
; Multi-Sample Anti Aliasing, cycle modes with F7 key
; Off, 2x, 4x, 8x
; Default: Off
MSAA = Off

; FSR overrides MSAA and FXAA while active.
; On, Off
; Default: On
FXAA = On

; Which FXAA method the renderer uses
; Original, 3_11
; Default: Original
FXAAMode = Original

[Upscaler]
; FSR temporal upscaling
; On, Off
; Default: Off
FSR = Off

; NativeAA, Quality, Balanced, Performance, UltraPerformance
; Default: NativeAA
FSRQuality = NativeAA

; FSR's sharpening filter strength
; Between 0 to 1
; Default: 0.8
Sharpness = 0.8

; FSR Object Motion, reduces smearing
; On, Off
; Default: On
ObjectMotion = On

; Reactive anti-ghosting
; Between 0 and 1
; Default: 0.9
Reactive = 0.9

; Animated surface textures skip FSR's frame history to avoid smearing
; On, Off
; Default: On
AnimSurf = On

[Graphics]
; How far away people in the villages and the Hubs are still drawn: 1 is the game's distance, 2 twice as far,
; 0.5 half as far, 0 no limit
; Between 0 and 10
; Default: 1.0
DrawDistance = 1.0

; Anisotropic filtering: keeps textures seen at a slant (the ground, walls, roads) sharp into the distance.
; Off: as the game draws them
; Off, 2x, 4x, 8x, 16x
; Costs GPU time: about 1 ms a frame at 1600x1000, more at higher resolutions
; Default: Off
AnisotropicFiltering = Off

; Renders the picture with 16 bits per colour instead of 8, so dark skies and soft glows show no colour bands.
; On, Off
; Default: Off
SmoothGradients = Off

; Evens out the spacing between letters in the game's text: exact placement, even margins and kerning (closer
; pairs such as "Va" and "To"). Off: the text as the game sets it
; On, Off
; Default: On
FixKerning = On

; Draws letters slightly thicker and wider, as the original game does. Some players, including players with
; dyslexia, find this easier to read. Off: letters at their true size, thinner and crisper
; On, Off
; Default: Off
BoldText = Off

[HDR]
; 16-bit HDR output for HDR capable monitors/phones (NOT FOR HDR400 DISPLAYS). Smooth gradients and FSR do not
; work with HDR
; On, Off
; Default: Off
HDR = Off

; The brightest your display can show, in nits (its specifications, or Windows HDR Calibration)
; Between 80 and 10000
; Default: 1000.0
PeakBrightness = 1000.0

; How bright the game's white is, in nits (203 is the HDR reference white)
; Between 48 and 500
; Default: 203.0
GameBrightness = 203.0

; How bright the HUD, menus, text and this settings menu are, in nits
; Between 48 and 500
; Default: 203.0
UIBrightness = 203.0

; Vanilla (the game's SDR picture, clipped), None (no tone mapping: clipped at the peak) or RenoDRT (highlights
; rolled off smoothly towards the peak)
; Vanilla, None, RenoDRT
; Default: RenoDRT
ToneMapper = RenoDRT

; Off (sRGB), 2.2 (what most SDR displays show: deeper shadows) or BT.1886 (2.4, a dark room)
; Off, 2.2, BT.1886
; Default: 2.2
GammaCorrection = 2.2

; Brightness of the whole picture before tone mapping, 1 = the game's
; Between 0 and 2
; Default: 0.65
Exposure = 0.65

; Colour grading, 50 = the game's: Highlights (brighter highlights above 50), Shadows (lighter shadows above
; 50), Contrast, Saturation, HighlightSaturation (more colour in bright areas above 50, whiter below)
; Between 0 and 100
; Default: Highlights 60.0, Shadows 50.0, Contrast 50.0, Saturation 50.0, HighlightSaturation 82.0
Highlights = 60.0
Shadows = 50.0
Contrast = 50.0
Saturation = 50.0
HighlightSaturation = 82.0

; Lifts the darkest parts of the picture (a hazy, filmic look), 0 = none
; Between 0 and 100
; Default: 0.0
Flare = 0.0

; Strength of the game's bloom (the glow around bright lights), 100 = the game's
; Between 0 and 100
; Default: 100.0
Bloom = 100.0

; Everything the game renders (the 3D scene, depth of field, bloom) is 16-bit float, not only the
; post-processing, so the sun, fire and sparks keep their brightness and glow. Turn it off if anything looks
; wrong with HDR. Not in the settings menu
; On, Off
; Default: On
UnclampedScene = On

; The HDR signal: Auto (HDR10 where the display offers it, else scRGB), HDR10 (10-bit PQ) or scRGB (16-bit
; linear).
; Not in the settings menu
; Auto, HDR10, scRGB
; Default: Auto
HDRFormat = Auto

; Shows an HDR analysis over the game: the picture's brightness in nits (maximum, average, minimum, the middle
; of the screen), the colour gamut it uses and a waveform of its brightness across the screen, as the display
; gets it
; On, Off
; Default: Off
Analysis = Off

[Performance]
; Show the frame rate (FPS) in a small box on the screen. Drag it with the mouse while the settings menu is open
; On, Off
; Default: Off
ShowFPS = Off

; Android only: show the battery's charge (in percent) in the same box as the frame rate, or in a box of its own
; Off, WithFPS, ByItself
; Default: Off
ShowBattery = Off

; The device's temperature (its battery's) under the FPS counter, or in a box of its own when the FPS counter is
; off.
; Off, Celsius, Fahrenheit
; Default: Off
ShowTemperature = Off

; Framerate cap
; Between 30 and 240
; Default: 60
FPS = 60

; VSync
; On, Off
; Default: On
VSync = On

; Translate all of the game's shaders in the background at startup, so fewer things are drawn black the first
; time they appear. The first start does this in about 20 seconds while the logos play; it needs about 340 MB in
; the cache folder.
; On, Off
; Default: On
ShaderPrewarm = On

; A "Loading" box in the bottom right corner while the game starts up and prepares its shaders. Not in the
; settings menu: turn it off here if it stays on screen or gets in the way.
; On, Off
; Default: On
LoadingIndicator = On

[Controls]
; Controller face button layout. Set to "Label" to reverse A/B and X/Y on XBox controllers to match the button
; prompts (not recommended)
; Position, Label
; Default: Position
FaceButtons = Position

; Confirm button in the settings menu (F1, or Minus + Plus on a controller). The game's own menus are unchanged.
; Original, South (bottom button), East (right button)
; Default: Original
MenuConfirm = Original

; Controller input is also registered if the window is out of focus
; On, Off
; Default: On
BackgroundInput = On

; While you play with the keyboard and mouse, the game's button prompts, such as (A) or (ZL), show the key or
; mouse button that does it instead. A controller always gets the game's own prompts
; On, Off
; Default: On
KeyboardPrompts = On

; How long the game waits for a second button after the first, for inputs like X+A. Lenient: as long as at 30
; fps (on the Switch) at any frame rate. Strict: a fixed number of frames, so the higher the frame rate, the
; closer together both buttons have to be pressed
; Lenient, Strict
; Default: Lenient
ComboInputWindow = Lenient

; Plus and Minus pressed together (Start + Back on a controller, Enter + Backspace on a keyboard by default) open
; the settings menu. Turn it off to keep that combination for the game or a cheat: F1 still opens the menu
; On, Off
; Default: On
MenuChord = On

; B (the menus' Back) on the title screen's Main Menu asks to quit the game. Turn it off when a mod swaps the
; menus' Confirm and Back, so that confirming there no longer asks
; On, Off
; Default: On
TitleBackExit = On

; The key that opens a line of chat, anywhere (in a quest too): a key's name as the settings menu shows it, or
; nothing for none
; Default: /
ChatKey = /

; Pause/Suspend: the key that pauses the game and resumes it (Esc and Enter resume it too). Offline only: not in
; a hub or with Hunter Search, and not while the game saves. A key's name as the settings menu shows it, or
; nothing for none
; Default: Pause
PauseKey = Pause

[Mouse]
; Mouse sensitivity
; Default: 1.0
MouseSensitivity = 1.0

; Vertical sensitivity: times the mouse sensitivity for looking up and down
; Default: 1.0
MouseSensitivityY = 1.0

; Invert the mouse's up and down (on top of the game's own invert option)
; On, Off
; Default: Off
MouseInvertY = Off

; Mouse smoothing for the camera in a hunt: 0 turns exactly with the mouse, higher values let the turn trail it
; Default: 0.0
MouseSmoothing = 0.0

; Click: a click in the window captures the mouse (Esc lets it go). Hunt: it is also captured by itself while
; the hunt camera is yours, and free in menus and cutscenes
; Click, Hunt
; Default: Click
MouseCapture = Click

; The mouse in the game's menus: the pointer shows, the option under it is selected, a left click picks it and a
; right click backs out (in towns too: left click talks). Off: as before version 0.17, the mouse only turns the
; camera, no pointer shows up by itself, and the mouse buttons do what the Keybinds give them everywhere
; On, Off
; Default: On
MenuMouse = On

[Keybinds]
; The keys or mouse buttons for each Switch button, for moving (the left stick) and for turning the item bar
; (ItemLeft / ItemRight: one item per press, in a hunt, without holding L).
; Up to two each, separated by a comma, or None.
; Mouse buttons: Mouse Left, Mouse Right, Mouse Middle, Mouse 4, Mouse 5, Wheel Up, Wheel Down.
; Esc, Insert, F1 and F7 to F12 are the recomp's own keys.
MoveUp = W
MoveDown = S
MoveLeft = A
MoveRight = D
Walk = Left Shift
A = Mouse Right
B = Space
X = Mouse Left
Y = R, Mouse Middle
L = Q
R = E
ZL = Tab
ZR = T
Plus = Return, Keypad Enter
Minus = Backspace
DpadUp = Up
DpadDown = Down
DpadLeft = Left
DpadRight = Right
LeftStickClick = Left Ctrl, Right Ctrl
RightStickClick = Left Alt, Right Alt
ItemLeft = Wheel Up
ItemRight = Wheel Down

[Multiplayer]
; Which port to host/join hubs on (TCP and UDP). A change counts from the next hub you host or search for
; Default: 39500
Port = 39500

; IP Address of the host to join. Use IP:Port if it doesn't match the port above.
; Can be multiple IP addresses, comma-separated
Join =

; Hub server for playing over the internet without port forwarding: hubs you create are listed there, and Search
; Hubs shows its hubs next to the LAN's. host or host:port (default port 39510).
; Empty: the default server. Off: no internet hubs.
Server =

; Matchmaking key: hubs are only seen by players with the same key, so friends who all enter the same key only
; see each other's hubs. Empty: public, your hubs are seen by (and you see) everyone without a key.
Key =

; Direct = On: in an internet hub, your game and the host's send their packets straight to each other when both
; routers let them (the hub server helps them find each other), for a lower ping; else they go through the hub
; server. Direct means the other player's game sees your IP address (as on the Switch). Off: always through the
; hub server, nobody sees your address. Both ends need it On for a direct connection.
; On, Off
; Default: On
Direct = On

; Players can send you friend requests, and the other hunters in your hub see your friend code to add you. A
; request you reject stays rejected until the game restarts, unless you add that player yourself. Off: no
; requests, and your code isn't shared in hubs; you can still add friends by their code.
; On, Off
; Default: On
FriendRequests = On

; A notice when one of your friends comes online.
; On, Off
; Default: Off
FriendOnlineNotices = Off

; A notice when one of your friends opens a hub. The Friends tab still shows who is hosting.
; On, Off
; Default: Off
FriendHubNotices = Off

; Sync small monsters between players in multiplayer. Everyone in the hunt should use the same setting.
; On, Off
; Default: On
SyncSmallMonsters = On

; Hits on large monsters count as seen by the attacker
; On, Off
; Default: On
LagCompensation = On

; Clearing an Urgent quest posted by someone else also counts for you, if you have unlocked it yourself. The
; original game only counts it for the hunter who posted it. This only changes your own save, the others in the
; quest have their own setting.
; On, Off
; Default: On
ShareUrgentCredit = On

; Deviant quests count for all
; On, Off
; Default: On
ShareDeviantCredit = On

; Crossplay with Ryujinx players. RyuServers: Ryujinx LDN servers whose lobbies show up in Search Hubs next to
; the others (host or host:port, comma separated; default port 30456). Empty: no crossplay. RyuHost: the server
; a hub you create is made on, so Ryujinx players can join it (their LDN server = the same address); empty: a
; normal hub. RyuPassphrase: empty = public lobbies, or Ryujinx- and 8 hex digits for a private group (Ryujinx
; players enter the same). Everyone needs game version 1.4.0. The port's extras (small monster sync, HP scaling)
; are off in a hub with Ryujinx players. Ryujinx's public server is for Ryujinx users: use your own LdnServer.
RyuServers =
RyuHost =
RyuPassphrase =

; RyuServe = On: this game runs the Ryujinx LDN server itself while local play is open, so nobody needs a
; separate LdnServer: Ryujinx players set their LDN server to this PC's address (port RyuServePort, default
; 30456; forward it or use a VPN such as Radmin), and hubs you create are made on it (RyuHost can stay empty).
; On, Off
; Default: Off
RyuServe = Off
RyuServePort = 30456

; RoomServe = On: this game also runs a small suyu-style room itself while local play is open, so suyu, yuzu,
; Eden and Citron players join it (their multiplayer room address = this PC, port RoomServePort, default 24872;
; forward it for the internet) and play in the same hubs as Ryujinx players. Hubs you create are shared with the
; room. The room password is RoomPassword.
; On, Off
; Default: Off
RoomServe = Off
RoomServePort = 24872

; Crossplay with suyu, yuzu and the forks that kept their multiplayer rooms (Eden, Citron, ...). RoomServer: the
; room's address (host or host:port, default port 24872); this game joins it while local play is open, and the
; emulators' hubs show up in Search Hubs. RoomHost = On: a hub you create lives in the room, so their players
; can search and join it. RoomName: your name in the room. The same game version (1.4.0) is needed, and the
; port's extras (small monster sync, HP scaling) are off in such a hub. With RyuHost set as well the hub stays
; on that server and the room's players join it there: Ryujinx and suyu players share one hub.
RoomServer =
RoomPassword =
RoomName =
RoomHost = Off

[Monster HP]
; Playercount-specific HP multipliers for monsters in Hub quests.
; Only affects large monster health.
; When joining a hub, the host's scaling settings are always used.
; From 0.5 to 10.
; Default: 1.0
1Player = 1.0
2Players = 1.0
3Players = 1.0
4Players = 1.0

; (Optional: quest-specific HP multipliers go here. Comma-separated per playercount, 1 line per quest. Example:)
; Quest10107 = 1.0, 1.0, 1.0, 1.0

[Village Quests]
; Press L/R in the Hub while selecting a quest to swap to the Village Quest list instead, letting you play
; Village quests in multiplayer.
; On, Off
; Default: On
VillageQuestsInHub = On

; When playing a Village Quest from the Hub, first multiply the monster HP by this amount.
; This amount is then scaled again by the [Monster HP] settings.
; From 1 to 10.
; Default: 1.5
HubHP = 1.5

[Quest Rewards]
; Holding A on the reward box sends items one by one
; On, Off
; Default: On
HoldASend = On

[Discord]
; Show what you're doing in the game on your Discord profile (Discord must be running on this computer):
; where you are, the quest's monsters and how many hunters are with you
; On, Off
; Default: On
RichPresence = On

; Show your hunter's name and Hunter Rank there too
; On, Off
; Default: On
ShowHunter = On

[Bonus Content]
; Copy the free downloadable content from the provided save in the bonus folder into the player's save, once
; On, Off
; This only happens if your savegame hasn't received any downloadable content yet. A change counts the next time
; the game opens the save file.
; Default: On
BonusContent = On

[Audio]
; Volume of the whole game
; Between 0 (mute) and 100
; Default: 100
Volume = 100

; Mute the game while its window is in the background (not focused)
; On, Off
; Default: Off
MuteInBackground = Off

; Speakers: Stereo, or 5.1 (front left / right, center, subwoofer, rear left / right) for a surround system.
; The game mixes its sound in 5.1 either way; Stereo folds it down to two channels.
; Stereo, 5.1
; Default: Stereo
Output = Stereo

; Where the game's sound plays. Default follows the system's default device, also when it changes while the game
; runs. A device chosen here is always used: while it is unplugged there is no sound, and it comes back when the
; device does.
Device =

[Application]
; Ask before the game window closes (closing does not save the game)
; On, Off
; Default: On
ConfirmExit = On

; Language of the settings menu (F1, or Minus + Plus on a controller)
; English, Spanish, Chinese, Korean
; Default: English
Language = English

; Button icons in the settings menu
; Xbox, Switch, PlayStation
; Default: Xbox
ButtonIcons = Xbox

; Colours of the settings menu
; Gold, Blue, Hunter
; Default: Hunter
Theme = Hunter

; Size of the settings menu, in percent
; Between 50 and 200
; Default: 100
MenuScale = 100

; What vornrecomp-updater does when it is started: check GitHub for a newer release and ask before installing
; it, install it without asking, or only start the game. Starting vornrecomp itself never checks or updates.
; Ask, Auto, Off
; Default: Ask
Updates = Ask

; PC only. The folder the save is kept in (the one that holds save_0), for example on another drive or in a
; synced folder. Empty: the default (%APPDATA%\VORNRecomp\save on Windows, ~/.local/share/VORNRecomp/save on
; Linux).
; Your save is not moved: copy save_0 there yourself. Takes effect at the next start
SaveLocation =

[Save Backups]
; Each time the game saves, the save's files are copied to a folder named after the date and time. To restore
; one, close the game and copy its files into save_0. Off: no backups are made; those already made stay where
; they are.
; On, Off
; Default: On
Backups = On

; How many save backups are kept: past this many, the oldest is deleted.
; Default: 10
BackupsKept = 10

; Where the save backups go, for example on another drive or in a folder you sync. Empty: a backups folder in
; the save folder, beside save_0. Type a path, or use Choose folder. Press Save, then restart the game. Backups
; already made stay where they are.
BackupLocation =

[Android]
; Android only. The folder the save is kept in, so syncing software can keep it in step: the one that holds
; save_0. Empty: the app's own folder. Set it with Save folder in the settings menu (Android tab): the app needs
; Android's "All files access" to use a folder outside its own. Takes effect at the next start
SaveFolder =

; Android only. The folder holding the game's exefs and romfs folders, used where it is (for example on a USB
; drive or SD card), so they don't have to fit in the app's own folder. Empty: the data folder in the app's own
; folder. Set it with Game files folder in the settings menu (Android tab): the app needs Android's "All files
; access". Takes effect at the next start
GameFolder =

[Dual Screen]
; Bottom screen (second monitor)
; On, Off
; Default: Off
SecondDisplay = Off

; Bottom screen panels
; Default: itembar@0,0 map@0,1 arts3v@2,0
Panels = itembar@0,0 map@0,1 arts3v@2,0

; Bottom screen background
; Wallpaper, Dark, Black
; Default: Dark
Background = Dark

; Your own pictures: put 24-bit BMP files in the wallpapers folder beside the game. They are scaled to cover the
; bottom screen.
Wallpaper =
)INI";
