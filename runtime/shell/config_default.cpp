// The built-in default settings file: every setting at its default with a comment block above it. It is
// written when the file is missing, supplies whole sections the file lacks, and its comment blocks are
// the settings panel's help texts.
#include "shell/config.h"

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
; Multisample anti-aliasing of the game's render targets
; Off, 2x, 4x, 8x
; Default: Off
MSAA = Off

; The game's own FXAA pass
; On, Off
; Default: On
FXAA = On

; Which FXAA method the renderer uses
; Original, 3_11
; Default: Original
FXAAMode = Original

[Upscaler]
; FSR 3.1 temporal upscaling of the 3D picture
; On, Off
; Default: Off
FSR = Off

; FSR input scale: NativeAA 1.0, Quality 1.5, Balanced 1.7, Performance 2.0, UltraPerformance 3.0
; NativeAA, Quality, Balanced, Performance, UltraPerformance
; Default: NativeAA
FSRQuality = NativeAA

; FSR sharpening strength
; Between 0 and 1
; Default: 0.8
Sharpness = 0.8

; FSR uses the motion of moving objects (less smearing)
; On, Off
; Default: On
ObjectMotion = On

; Strength of FSR's reactive anti-ghosting mask
; Between 0 and 1
; Default: 0.9
Reactive = 0.9

; Animated surface textures skip FSR's frame history
; On, Off
; Default: On
AnimSurf = On

[Graphics]
; How far people in villages and hubs are still drawn, as a factor of the game's distance
; 0: no limit
; Between 0 and 10
; Default: 1.0
DrawDistance = 1.0

; Anisotropic filtering level of the game's textures
; Off, 2x, 4x, 8x, 16x
; Default: Off
AnisotropicFiltering = Off

; Render targets with 16 bits per colour instead of 8
; On, Off
; Default: Off
SmoothGradients = Off

; Even letter spacing and kerning of the game's text
; On, Off
; Default: On
FixKerning = On

; Letters drawn thicker and wider, as the game itself draws them
; On, Off
; Default: Off
BoldText = Off

[HDR]
; 16-bit HDR output; FSR and SmoothGradients do not work with it
; On, Off
; Default: Off
HDR = Off

; The display's peak brightness in nits
; Between 80 and 10000
; Default: 1000.0
PeakBrightness = 1000.0

; Brightness of the game's white in nits (203 is the HDR reference white)
; Between 48 and 500
; Default: 203.0
GameBrightness = 203.0

; Brightness of HUD, menus and text in nits
; Between 48 and 500
; Default: 203.0
UIBrightness = 203.0

; Vanilla: the SDR picture clipped; None: clipped at the peak; RenoDRT: highlights rolled off towards the peak
; Vanilla, None, RenoDRT
; Default: RenoDRT
ToneMapper = RenoDRT

; Off: sRGB; 2.2: deeper shadows; BT.1886: gamma 2.4
; Off, 2.2, BT.1886
; Default: 2.2
GammaCorrection = 2.2

; Brightness before tone mapping, 1 = the game's
; Between 0 and 2
; Default: 0.65
Exposure = 0.65

; Colour grading, 50 = the game's: Highlights, Shadows, Contrast, Saturation, colour in bright areas
; (HighlightSaturation); Flare lifts the darkest parts of the picture (0 = none); Bloom is the strength of
; the game's bloom (100 = the game's)
; Between 0 and 100
; Default: Highlights 60.0, HighlightSaturation 82.0, Flare 0.0, Bloom 100.0, the others 50.0
Highlights = 60.0
Shadows = 50.0
Contrast = 50.0
Saturation = 50.0
HighlightSaturation = 82.0
Flare = 0.0
Bloom = 100.0

; The whole scene, not only post-processing, in 16-bit float
; On, Off
; Default: On
UnclampedScene = On

; The HDR signal: Auto (HDR10 where offered, else scRGB), HDR10 (10-bit PQ), scRGB (16-bit linear)
; Auto, HDR10, scRGB
; Default: Auto
HDRFormat = Auto

; An HDR analysis overlay over the game
; On, Off
; Default: Off
Analysis = Off

[Performance]
; A small frame-rate box on the screen
; On, Off
; Default: Off
ShowFPS = Off

; Battery charge with the frame rate or in a box of its own (Android builds)
; Off, WithFPS, ByItself
; Default: Off
ShowBattery = Off

; Device temperature (Android builds)
; Off, Celsius, Fahrenheit
; Default: Off
ShowTemperature = Off

; Frame-rate cap
; Between 30 and 240
; Default: 60
FPS = 60

; Vertical sync of presentation
; On, Off
; Default: On
VSync = On

; Translate all of the game's shaders in the background at start-up
; On, Off
; Default: On
ShaderPrewarm = On

; A loading box in the bottom right corner during start-up and shader preparation
; On, Off
; Default: On
LoadingIndicator = On

[Controls]
; Position: controller face buttons by position
; Label: A/B and X/Y swapped on Xbox-style controllers to match their labels
; Position, Label
; Default: Position
FaceButtons = Position

; Confirm button of the settings panel: the game's, the bottom or the right face button
; Original, South, East
; Default: Original
MenuConfirm = Original

; Controller input also counts while the window is not focused
; On, Off
; Default: On
BackgroundInput = On

; Button prompts show the bound key or mouse button while keyboard and mouse are in use
; On, Off
; Default: On
KeyboardPrompts = On

; Window for two-button inputs: Lenient as long as at 30 fps at any frame rate
; Strict: a fixed number of frames
; Lenient, Strict
; Default: Lenient
ComboInputWindow = Lenient

; Plus and Minus pressed together open the settings panel
; On, Off
; Default: On
MenuChord = On

; Back on the title screen's main menu asks to quit
; On, Off
; Default: On
TitleBackExit = On

; Name of the key that opens a chat line; empty: none
; Default: /
ChatKey = /

; Name of the key that pauses and resumes; empty: none
; Default: Pause
PauseKey = Pause

[Mouse]
; Mouse camera sensitivity
; Between 0.1 and 10
; Default: 1.0
MouseSensitivity = 1.0

; Vertical sensitivity, times MouseSensitivity
; Between 0.1 and 10
; Default: 1.0
MouseSensitivityY = 1.0

; Invert the mouse's vertical axis
; On, Off
; Default: Off
MouseInvertY = Off

; Camera smoothing in a hunt; 0 turns exactly with the mouse
; Between 0 and 0.9
; Default: 0.0
MouseSmoothing = 0.0

; Click: a click captures the mouse
; Hunt: also captured by itself while the hunt camera is the player's
; Click, Hunt
; Default: Click
MouseCapture = Click

; The mouse points at and clicks the game's menu options
; On, Off
; Default: On
MenuMouse = On

[Keybinds]
; Each console button, the four movement directions (the left stick), Walk (held, slows the movement),
; ItemLeft and ItemRight (turn the item bar in a hunt) take up to two keys or mouse buttons separated by a
; comma, or None.
; Mouse buttons and the wheel:
; Mouse Left, Mouse Right, Mouse Middle, Mouse 4, Mouse 5, Wheel Up, Wheel Down
; Esc, Insert, F1 and F7 to F12 are the program's own keys and cannot be bound.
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
; TCP and UDP port for hosting and joining hubs
; Between 1 and 65535
; Default: 39500
Port = 39500

; Addresses to join, comma-separated, each IP or IP:Port
; Default: empty
Join =

; Hub server host or host:port (default port 39510); empty: the default hub server; off: no internet hubs
; Default: empty
Server =

; Matchmaking key; empty: public
; Default: empty
Key =

; Direct connections between players in internet hubs
; On, Off
; Default: On
Direct = On

; Others may send friend requests and see the player's friend code
; On, Off
; Default: On
FriendRequests = On

; A notice when a friend comes online
; On, Off
; Default: Off
FriendOnlineNotices = Off

; A notice when a friend opens a hub
; On, Off
; Default: Off
FriendHubNotices = Off

; Synchronise small monsters between players
; On, Off
; Default: On
SyncSmallMonsters = On

; Hits on large monsters count as seen by the attacker
; On, Off
; Default: On
LagCompensation = On

; Clearing an urgent quest posted by another player counts for the player too
; On, Off
; Default: On
ShareUrgentCredit = On

; Clearing a deviant quest posted by another player counts for the player too
; On, Off
; Default: On
ShareDeviantCredit = On

; Ryujinx LDN servers whose lobbies are listed (host or host:port, comma-separated, default port 30456);
; empty: no crossplay
; RyuHost: the Ryujinx LDN server a created hub is made on; empty: a normal hub
; RyuPassphrase: empty: public lobbies; else the word Ryujinx, a hyphen and 8 hex digits for a private group
; Default: empty
RyuServers =
RyuHost =
RyuPassphrase =

; Run the Ryujinx LDN server in this program while local play is open, on RyuServePort
; On, Off
; Default: Off, port 30456
RyuServe = Off
RyuServePort = 30456

; Run a room of the yuzu family in this program while local play is open, on RoomServePort
; On, Off
; Default: Off, port 24872
RoomServe = Off
RoomServePort = 24872

; Address of a room of the yuzu family (host or host:port, default port 24872) to join while local play is
; open
; RoomPassword: password of that room, and of the room this program serves
; RoomName: the player's name in the room
; RoomHost: a created hub lives in the room
; Default: empty, RoomHost Off
RoomServer =
RoomPassword =
RoomName =
RoomHost = Off

[Monster HP]
; Monster HP factor in hub quests with 1, 2, 3 and 4 hunters
; From 0.5 to 10.
; Default: 1.0
1Player = 1.0
2Players = 1.0
3Players = 1.0
4Players = 1.0

; (Optional: quest-specific HP multipliers go here. Comma-separated per playercount, 1 line per quest. Example:)
; Quest10107 = 1.0, 1.0, 1.0, 1.0

[Village Quests]
; Village quests can be chosen at the hub counter
; On, Off
; Default: On
VillageQuestsInHub = On

; HP factor applied first to a village quest played from the hub
; From 1 to 10.
; Default: 1.5
HubHP = 1.5

[Quest Rewards]
; Holding A on the reward box sends items one by one
; On, Off
; Default: On
HoldASend = On

[Discord]
; Discord rich presence
; On, Off
; Default: On
RichPresence = On

; The hunter's name and rank in the presence too
; On, Off
; Default: On
ShowHunter = On

[Bonus Content]
; Copy the free downloadable content from the provided save in the bonus folder into the player's save, once
; On, Off
; Default: On
BonusContent = On

[Audio]
; Volume of the whole game, 0 mutes
; Between 0 and 100
; Default: 100
Volume = 100

; Mute while the window is not focused
; On, Off
; Default: Off
MuteInBackground = Off

; Stereo or 5.1 speakers
; Stereo, 5.1
; Default: Stereo
Output = Stereo

; Name of the playback device; empty: the default
; Default: empty
Device =

[Application]
; Ask before the window closes
; On, Off
; Default: On
ConfirmExit = On

; Language of the settings panel
; English, Spanish, 中文, 한국어
; Default: English
Language = English

; Button icons in the settings panel
; Xbox, Switch, PlayStation
; Default: Xbox
ButtonIcons = Xbox

; Colours of the settings panel
; Gold, Blue, Hunter
; Default: Hunter
Theme = Hunter

; Size of the settings panel in percent
; Between 50 and 200
; Default: 100
MenuScale = 100

; What the separate updater program does when started: ask, install, or only start the game
; Ask, Auto, Off
; Default: Ask
Updates = Ask

; Folder that holds save_0 (desktop builds); empty: the default save folder
; Default: empty
SaveLocation =

[Save Backups]
; A dated copy of save_0 at each save
; On, Off
; Default: On
Backups = On

; How many backups are kept; the oldest beyond that is deleted
; Between 1 and 100
; Default: 10
BackupsKept = 10

; Folder for backups (desktop builds); empty: a backups folder beside save_0
; Default: empty
BackupLocation =

[Android]
; Save folder (Android builds)
; Default: empty
SaveFolder =

; Folder of the game's exefs and romfs (Android builds)
; Default: empty
GameFolder =

[Dual Screen]
; Move parts of the HUD to a second screen
; On, Off
; Default: Off
SecondDisplay = Off

; Bottom-screen panels, each name@column,row on a 4 x 3 grid
; Default: itembar@0,0 map@0,1 arts3v@2,0
Panels = itembar@0,0 map@0,1 arts3v@2,0

; What the bottom screen shows under its panels
; Wallpaper, Dark, Black
; Default: Dark
Background = Dark

; A 24-bit BMP file name in the wallpapers folder; empty: each in turn, 30 seconds each
; Default: empty
Wallpaper =
)INI";
