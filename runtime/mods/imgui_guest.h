/* The ImGui declarations a Forge plugin sees: the 1.92.8 structures, enumerations and formatted-text
 * functions in C, with the obsolete functions disabled. Compiled for 32-bit ARM they give the layouts that
 * plugins were built against; compiled for the host they give the same declarations with 64-bit pointers.
 * The bridge's generator reads this file beside the host ImGui's own headers, and the ARM test plugins
 * include it. Plain C, no system headers beyond the compiler's own. */
#ifndef VORN_IMGUI_GUEST_H
#define VORN_IMGUI_GUEST_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef __cplusplus
// C has no bool keyword without stdbool.h, and this header pulls in no such file, so the name is
// made here from _Bool. C++ has the type built in and would reject the typedef, hence the guard.
// It takes one byte on ARM and on the usual hosts, and the runs of bool members in the structures
// below depend on that for their packing.
typedef _Bool bool;
#endif

// The scalar names rest on int being 4 bytes, short 2 and long long 8, which holds for 32-bit ARM
// and for the common 64-bit hosts. No typedef here uses long, whose size differs between
// platforms, so the difference between the two builds comes from pointers and the alignment they
// bring.
typedef unsigned int ImGuiID;
typedef signed char ImS8;
typedef unsigned char ImU8;
typedef signed short ImS16;
typedef unsigned short ImU16;
typedef signed int ImS32;
typedef unsigned int ImU32;
typedef signed long long ImS64;
typedef unsigned long long ImU64;
typedef unsigned int ImWchar32;
typedef unsigned short ImWchar16;
// Choosing the 16-bit form fixes the size of each character member below, such as EventChar and
// EllipsisChar, and goes with IM_UNICODE_CODEPOINT_MAX being 0xFFFF. Switching to ImWchar32
// without the constant, or the reverse, would move later members of ImFont and ImFontConfig and
// break the layouts plugins were built with.
typedef ImWchar16 ImWchar;
// Eight bytes even where a pointer is four. That gives ImGuiSelectionRequest and
// ImGuiMultiSelectIO 8-byte alignment on ARM as well as on the host.
typedef ImS64 ImGuiSelectionUserData;
// An integer of 64 bits on both sides, not a pointer. On ARM it forces 8-byte alignment on
// ImTextureRef and on whatever holds one, and it also decides which registers an ImTextureRef
// argument may start in.
typedef ImU64 ImTextureID;
// Two bytes per index, so an index reaches vertices 0 to 65535 counted from the command's
// VtxOffset. A draw list with more vertices than that needs commands with different VtxOffset
// values.
typedef unsigned short ImDrawIdx;

// Enumerated values are stored and passed as int rather than as the enum type, because ARM
// compilers may pick a smaller size for an enum while int stays 4 bytes. In C a tag lives in its
// own namespace, which is why typedef int ImGuiDir and enum ImGuiDir can both exist.
typedef int ImGuiDir;
typedef int ImGuiKey;
typedef int ImGuiMouseSource;
// The exception among these names: one byte, not an int. ImGuiTableColumnSortSpecs stores its
// direction in this type, and widening it would change what the byte at offset 8 means to a
// plugin.
typedef ImU8 ImGuiSortDirection;
typedef int ImGuiCol;
typedef int ImGuiCond;
typedef int ImGuiDataType;
typedef int ImGuiMouseButton;
typedef int ImGuiMouseCursor;
typedef int ImGuiStyleVar;
typedef int ImGuiTableBgTarget;
typedef int ImDrawFlags;
typedef int ImDrawListFlags;
typedef int ImDrawTextFlags;
typedef int ImFontFlags;
typedef int ImFontAtlasFlags;
typedef int ImGuiBackendFlags;
typedef int ImGuiButtonFlags;
typedef int ImGuiChildFlags;
typedef int ImGuiColorEditFlags;
typedef int ImGuiConfigFlags;
typedef int ImGuiComboFlags;
typedef int ImGuiDragDropFlags;
typedef int ImGuiFocusedFlags;
typedef int ImGuiHoveredFlags;
typedef int ImGuiInputFlags;
typedef int ImGuiInputTextFlags;
typedef int ImGuiItemFlags;
// One int holds a key and its modifiers together: the key value sits in the low bits and the
// ImGuiMod_ bits 12 to 15 are ORed on top.
typedef int ImGuiKeyChord;
typedef int ImGuiListClipperFlags;
typedef int ImGuiPopupFlags;
typedef int ImGuiMultiSelectFlags;
typedef int ImGuiSelectableFlags;
typedef int ImGuiSliderFlags;
typedef int ImGuiTabBarFlags;
typedef int ImGuiTabItemFlags;
typedef int ImGuiTableFlags;
typedef int ImGuiTableColumnFlags;
typedef int ImGuiTableRowFlags;
typedef int ImGuiTreeNodeFlags;
typedef int ImGuiViewportFlags;
typedef int ImGuiWindowFlags;
typedef int ImTextureFormat;
typedef int ImTextureStatus;
typedef int ImGuiSelectionRequestType;

// The largest line width in the atlas's line table. The array TexUvLines in ImFontAtlas has one
// entry more, 33 in all, so this number is part of that structure's layout.
#define IM_DRAWLIST_TEX_LINES_WIDTH_MAX (32)
// Used in the size expression of Used8kPagesMap in ImFont, so it is a layout constant as well as a
// limit. It has to agree with the 16-bit ImWchar.
#define IM_UNICODE_CODEPOINT_MAX 0xFFFF
#define ImTextureID_Invalid ((ImTextureID)0)

// C needs either the struct keyword or a typedef for each name, and these let the structures refer
// to one another by pointer before their definitions. Several names, ImGuiWindow and ImFontLoader
// among them, get no definition in this header: a plugin can pass such pointers around but cannot
// take the size or touch the members.
typedef struct ImBitVector ImBitVector;
typedef struct ImColor ImColor;
typedef struct ImDrawChannel ImDrawChannel;
typedef struct ImDrawCmd ImDrawCmd;
typedef struct ImDrawCmdHeader ImDrawCmdHeader;
typedef struct ImDrawData ImDrawData;
typedef struct ImDrawDataBuilder ImDrawDataBuilder;
typedef struct ImDrawList ImDrawList;
typedef struct ImDrawListSharedData ImDrawListSharedData;
typedef struct ImDrawListSplitter ImDrawListSplitter;
typedef struct ImDrawVert ImDrawVert;
typedef struct ImFont ImFont;
typedef struct ImFontAtlas ImFontAtlas;
typedef struct ImFontAtlasBuilder ImFontAtlasBuilder;
typedef struct ImFontAtlasPostProcessData ImFontAtlasPostProcessData;
typedef struct ImFontAtlasRect ImFontAtlasRect;
typedef struct ImFontAtlasRectEntry ImFontAtlasRectEntry;
typedef struct ImFontBaked ImFontBaked;
typedef struct ImFontConfig ImFontConfig;
typedef struct ImFontGlyph ImFontGlyph;
typedef struct ImFontGlyphRangesBuilder ImFontGlyphRangesBuilder;
typedef struct ImFontLoader ImFontLoader;
typedef struct ImFontStackData ImFontStackData;
typedef struct ImGuiBoxSelectState ImGuiBoxSelectState;
typedef struct ImGuiColorMod ImGuiColorMod;
typedef struct ImGuiComboPreviewData ImGuiComboPreviewData;
// Left incomplete, so plugins treat the context as an opaque handle. The value they hold is the
// guest address that forge_imgui_init got from mirror_of, not the host's own pointer, which would
// not fit in 4 bytes on ARM.
typedef struct ImGuiContext ImGuiContext;
// Incomplete here although the bridge knows parts of its guest form: tr_context_hook stores the
// HookId in the first word of the guest record and reads the callback's address from byte 12. A
// change of those guest offsets has to be made in that function too.
typedef struct ImGuiContextHook ImGuiContextHook;
typedef struct ImGuiDataTypeInfo ImGuiDataTypeInfo;
typedef struct ImGuiDataTypeStorage ImGuiDataTypeStorage;
typedef struct ImGuiDeactivatedItemData ImGuiDeactivatedItemData;
typedef struct ImGuiDebugAllocEntry ImGuiDebugAllocEntry;
typedef struct ImGuiDebugAllocInfo ImGuiDebugAllocInfo;
typedef struct ImGuiDebugItemPathQuery ImGuiDebugItemPathQuery;
typedef struct ImGuiErrorRecoveryState ImGuiErrorRecoveryState;
typedef struct ImGuiFocusScopeData ImGuiFocusScopeData;
typedef struct ImGuiGroupData ImGuiGroupData;
typedef struct ImGuiIDStackTool ImGuiIDStackTool;
typedef struct ImGuiIO ImGuiIO;
typedef struct ImGuiInputEvent ImGuiInputEvent;
typedef struct ImGuiInputEventAppFocused ImGuiInputEventAppFocused;
typedef struct ImGuiInputEventKey ImGuiInputEventKey;
typedef struct ImGuiInputEventMouseButton ImGuiInputEventMouseButton;
typedef struct ImGuiInputEventMousePos ImGuiInputEventMousePos;
typedef struct ImGuiInputEventMouseWheel ImGuiInputEventMouseWheel;
typedef struct ImGuiInputEventText ImGuiInputEventText;
typedef struct ImGuiInputTextCallbackData ImGuiInputTextCallbackData;
typedef struct ImGuiInputTextDeactivatedState ImGuiInputTextDeactivatedState;
typedef struct ImGuiInputTextState ImGuiInputTextState;
typedef struct ImGuiKeyData ImGuiKeyData;
typedef struct ImGuiKeyOwnerData ImGuiKeyOwnerData;
typedef struct ImGuiKeyRoutingData ImGuiKeyRoutingData;
typedef struct ImGuiKeyRoutingTable ImGuiKeyRoutingTable;
typedef struct ImGuiLastItemData ImGuiLastItemData;
typedef struct ImGuiListClipper ImGuiListClipper;
typedef struct ImGuiListClipperData ImGuiListClipperData;
typedef struct ImGuiListClipperRange ImGuiListClipperRange;
typedef struct ImGuiLocEntry ImGuiLocEntry;
typedef struct ImGuiMenuColumns ImGuiMenuColumns;
typedef struct ImGuiMetricsConfig ImGuiMetricsConfig;
typedef struct ImGuiMultiSelectIO ImGuiMultiSelectIO;
typedef struct ImGuiMultiSelectState ImGuiMultiSelectState;
typedef struct ImGuiMultiSelectTempData ImGuiMultiSelectTempData;
typedef struct ImGuiNavItemData ImGuiNavItemData;
typedef struct ImGuiNextItemData ImGuiNextItemData;
typedef struct ImGuiNextWindowData ImGuiNextWindowData;
typedef struct ImGuiOldColumnData ImGuiOldColumnData;
typedef struct ImGuiOldColumns ImGuiOldColumns;
typedef struct ImGuiOnceUponAFrame ImGuiOnceUponAFrame;
typedef struct ImGuiPayload ImGuiPayload;
typedef struct ImGuiPlatformIO ImGuiPlatformIO;
typedef struct ImGuiPlatformImeData ImGuiPlatformImeData;
typedef struct ImGuiPopupData ImGuiPopupData;
typedef struct ImGuiPtrOrIndex ImGuiPtrOrIndex;
typedef struct ImGuiSelectionBasicStorage ImGuiSelectionBasicStorage;
typedef struct ImGuiSelectionExternalStorage ImGuiSelectionExternalStorage;
typedef struct ImGuiSelectionRequest ImGuiSelectionRequest;
typedef struct ImGuiSettingsHandler ImGuiSettingsHandler;
typedef struct ImGuiShrinkWidthItem ImGuiShrinkWidthItem;
typedef struct ImGuiSizeCallbackData ImGuiSizeCallbackData;
typedef struct ImGuiStackLevelInfo ImGuiStackLevelInfo;
typedef struct ImGuiStorage ImGuiStorage;
typedef struct ImGuiStoragePair ImGuiStoragePair;
typedef struct ImGuiStyle ImGuiStyle;
typedef struct ImGuiStyleMod ImGuiStyleMod;
typedef struct ImGuiStyleVarInfo ImGuiStyleVarInfo;
typedef struct ImGuiTabBar ImGuiTabBar;
typedef struct ImGuiTabItem ImGuiTabItem;
typedef struct ImGuiTable ImGuiTable;
typedef struct ImGuiTableCellData ImGuiTableCellData;
typedef struct ImGuiTableColumn ImGuiTableColumn;
typedef struct ImGuiTableColumnSettings ImGuiTableColumnSettings;
typedef struct ImGuiTableColumnSortSpecs ImGuiTableColumnSortSpecs;
typedef struct ImGuiTableHeaderData ImGuiTableHeaderData;
typedef struct ImGuiTableInstanceData ImGuiTableInstanceData;
typedef struct ImGuiTableSettings ImGuiTableSettings;
typedef struct ImGuiTableSortSpecs ImGuiTableSortSpecs;
typedef struct ImGuiTableTempData ImGuiTableTempData;
typedef struct ImGuiTextBuffer ImGuiTextBuffer;
typedef struct ImGuiTextFilter ImGuiTextFilter;
typedef struct ImGuiTextIndex ImGuiTextIndex;
typedef struct ImGuiTextRange ImGuiTextRange;
typedef struct ImGuiTreeNodeStackData ImGuiTreeNodeStackData;
typedef struct ImGuiTypingSelectRequest ImGuiTypingSelectRequest;
typedef struct ImGuiTypingSelectState ImGuiTypingSelectState;
typedef struct ImGuiViewport ImGuiViewport;
typedef struct ImGuiViewportP ImGuiViewportP;
typedef struct ImGuiWindow ImGuiWindow;
typedef struct ImGuiWindowSettings ImGuiWindowSettings;
typedef struct ImGuiWindowStackData ImGuiWindowStackData;
typedef struct ImGuiWindowTempData ImGuiWindowTempData;
typedef struct ImRect ImRect;
typedef struct ImTextureData ImTextureData;
typedef struct ImTextureRect ImTextureRect;
typedef struct ImTextureRef ImTextureRef;
typedef struct ImVec1 ImVec1;
typedef struct ImVec2 ImVec2;
typedef struct ImVec2i ImVec2i;
typedef struct ImVec2ih ImVec2ih;
typedef struct ImVec4 ImVec4;
typedef struct stbrp_context_opaque stbrp_context_opaque;

// The trailing underscore separates the enum from the int typedef ImGuiWindowFlags, which is what
// signatures and members use. This pattern repeats for the other flag sets. The bit positions are
// compiled into plugins as plain numbers, so renumbering one changes the meaning of existing
// binaries.
enum ImGuiWindowFlags_
{
    ImGuiWindowFlags_None                   = 0,
    ImGuiWindowFlags_NoTitleBar             = 1 << 0,
    ImGuiWindowFlags_NoResize               = 1 << 1,
    ImGuiWindowFlags_NoMove                 = 1 << 2,
    ImGuiWindowFlags_NoScrollbar            = 1 << 3,
    ImGuiWindowFlags_NoScrollWithMouse      = 1 << 4,
    ImGuiWindowFlags_NoCollapse             = 1 << 5,
    ImGuiWindowFlags_AlwaysAutoResize       = 1 << 6,
    ImGuiWindowFlags_NoBackground           = 1 << 7,
    ImGuiWindowFlags_NoSavedSettings        = 1 << 8,
    ImGuiWindowFlags_NoMouseInputs          = 1 << 9,
    ImGuiWindowFlags_MenuBar                = 1 << 10,
    ImGuiWindowFlags_HorizontalScrollbar    = 1 << 11,
    ImGuiWindowFlags_NoFocusOnAppearing     = 1 << 12,
    ImGuiWindowFlags_NoBringToFrontOnFocus  = 1 << 13,
    ImGuiWindowFlags_AlwaysVerticalScrollbar= 1 << 14,
    ImGuiWindowFlags_AlwaysHorizontalScrollbar=1<< 15,
    ImGuiWindowFlags_NoNavInputs            = 1 << 16,
    ImGuiWindowFlags_NoNavFocus             = 1 << 17,
    ImGuiWindowFlags_UnsavedDocument        = 1 << 18,
    // Built from members defined above it. NoNav is 0x10000 | 0x20000 = 0x30000, NoDecoration is 1
    // | 2 | 8 | 32 = 0x2B, and NoInputs adds 0x200 to NoNav for 0x30200. Testing a combination for
    // nonzero tells that at least one part is set; comparing the masked value with the combination
    // tells that all of them are.
    ImGuiWindowFlags_NoNav                  = ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus,
    ImGuiWindowFlags_NoDecoration           = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse,
    ImGuiWindowFlags_NoInputs               = ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus,
    // Bits 24 to 28 are the ones ImGui sets itself when it opens child windows, tooltips, popups
    // and menus. A plugin sees them when it reads a window's flags but is not expected to pass
    // them to Begin.
    ImGuiWindowFlags_ChildWindow            = 1 << 24,
    ImGuiWindowFlags_Tooltip                = 1 << 25,
    ImGuiWindowFlags_Popup                  = 1 << 26,
    ImGuiWindowFlags_Modal                  = 1 << 27,
    ImGuiWindowFlags_ChildMenu              = 1 << 28,
};
// The child flags are a separate parameter from the window flags in igBeginChild_Str and
// igBeginChild_ID. Both are plain int, so the compiler does not notice when a caller swaps them.
enum ImGuiChildFlags_
{
    ImGuiChildFlags_None                    = 0,
    ImGuiChildFlags_Borders                 = 1 << 0,
    ImGuiChildFlags_AlwaysUseWindowPadding  = 1 << 1,
    ImGuiChildFlags_ResizeX                 = 1 << 2,
    ImGuiChildFlags_ResizeY                 = 1 << 3,
    ImGuiChildFlags_AutoResizeX             = 1 << 4,
    ImGuiChildFlags_AutoResizeY             = 1 << 5,
    ImGuiChildFlags_AlwaysAutoResize        = 1 << 6,
    ImGuiChildFlags_FrameStyle              = 1 << 7,
    ImGuiChildFlags_NavFlattened            = 1 << 8,
};
enum ImGuiItemFlags_
{
    ImGuiItemFlags_None                     = 0,
    ImGuiItemFlags_NoTabStop                = 1 << 0,
    ImGuiItemFlags_NoNav                    = 1 << 1,
    ImGuiItemFlags_NoNavDefaultFocus        = 1 << 2,
    ImGuiItemFlags_ButtonRepeat             = 1 << 3,
    ImGuiItemFlags_AutoClosePopups          = 1 << 4,
    ImGuiItemFlags_AllowDuplicateId         = 1 << 5,
    ImGuiItemFlags_Disabled                 = 1 << 6,
};
// Bits 0 to 17 and bit 24 shape the editing and display; bits 18 to 23 ask for callbacks.
enum ImGuiInputTextFlags_
{
    ImGuiInputTextFlags_None                = 0,
    ImGuiInputTextFlags_CharsDecimal        = 1 << 0,
    ImGuiInputTextFlags_CharsHexadecimal    = 1 << 1,
    ImGuiInputTextFlags_CharsScientific     = 1 << 2,
    ImGuiInputTextFlags_CharsUppercase      = 1 << 3,
    ImGuiInputTextFlags_CharsNoBlank        = 1 << 4,
    ImGuiInputTextFlags_AllowTabInput       = 1 << 5,
    ImGuiInputTextFlags_EnterReturnsTrue    = 1 << 6,
    ImGuiInputTextFlags_EscapeClearsAll     = 1 << 7,
    ImGuiInputTextFlags_CtrlEnterForNewLine = 1 << 8,
    ImGuiInputTextFlags_ReadOnly            = 1 << 9,
    ImGuiInputTextFlags_Password            = 1 << 10,
    ImGuiInputTextFlags_AlwaysOverwrite     = 1 << 11,
    ImGuiInputTextFlags_AutoSelectAll       = 1 << 12,
    ImGuiInputTextFlags_ParseEmptyRefVal    = 1 << 13,
    ImGuiInputTextFlags_DisplayEmptyRefVal  = 1 << 14,
    ImGuiInputTextFlags_NoHorizontalScroll  = 1 << 15,
    ImGuiInputTextFlags_NoUndoRedo          = 1 << 16,
    ImGuiInputTextFlags_ElideLeft           = 1 << 17,
    // The six Callback bits from here to CallbackEdit serve twice. The plugin passes them to ask
    // for an event, and the callback finds the one being reported in EventFlag of
    // ImGuiInputTextCallbackData, so one callback function can handle several kinds by comparing
    // that member.
    ImGuiInputTextFlags_CallbackCompletion  = 1 << 18,
    ImGuiInputTextFlags_CallbackHistory     = 1 << 19,
    ImGuiInputTextFlags_CallbackAlways      = 1 << 20,
    ImGuiInputTextFlags_CallbackCharFilter  = 1 << 21,
    ImGuiInputTextFlags_CallbackResize      = 1 << 22,
    ImGuiInputTextFlags_CallbackEdit        = 1 << 23,
    ImGuiInputTextFlags_WordWrap            = 1 << 24,
};
// The bridge looks this enum up by its name: tree_node_ex passes the string "ImGuiTreeNodeFlags_"
// to host_flags, which translates the plugin's bits to the host's. Renaming the enum here without
// changing that string would separate the two.
enum ImGuiTreeNodeFlags_
{
    ImGuiTreeNodeFlags_None                 = 0,
    ImGuiTreeNodeFlags_Selected             = 1 << 0,
    ImGuiTreeNodeFlags_Framed               = 1 << 1,
    ImGuiTreeNodeFlags_AllowOverlap         = 1 << 2,
    ImGuiTreeNodeFlags_NoTreePushOnOpen     = 1 << 3,
    ImGuiTreeNodeFlags_NoAutoOpenOnLog      = 1 << 4,
    ImGuiTreeNodeFlags_DefaultOpen          = 1 << 5,
    ImGuiTreeNodeFlags_OpenOnDoubleClick    = 1 << 6,
    ImGuiTreeNodeFlags_OpenOnArrow          = 1 << 7,
    ImGuiTreeNodeFlags_Leaf                 = 1 << 8,
    ImGuiTreeNodeFlags_Bullet               = 1 << 9,
    ImGuiTreeNodeFlags_FramePadding         = 1 << 10,
    ImGuiTreeNodeFlags_SpanAvailWidth       = 1 << 11,
    ImGuiTreeNodeFlags_SpanFullWidth        = 1 << 12,
    ImGuiTreeNodeFlags_SpanLabelWidth       = 1 << 13,
    ImGuiTreeNodeFlags_SpanAllColumns       = 1 << 14,
    ImGuiTreeNodeFlags_LabelSpanAllColumns  = 1 << 15,
    // Bit 16 has no name in this set; the values go from bit 15 to bit 17. The explicit shifts
    // matter here, since numbering the flags in sequence would move this one and the DrawLines
    // bits after it.
    ImGuiTreeNodeFlags_NavLeftJumpsToParent = 1 << 17,
    // Framed 2, NoTreePushOnOpen 8 and NoAutoOpenOnLog 16 give 26, or 0x1A. Because
    // NoTreePushOnOpen is part of it, a node opened with this value must not be matched by a
    // TreePop.
    ImGuiTreeNodeFlags_CollapsingHeader     = ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_NoAutoOpenOnLog,
    ImGuiTreeNodeFlags_DrawLinesNone        = 1 << 18,
    ImGuiTreeNodeFlags_DrawLinesFull        = 1 << 19,
    ImGuiTreeNodeFlags_DrawLinesToNodes     = 1 << 20,
};
enum ImGuiPopupFlags_
{
    ImGuiPopupFlags_None                    = 0,
    // The button is a two-bit number in bits 2 and 3, not one bit per button: left is 4, right 8
    // and middle 12. Middle therefore contains the bits of both others, and a test such as flags &
    // MouseButtonLeft is also true for it. Mask first, then compare.
    ImGuiPopupFlags_MouseButtonLeft         = 1 << 2,
    ImGuiPopupFlags_MouseButtonRight        = 2 << 2,
    ImGuiPopupFlags_MouseButtonMiddle       = 3 << 2,
    ImGuiPopupFlags_NoReopen                = 1 << 5,
    ImGuiPopupFlags_NoOpenOverExistingPopup = 1 << 7,
    ImGuiPopupFlags_NoOpenOverItems         = 1 << 8,
    ImGuiPopupFlags_AnyPopupId              = 1 << 10,
    ImGuiPopupFlags_AnyPopupLevel           = 1 << 11,
    ImGuiPopupFlags_AnyPopup                = ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel,
    // Shift and mask take the field apart: (flags & 0x0C) >> 2 gives 1, 2 or 3 for left, right and
    // middle, which is one more than the ImGuiMouseButton_ value. Zero is left over to mean that
    // no button was named.
    ImGuiPopupFlags_MouseButtonShift_       = 2,
    ImGuiPopupFlags_MouseButtonMask_        = 0x0C,
    // Bits 0 and 1 belong to no flag of this enum, so any value that has them set was not put
    // together from these names.
    ImGuiPopupFlags_InvalidMask_            = 0x03,
};
enum ImGuiSelectableFlags_
{
    ImGuiSelectableFlags_None               = 0,
    ImGuiSelectableFlags_NoAutoClosePopups  = 1 << 0,
    ImGuiSelectableFlags_SpanAllColumns     = 1 << 1,
    ImGuiSelectableFlags_AllowDoubleClick   = 1 << 2,
    ImGuiSelectableFlags_Disabled           = 1 << 3,
    ImGuiSelectableFlags_AllowOverlap       = 1 << 4,
    ImGuiSelectableFlags_Highlight          = 1 << 5,
    ImGuiSelectableFlags_SelectOnNav        = 1 << 6,
};
enum ImGuiComboFlags_
{
    ImGuiComboFlags_None                    = 0,
    ImGuiComboFlags_PopupAlignLeft          = 1 << 0,
    ImGuiComboFlags_HeightSmall             = 1 << 1,
    ImGuiComboFlags_HeightRegular           = 1 << 2,
    ImGuiComboFlags_HeightLarge             = 1 << 3,
    ImGuiComboFlags_HeightLargest           = 1 << 4,
    ImGuiComboFlags_NoArrowButton           = 1 << 5,
    ImGuiComboFlags_NoPreview               = 1 << 6,
    ImGuiComboFlags_WidthFitPreview         = 1 << 7,
    // Covers the four height bits 1 to 4, which makes 0x1E. It isolates the height choice from the
    // other options, for example to see that the caller gave none and a default is needed.
    ImGuiComboFlags_HeightMask_             = ImGuiComboFlags_HeightSmall | ImGuiComboFlags_HeightRegular | ImGuiComboFlags_HeightLarge | ImGuiComboFlags_HeightLargest,
};
enum ImGuiTabBarFlags_
{
    ImGuiTabBarFlags_None                           = 0,
    ImGuiTabBarFlags_Reorderable                    = 1 << 0,
    ImGuiTabBarFlags_AutoSelectNewTabs              = 1 << 1,
    ImGuiTabBarFlags_TabListPopupButton             = 1 << 2,
    ImGuiTabBarFlags_NoCloseWithMiddleMouseButton   = 1 << 3,
    ImGuiTabBarFlags_NoTabListScrollingButtons      = 1 << 4,
    ImGuiTabBarFlags_NoTooltip                      = 1 << 5,
    ImGuiTabBarFlags_DrawSelectedOverline           = 1 << 6,
    ImGuiTabBarFlags_FittingPolicyMixed             = 1 << 7,
    ImGuiTabBarFlags_FittingPolicyShrink            = 1 << 8,
    ImGuiTabBarFlags_FittingPolicyScroll            = 1 << 9,
    // The three policies occupy bits 7, 8 and 9, so the mask is 0x380. A result of zero after
    // masking means that no policy was chosen, and the Default_ value, here Mixed, is the one that
    // stands in.
    ImGuiTabBarFlags_FittingPolicyMask_             = ImGuiTabBarFlags_FittingPolicyMixed | ImGuiTabBarFlags_FittingPolicyShrink | ImGuiTabBarFlags_FittingPolicyScroll,
    ImGuiTabBarFlags_FittingPolicyDefault_          = ImGuiTabBarFlags_FittingPolicyMixed,
};
enum ImGuiTabItemFlags_
{
    ImGuiTabItemFlags_None                          = 0,
    ImGuiTabItemFlags_UnsavedDocument               = 1 << 0,
    ImGuiTabItemFlags_SetSelected                   = 1 << 1,
    ImGuiTabItemFlags_NoCloseWithMiddleMouseButton  = 1 << 2,
    ImGuiTabItemFlags_NoPushId                      = 1 << 3,
    ImGuiTabItemFlags_NoTooltip                     = 1 << 4,
    ImGuiTabItemFlags_NoReorder                     = 1 << 5,
    ImGuiTabItemFlags_Leading                       = 1 << 6,
    ImGuiTabItemFlags_Trailing                      = 1 << 7,
    ImGuiTabItemFlags_NoAssumedClosure              = 1 << 8,
};
enum ImGuiFocusedFlags_
{
    ImGuiFocusedFlags_None                          = 0,
    ImGuiFocusedFlags_ChildWindows                  = 1 << 0,
    ImGuiFocusedFlags_RootWindow                    = 1 << 1,
    ImGuiFocusedFlags_AnyWindow                     = 1 << 2,
    ImGuiFocusedFlags_NoPopupHierarchy              = 1 << 3,
    ImGuiFocusedFlags_RootAndChildWindows           = ImGuiFocusedFlags_RootWindow | ImGuiFocusedFlags_ChildWindows,
};
// Bits 4 and 6 are not named here, so the shifts jump from 3 to 5 and from 5 to 7. ChildWindows,
// RootWindow, AnyWindow and NoPopupHierarchy have the same values as in ImGuiFocusedFlags_, but
// the higher bits exist in this enum alone.
enum ImGuiHoveredFlags_
{
    ImGuiHoveredFlags_None                          = 0,
    ImGuiHoveredFlags_ChildWindows                  = 1 << 0,
    ImGuiHoveredFlags_RootWindow                    = 1 << 1,
    ImGuiHoveredFlags_AnyWindow                     = 1 << 2,
    ImGuiHoveredFlags_NoPopupHierarchy              = 1 << 3,
    ImGuiHoveredFlags_AllowWhenBlockedByPopup       = 1 << 5,
    ImGuiHoveredFlags_AllowWhenBlockedByActiveItem  = 1 << 7,
    ImGuiHoveredFlags_AllowWhenOverlappedByItem     = 1 << 8,
    ImGuiHoveredFlags_AllowWhenOverlappedByWindow   = 1 << 9,
    ImGuiHoveredFlags_AllowWhenDisabled             = 1 << 10,
    ImGuiHoveredFlags_NoNavOverride                 = 1 << 11,
    // The item bit 0x100 and the window bit 0x200 make 0x300. RectOnly then adds the popup bit
    // 0x20 and the active-item bit 0x80 for 0x3A0, leaving out AllowWhenDisabled, so a disabled
    // item still does not count as hovered under RectOnly.
    ImGuiHoveredFlags_AllowWhenOverlapped           = ImGuiHoveredFlags_AllowWhenOverlappedByItem | ImGuiHoveredFlags_AllowWhenOverlappedByWindow,
    ImGuiHoveredFlags_RectOnly                      = ImGuiHoveredFlags_AllowWhenBlockedByPopup | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem | ImGuiHoveredFlags_AllowWhenOverlapped,
    ImGuiHoveredFlags_RootAndChildWindows           = ImGuiHoveredFlags_RootWindow | ImGuiHoveredFlags_ChildWindows,
    ImGuiHoveredFlags_ForTooltip                    = 1 << 12,
    ImGuiHoveredFlags_Stationary                    = 1 << 13,
    ImGuiHoveredFlags_DelayNone                     = 1 << 14,
    ImGuiHoveredFlags_DelayShort                    = 1 << 15,
    ImGuiHoveredFlags_DelayNormal                   = 1 << 16,
    ImGuiHoveredFlags_NoSharedDelay                 = 1 << 17,
};
// Three groups share one int: bits 0 to 4 concern the source, 5 to 7 the payload, and 10 to 13 the
// accepting side. AcceptPeekOnly is 0x400 | 0x800 = 0xC00.
enum ImGuiDragDropFlags_
{
    ImGuiDragDropFlags_None                         = 0,
    ImGuiDragDropFlags_SourceNoPreviewTooltip       = 1 << 0,
    ImGuiDragDropFlags_SourceNoDisableHover         = 1 << 1,
    ImGuiDragDropFlags_SourceNoHoldToOpenOthers     = 1 << 2,
    ImGuiDragDropFlags_SourceAllowNullID            = 1 << 3,
    ImGuiDragDropFlags_SourceExtern                 = 1 << 4,
    ImGuiDragDropFlags_PayloadAutoExpire            = 1 << 5,
    ImGuiDragDropFlags_PayloadNoCrossContext        = 1 << 6,
    ImGuiDragDropFlags_PayloadNoCrossProcess        = 1 << 7,
    ImGuiDragDropFlags_AcceptBeforeDelivery         = 1 << 10,
    ImGuiDragDropFlags_AcceptNoDrawDefaultRect      = 1 << 11,
    ImGuiDragDropFlags_AcceptNoPreviewTooltip       = 1 << 12,
    ImGuiDragDropFlags_AcceptDrawAsHovered          = 1 << 13,
    ImGuiDragDropFlags_AcceptPeekOnly               = ImGuiDragDropFlags_AcceptBeforeDelivery | ImGuiDragDropFlags_AcceptNoDrawDefaultRect,
};
// No values are written out, so the order is the definition: S8 is 0, Float is 8, String is 11 and
// COUNT is 12. Inserting a type anywhere but directly before COUNT shifts the numbers that plugins
// already contain.
enum ImGuiDataType_
{
    ImGuiDataType_S8,
    ImGuiDataType_U8,
    ImGuiDataType_S16,
    ImGuiDataType_U16,
    ImGuiDataType_S32,
    ImGuiDataType_U32,
    ImGuiDataType_S64,
    ImGuiDataType_U64,
    ImGuiDataType_Float,
    ImGuiDataType_Double,
    ImGuiDataType_Bool,
    ImGuiDataType_String,
    ImGuiDataType_COUNT
};
enum ImGuiDir
{
    // The negative value is why the type has to be signed: stored in an unsigned byte, it would
    // come back as 255. COUNT follows Down and is 4, the number of real directions without None.
    ImGuiDir_None    = -1,
    ImGuiDir_Left    = 0,
    ImGuiDir_Right   = 1,
    ImGuiDir_Up      = 2,
    ImGuiDir_Down    = 3,
    ImGuiDir_COUNT
};
// The tag has the same name as the one-byte typedef above. The enum supplies the constants, while
// members hold them as ImU8.
enum ImGuiSortDirection
{
    ImGuiSortDirection_None         = 0,
    ImGuiSortDirection_Ascending    = 1,
    ImGuiSortDirection_Descending   = 2
};
enum ImGuiKey
{
    ImGuiKey_None = 0,
    // Named keys begin at 512, so 0 remains free for no key and a small raw code cannot be
    // mistaken for a named one. Tab repeats the same value, as it is the first key and BEGIN is a
    // marker. The members after it count up by one: Escape is 526 and A is 546.
    ImGuiKey_NamedKey_BEGIN = 512,
    ImGuiKey_Tab = 512,
    ImGuiKey_LeftArrow,
    ImGuiKey_RightArrow,
    ImGuiKey_UpArrow,
    ImGuiKey_DownArrow,
    ImGuiKey_PageUp,
    ImGuiKey_PageDown,
    ImGuiKey_Home,
    ImGuiKey_End,
    ImGuiKey_Insert,
    ImGuiKey_Delete,
    ImGuiKey_Backspace,
    ImGuiKey_Space,
    ImGuiKey_Enter,
    ImGuiKey_Escape,
    ImGuiKey_LeftCtrl, ImGuiKey_LeftShift, ImGuiKey_LeftAlt, ImGuiKey_LeftSuper,
    ImGuiKey_RightCtrl, ImGuiKey_RightShift, ImGuiKey_RightAlt, ImGuiKey_RightSuper,
    ImGuiKey_Menu,
    ImGuiKey_0, ImGuiKey_1, ImGuiKey_2, ImGuiKey_3, ImGuiKey_4, ImGuiKey_5, ImGuiKey_6, ImGuiKey_7, ImGuiKey_8, ImGuiKey_9,
    ImGuiKey_A, ImGuiKey_B, ImGuiKey_C, ImGuiKey_D, ImGuiKey_E, ImGuiKey_F, ImGuiKey_G, ImGuiKey_H, ImGuiKey_I, ImGuiKey_J,
    ImGuiKey_K, ImGuiKey_L, ImGuiKey_M, ImGuiKey_N, ImGuiKey_O, ImGuiKey_P, ImGuiKey_Q, ImGuiKey_R, ImGuiKey_S, ImGuiKey_T,
    ImGuiKey_U, ImGuiKey_V, ImGuiKey_W, ImGuiKey_X, ImGuiKey_Y, ImGuiKey_Z,
    ImGuiKey_F1, ImGuiKey_F2, ImGuiKey_F3, ImGuiKey_F4, ImGuiKey_F5, ImGuiKey_F6,
    ImGuiKey_F7, ImGuiKey_F8, ImGuiKey_F9, ImGuiKey_F10, ImGuiKey_F11, ImGuiKey_F12,
    ImGuiKey_F13, ImGuiKey_F14, ImGuiKey_F15, ImGuiKey_F16, ImGuiKey_F17, ImGuiKey_F18,
    ImGuiKey_F19, ImGuiKey_F20, ImGuiKey_F21, ImGuiKey_F22, ImGuiKey_F23, ImGuiKey_F24,
    ImGuiKey_Apostrophe,
    ImGuiKey_Comma,
    ImGuiKey_Minus,
    ImGuiKey_Period,
    ImGuiKey_Slash,
    ImGuiKey_Semicolon,
    ImGuiKey_Equal,
    ImGuiKey_LeftBracket,
    ImGuiKey_Backslash,
    ImGuiKey_RightBracket,
    ImGuiKey_GraveAccent,
    ImGuiKey_CapsLock,
    ImGuiKey_ScrollLock,
    ImGuiKey_NumLock,
    ImGuiKey_PrintScreen,
    ImGuiKey_Pause,
    ImGuiKey_Keypad0, ImGuiKey_Keypad1, ImGuiKey_Keypad2, ImGuiKey_Keypad3, ImGuiKey_Keypad4,
    ImGuiKey_Keypad5, ImGuiKey_Keypad6, ImGuiKey_Keypad7, ImGuiKey_Keypad8, ImGuiKey_Keypad9,
    ImGuiKey_KeypadDecimal,
    ImGuiKey_KeypadDivide,
    ImGuiKey_KeypadMultiply,
    ImGuiKey_KeypadSubtract,
    ImGuiKey_KeypadAdd,
    ImGuiKey_KeypadEnter,
    ImGuiKey_KeypadEqual,
    ImGuiKey_AppBack,
    ImGuiKey_AppForward,
    ImGuiKey_Oem102,
    ImGuiKey_GamepadStart,
    ImGuiKey_GamepadBack,
    ImGuiKey_GamepadFaceLeft,
    ImGuiKey_GamepadFaceRight,
    ImGuiKey_GamepadFaceUp,
    ImGuiKey_GamepadFaceDown,
    ImGuiKey_GamepadDpadLeft,
    ImGuiKey_GamepadDpadRight,
    ImGuiKey_GamepadDpadUp,
    ImGuiKey_GamepadDpadDown,
    ImGuiKey_GamepadL1,
    ImGuiKey_GamepadR1,
    ImGuiKey_GamepadL2,
    ImGuiKey_GamepadR2,
    ImGuiKey_GamepadL3,
    ImGuiKey_GamepadR3,
    ImGuiKey_GamepadLStickLeft,
    ImGuiKey_GamepadLStickRight,
    ImGuiKey_GamepadLStickUp,
    ImGuiKey_GamepadLStickDown,
    ImGuiKey_GamepadRStickLeft,
    ImGuiKey_GamepadRStickRight,
    ImGuiKey_GamepadRStickUp,
    ImGuiKey_GamepadRStickDown,
    ImGuiKey_MouseLeft, ImGuiKey_MouseRight, ImGuiKey_MouseMiddle, ImGuiKey_MouseX1, ImGuiKey_MouseX2, ImGuiKey_MouseWheelX, ImGuiKey_MouseWheelY,
    // These four are counted in NamedKey_COUNT, so KeysData holds an entry for each. Dropping them
    // would shorten that array and move each ImGuiIO member behind it.
    ImGuiKey_ReservedForModCtrl, ImGuiKey_ReservedForModShift, ImGuiKey_ReservedForModAlt, ImGuiKey_ReservedForModSuper,
    ImGuiKey_NamedKey_END,
    // END comes out as 667, so the count is 667 - 512 = 155. This is the length of KeysData in
    // ImGuiIO. The numbering of the enum restarts after this line with explicit values, so the
    // modifiers below do not disturb the count.
    ImGuiKey_NamedKey_COUNT = ImGuiKey_NamedKey_END - ImGuiKey_NamedKey_BEGIN,
    ImGuiMod_None                   = 0,
    // The modifiers start at bit 12, 4096, well above the last key value of 666, so a chord can be
    // split again. Ctrl with S is 4096 + 564 = 4660, or 0x1234: masking with 0xF000 gives 0x1000
    // for Ctrl and the rest, 0x234, is S.
    ImGuiMod_Ctrl                   = 1 << 12,
    ImGuiMod_Shift                  = 1 << 13,
    ImGuiMod_Alt                    = 1 << 14,
    ImGuiMod_Super                  = 1 << 15,
    ImGuiMod_Mask_                  = 0xF000,
};
// Bits 1 to 9 carry no name here; the routing choices start at bit 10. The functions with an
// ImGuiInputFlags parameter below, such as igShortcut_Nil, take these values and not key
// modifiers, which belong in the chord.
enum ImGuiInputFlags_
{
    ImGuiInputFlags_None                    = 0,
    ImGuiInputFlags_Repeat                  = 1 << 0,
    ImGuiInputFlags_RouteActive             = 1 << 10,
    ImGuiInputFlags_RouteFocused            = 1 << 11,
    ImGuiInputFlags_RouteGlobal             = 1 << 12,
    ImGuiInputFlags_RouteAlways             = 1 << 13,
    ImGuiInputFlags_RouteOverFocused        = 1 << 14,
    ImGuiInputFlags_RouteOverActive         = 1 << 15,
    ImGuiInputFlags_RouteUnlessBgFocused    = 1 << 16,
    ImGuiInputFlags_RouteFromRootWindow     = 1 << 17,
    ImGuiInputFlags_Tooltip                 = 1 << 18,
};
enum ImGuiConfigFlags_
{
    ImGuiConfigFlags_None                   = 0,
    ImGuiConfigFlags_NavEnableKeyboard      = 1 << 0,
    ImGuiConfigFlags_NavEnableGamepad       = 1 << 1,
    ImGuiConfigFlags_NoMouse                = 1 << 4,
    ImGuiConfigFlags_NoMouseCursorChange    = 1 << 5,
    ImGuiConfigFlags_NoKeyboard             = 1 << 6,
    ImGuiConfigFlags_IsSRGB                 = 1 << 20,
    ImGuiConfigFlags_IsTouchScreen          = 1 << 21,
};
enum ImGuiBackendFlags_
{
    ImGuiBackendFlags_None                  = 0,
    ImGuiBackendFlags_HasGamepad            = 1 << 0,
    ImGuiBackendFlags_HasMouseCursors       = 1 << 1,
    ImGuiBackendFlags_HasSetMousePos        = 1 << 2,
    // This is the backend's statement that it honours VtxOffset in ImDrawCmd. With the 16-bit
    // ImDrawIdx it is what allows one draw list to go beyond 65536 vertices.
    ImGuiBackendFlags_RendererHasVtxOffset  = 1 << 3,
    ImGuiBackendFlags_RendererHasTextures   = 1 << 4,
};
// The values are indexes into Colors of ImGuiStyle, counted from 0 in the order written. Button is
// 22, for example, so its colour is Colors[22]. The order is therefore shared by the enum and by
// the data in every stored style.
enum ImGuiCol_
{
    ImGuiCol_Text,
    ImGuiCol_TextDisabled,
    ImGuiCol_WindowBg,
    ImGuiCol_ChildBg,
    ImGuiCol_PopupBg,
    ImGuiCol_Border,
    ImGuiCol_BorderShadow,
    ImGuiCol_FrameBg,
    ImGuiCol_FrameBgHovered,
    ImGuiCol_FrameBgActive,
    ImGuiCol_TitleBg,
    ImGuiCol_TitleBgActive,
    ImGuiCol_TitleBgCollapsed,
    ImGuiCol_MenuBarBg,
    ImGuiCol_ScrollbarBg,
    ImGuiCol_ScrollbarGrab,
    ImGuiCol_ScrollbarGrabHovered,
    ImGuiCol_ScrollbarGrabActive,
    ImGuiCol_CheckMark,
    ImGuiCol_CheckboxSelectedBg,
    ImGuiCol_SliderGrab,
    ImGuiCol_SliderGrabActive,
    ImGuiCol_Button,
    ImGuiCol_ButtonHovered,
    ImGuiCol_ButtonActive,
    ImGuiCol_Header,
    ImGuiCol_HeaderHovered,
    ImGuiCol_HeaderActive,
    ImGuiCol_Separator,
    ImGuiCol_SeparatorHovered,
    ImGuiCol_SeparatorActive,
    ImGuiCol_ResizeGrip,
    ImGuiCol_ResizeGripHovered,
    ImGuiCol_ResizeGripActive,
    ImGuiCol_InputTextCursor,
    ImGuiCol_TabHovered,
    ImGuiCol_Tab,
    ImGuiCol_TabSelected,
    ImGuiCol_TabSelectedOverline,
    ImGuiCol_TabDimmed,
    ImGuiCol_TabDimmedSelected,
    ImGuiCol_TabDimmedSelectedOverline,
    ImGuiCol_PlotLines,
    ImGuiCol_PlotLinesHovered,
    ImGuiCol_PlotHistogram,
    ImGuiCol_PlotHistogramHovered,
    ImGuiCol_TableHeaderBg,
    ImGuiCol_TableBorderStrong,
    ImGuiCol_TableBorderLight,
    ImGuiCol_TableRowBg,
    ImGuiCol_TableRowBgAlt,
    ImGuiCol_TextLink,
    ImGuiCol_TextSelectedBg,
    ImGuiCol_TreeLines,
    ImGuiCol_DragDropTarget,
    ImGuiCol_DragDropTargetBg,
    ImGuiCol_UnsavedMarker,
    ImGuiCol_NavCursor,
    ImGuiCol_NavWindowingHighlight,
    ImGuiCol_NavWindowingDimBg,
    ImGuiCol_ModalWindowDimBg,
    // Evaluates to 61 and sets the length of ImGuiStyle.Colors. A colour added above makes the
    // array 16 bytes longer and moves the hover delays and the rest of the structure behind it.
    ImGuiCol_COUNT,
};
// Numbers for the style members that can be pushed and popped. They are not positions in
// ImGuiStyle: Alpha is 0 here but the fourth member there, and CellPadding comes after
// IndentSpacing here but before it there. COUNT is 42. The member behind a value is either a float
// or an ImVec2, and the push call has to use the matching form.
enum ImGuiStyleVar_
{
    ImGuiStyleVar_Alpha,
    ImGuiStyleVar_DisabledAlpha,
    ImGuiStyleVar_WindowPadding,
    ImGuiStyleVar_WindowRounding,
    ImGuiStyleVar_WindowBorderSize,
    ImGuiStyleVar_WindowMinSize,
    ImGuiStyleVar_WindowTitleAlign,
    ImGuiStyleVar_ChildRounding,
    ImGuiStyleVar_ChildBorderSize,
    ImGuiStyleVar_PopupRounding,
    ImGuiStyleVar_PopupBorderSize,
    ImGuiStyleVar_FramePadding,
    ImGuiStyleVar_FrameRounding,
    ImGuiStyleVar_FrameBorderSize,
    ImGuiStyleVar_ItemSpacing,
    ImGuiStyleVar_ItemInnerSpacing,
    ImGuiStyleVar_IndentSpacing,
    ImGuiStyleVar_CellPadding,
    ImGuiStyleVar_ScrollbarSize,
    ImGuiStyleVar_ScrollbarRounding,
    ImGuiStyleVar_ScrollbarPadding,
    ImGuiStyleVar_GrabMinSize,
    ImGuiStyleVar_GrabRounding,
    ImGuiStyleVar_ImageRounding,
    ImGuiStyleVar_ImageBorderSize,
    ImGuiStyleVar_TabRounding,
    ImGuiStyleVar_TabBorderSize,
    ImGuiStyleVar_TabMinWidthBase,
    ImGuiStyleVar_TabMinWidthShrink,
    ImGuiStyleVar_TabBarBorderSize,
    ImGuiStyleVar_TabBarOverlineSize,
    ImGuiStyleVar_TableAngledHeadersAngle,
    ImGuiStyleVar_TableAngledHeadersTextAlign,
    ImGuiStyleVar_TreeLinesSize,
    ImGuiStyleVar_TreeLinesRounding,
    ImGuiStyleVar_DragDropTargetRounding,
    ImGuiStyleVar_ButtonTextAlign,
    ImGuiStyleVar_SelectableTextAlign,
    ImGuiStyleVar_SeparatorSize,
    ImGuiStyleVar_SeparatorTextBorderSize,
    ImGuiStyleVar_SeparatorTextAlign,
    ImGuiStyleVar_SeparatorTextPadding,
    ImGuiStyleVar_COUNT
};
// A button is a bit here, whereas ImGuiMouseButton_ counts it as an index: button n corresponds to
// 1 << n, so middle is 2 there and 4 here. The mask over the three is 7.
enum ImGuiButtonFlags_
{
    ImGuiButtonFlags_None                   = 0,
    ImGuiButtonFlags_MouseButtonLeft        = 1 << 0,
    ImGuiButtonFlags_MouseButtonRight       = 1 << 1,
    ImGuiButtonFlags_MouseButtonMiddle      = 1 << 2,
    ImGuiButtonFlags_MouseButtonMask_       = ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle,
    ImGuiButtonFlags_EnableNav              = 1 << 3,
    ImGuiButtonFlags_AllowOverlap           = 1 << 12,
};
// Bit 0 is unnamed and the first option is bit 1. The options fall into groups of which a caller
// normally picks one value each (display, data type, picker, input), and the _Mask_ members at the
// end cut out one group at a time.
enum ImGuiColorEditFlags_
{
    ImGuiColorEditFlags_None            = 0,
    ImGuiColorEditFlags_NoAlpha         = 1 << 1,
    ImGuiColorEditFlags_NoPicker        = 1 << 2,
    ImGuiColorEditFlags_NoOptions       = 1 << 3,
    ImGuiColorEditFlags_NoSmallPreview  = 1 << 4,
    ImGuiColorEditFlags_NoInputs        = 1 << 5,
    ImGuiColorEditFlags_NoTooltip       = 1 << 6,
    ImGuiColorEditFlags_NoLabel         = 1 << 7,
    ImGuiColorEditFlags_NoSidePreview   = 1 << 8,
    ImGuiColorEditFlags_NoDragDrop      = 1 << 9,
    ImGuiColorEditFlags_NoBorder        = 1 << 10,
    ImGuiColorEditFlags_NoColorMarkers  = 1 << 11,
    ImGuiColorEditFlags_AlphaOpaque     = 1 << 12,
    ImGuiColorEditFlags_AlphaNoBg       = 1 << 13,
    ImGuiColorEditFlags_AlphaPreviewHalf= 1 << 14,
    ImGuiColorEditFlags_AlphaBar        = 1 << 18,
    ImGuiColorEditFlags_HDR             = 1 << 19,
    ImGuiColorEditFlags_DisplayRGB      = 1 << 20,
    ImGuiColorEditFlags_DisplayHSV      = 1 << 21,
    ImGuiColorEditFlags_DisplayHex      = 1 << 22,
    ImGuiColorEditFlags_Uint8           = 1 << 23,
    ImGuiColorEditFlags_Float           = 1 << 24,
    ImGuiColorEditFlags_PickerHueBar    = 1 << 25,
    ImGuiColorEditFlags_PickerHueWheel  = 1 << 26,
    ImGuiColorEditFlags_InputRGB        = 1 << 27,
    ImGuiColorEditFlags_InputHSV        = 1 << 28,
    // One choice from each of the four groups: Uint8, DisplayRGB, InputRGB and PickerHueBar,
    // together 0x0A900000. A group that the caller left empty can be filled from this value after
    // masking with the group's mask.
    ImGuiColorEditFlags_DefaultOptions_ = ImGuiColorEditFlags_Uint8 | ImGuiColorEditFlags_DisplayRGB | ImGuiColorEditFlags_InputRGB | ImGuiColorEditFlags_PickerHueBar,
    ImGuiColorEditFlags_AlphaMask_      = ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_AlphaOpaque | ImGuiColorEditFlags_AlphaNoBg | ImGuiColorEditFlags_AlphaPreviewHalf,
    ImGuiColorEditFlags_DisplayMask_    = ImGuiColorEditFlags_DisplayRGB | ImGuiColorEditFlags_DisplayHSV | ImGuiColorEditFlags_DisplayHex,
    ImGuiColorEditFlags_DataTypeMask_   = ImGuiColorEditFlags_Uint8 | ImGuiColorEditFlags_Float,
    ImGuiColorEditFlags_PickerMask_     = ImGuiColorEditFlags_PickerHueWheel | ImGuiColorEditFlags_PickerHueBar,
    ImGuiColorEditFlags_InputMask_      = ImGuiColorEditFlags_InputRGB | ImGuiColorEditFlags_InputHSV,
};
enum ImGuiSliderFlags_
{
    ImGuiSliderFlags_None               = 0,
    ImGuiSliderFlags_Logarithmic        = 1 << 5,
    ImGuiSliderFlags_NoRoundToFormat    = 1 << 6,
    ImGuiSliderFlags_NoInput            = 1 << 7,
    ImGuiSliderFlags_WrapAround         = 1 << 8,
    ImGuiSliderFlags_ClampOnInput       = 1 << 9,
    ImGuiSliderFlags_ClampZeroRange     = 1 << 10,
    ImGuiSliderFlags_NoSpeedTweaks      = 1 << 11,
    ImGuiSliderFlags_ColorMarkers       = 1 << 12,
    // ClampOnInput 0x200 and ClampZeroRange 0x400 give 0x600. Code that wants to know about
    // clamping of typed input should test the single bit, as a caller may have set one without the
    // other.
    ImGuiSliderFlags_AlwaysClamp        = ImGuiSliderFlags_ClampOnInput | ImGuiSliderFlags_ClampZeroRange,
    // The mask covers bits 0 to 3 and 28 to 30. The named options lie in bits 5 to 12, so a value
    // made from them has no bit in common with it.
    ImGuiSliderFlags_InvalidMask_       = 0x7000000F,
};
enum ImGuiMouseButton_
{
    ImGuiMouseButton_Left = 0,
    ImGuiMouseButton_Right = 1,
    ImGuiMouseButton_Middle = 2,
    // Five although three buttons have names; the other two are reached by number. It is written
    // as a value because counting on from Middle would give 3. The mouse arrays in ImGuiIO are
    // also five long but spell the number out, so the two have to be changed together.
    ImGuiMouseButton_COUNT = 5
};
// None is -1, a real setting that means no cursor is drawn, and Arrow is 0. The rest count up from
// there, to NotAllowed at 10 and COUNT at 11, so a table of cursors indexed by this value has to
// handle -1 before the lookup.
enum ImGuiMouseCursor_
{
    ImGuiMouseCursor_None = -1,
    ImGuiMouseCursor_Arrow = 0,
    ImGuiMouseCursor_TextInput,
    ImGuiMouseCursor_ResizeAll,
    ImGuiMouseCursor_ResizeNS,
    ImGuiMouseCursor_ResizeEW,
    ImGuiMouseCursor_ResizeNESW,
    ImGuiMouseCursor_ResizeNWSE,
    ImGuiMouseCursor_Hand,
    ImGuiMouseCursor_Wait,
    ImGuiMouseCursor_Progress,
    ImGuiMouseCursor_NotAllowed,
    ImGuiMouseCursor_COUNT
};
enum ImGuiMouseSource
{
    ImGuiMouseSource_Mouse = 0,
    ImGuiMouseSource_TouchScreen,
    ImGuiMouseSource_Pen,
    ImGuiMouseSource_COUNT
};
// The values are powers of two but are meant to be passed one at a time, not combined. Zero is
// accepted and acts like Always.
enum ImGuiCond_
{
    ImGuiCond_None          = 0,
    ImGuiCond_Always        = 1 << 0,
    ImGuiCond_Once          = 1 << 1,
    ImGuiCond_FirstUseEver  = 1 << 2,
    ImGuiCond_Appearing     = 1 << 3,
};
enum ImGuiTableFlags_
{
    ImGuiTableFlags_None                       = 0,
    ImGuiTableFlags_Resizable                  = 1 << 0,
    ImGuiTableFlags_Reorderable                = 1 << 1,
    ImGuiTableFlags_Hideable                   = 1 << 2,
    ImGuiTableFlags_Sortable                   = 1 << 3,
    ImGuiTableFlags_NoSavedSettings            = 1 << 4,
    ImGuiTableFlags_ContextMenuInBody          = 1 << 5,
    ImGuiTableFlags_RowBg                      = 1 << 6,
    ImGuiTableFlags_BordersInnerH              = 1 << 7,
    ImGuiTableFlags_BordersOuterH              = 1 << 8,
    ImGuiTableFlags_BordersInnerV              = 1 << 9,
    ImGuiTableFlags_BordersOuterV              = 1 << 10,
    // The four border bits can be grouped by direction or by position: H is 0x180 and V is 0x600,
    // Inner is 0x280 and Outer is 0x500. Either pairing adds up to Borders, 0x780.
    ImGuiTableFlags_BordersH                   = ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_BordersOuterH,
    ImGuiTableFlags_BordersV                   = ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuterV,
    ImGuiTableFlags_BordersInner               = ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersInnerH,
    ImGuiTableFlags_BordersOuter               = ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_BordersOuterH,
    ImGuiTableFlags_Borders                    = ImGuiTableFlags_BordersInner | ImGuiTableFlags_BordersOuter,
    ImGuiTableFlags_NoBordersInBody            = 1 << 11,
    ImGuiTableFlags_NoBordersInBodyUntilResize = 1 << 12,
    // The sizing policy is a number from 1 to 4 in bits 13 to 15, not a set of bits: 0x2000,
    // 0x4000, 0x6000 and 0x8000. SizingStretchProp contains the bits of both fixed policies, so
    // flags & SizingFixedFit is nonzero for it as well. Mask with SizingMask_, 0xE000, and compare
    // the result; zero means that no policy was given.
    ImGuiTableFlags_SizingFixedFit             = 1 << 13,
    ImGuiTableFlags_SizingFixedSame            = 2 << 13,
    ImGuiTableFlags_SizingStretchProp          = 3 << 13,
    ImGuiTableFlags_SizingStretchSame          = 4 << 13,
    ImGuiTableFlags_NoHostExtendX              = 1 << 16,
    ImGuiTableFlags_NoHostExtendY              = 1 << 17,
    ImGuiTableFlags_NoKeepColumnsVisible       = 1 << 18,
    ImGuiTableFlags_PreciseWidths              = 1 << 19,
    ImGuiTableFlags_NoClip                     = 1 << 20,
    ImGuiTableFlags_PadOuterX                  = 1 << 21,
    ImGuiTableFlags_NoPadOuterX                = 1 << 22,
    ImGuiTableFlags_NoPadInnerX                = 1 << 23,
    ImGuiTableFlags_ScrollX                    = 1 << 24,
    ImGuiTableFlags_ScrollY                    = 1 << 25,
    ImGuiTableFlags_SortMulti                  = 1 << 26,
    ImGuiTableFlags_SortTristate               = 1 << 27,
    ImGuiTableFlags_HighlightHoveredColumn     = 1 << 28,
    ImGuiTableFlags_SizingMask_                = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_SizingFixedSame | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_SizingStretchSame,
};
enum ImGuiTableColumnFlags_
{
    ImGuiTableColumnFlags_None                  = 0,
    ImGuiTableColumnFlags_Disabled              = 1 << 0,
    ImGuiTableColumnFlags_DefaultHide           = 1 << 1,
    ImGuiTableColumnFlags_DefaultSort           = 1 << 2,
    ImGuiTableColumnFlags_WidthStretch          = 1 << 3,
    ImGuiTableColumnFlags_WidthFixed            = 1 << 4,
    ImGuiTableColumnFlags_NoResize              = 1 << 5,
    ImGuiTableColumnFlags_NoReorder             = 1 << 6,
    ImGuiTableColumnFlags_NoHide                = 1 << 7,
    ImGuiTableColumnFlags_NoClip                = 1 << 8,
    ImGuiTableColumnFlags_NoSort                = 1 << 9,
    ImGuiTableColumnFlags_NoSortAscending       = 1 << 10,
    ImGuiTableColumnFlags_NoSortDescending      = 1 << 11,
    ImGuiTableColumnFlags_NoHeaderLabel         = 1 << 12,
    ImGuiTableColumnFlags_NoHeaderWidth         = 1 << 13,
    ImGuiTableColumnFlags_PreferSortAscending   = 1 << 14,
    ImGuiTableColumnFlags_PreferSortDescending  = 1 << 15,
    ImGuiTableColumnFlags_IndentEnable          = 1 << 16,
    ImGuiTableColumnFlags_IndentDisable         = 1 << 17,
    ImGuiTableColumnFlags_AngledHeader          = 1 << 18,
    // Bits 24 to 27 travel in the other direction: ImGui reports them when asked for a column's
    // state, and StatusMask_, 0x0F000000, separates them from the options a plugin sets up a
    // column with.
    ImGuiTableColumnFlags_IsEnabled             = 1 << 24,
    ImGuiTableColumnFlags_IsVisible             = 1 << 25,
    ImGuiTableColumnFlags_IsSorted              = 1 << 26,
    ImGuiTableColumnFlags_IsHovered             = 1 << 27,
    ImGuiTableColumnFlags_WidthMask_            = ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_WidthFixed,
    ImGuiTableColumnFlags_IndentMask_           = ImGuiTableColumnFlags_IndentEnable | ImGuiTableColumnFlags_IndentDisable,
    ImGuiTableColumnFlags_StatusMask_           = ImGuiTableColumnFlags_IsEnabled | ImGuiTableColumnFlags_IsVisible | ImGuiTableColumnFlags_IsSorted | ImGuiTableColumnFlags_IsHovered,
    // Bit 30 is the highest one that leaves an int positive; bit 31 would make the flags negative.
    ImGuiTableColumnFlags_NoDirectResize_       = 1 << 30,
};
enum ImGuiTableRowFlags_
{
    ImGuiTableRowFlags_None                     = 0,
    ImGuiTableRowFlags_Headers                  = 1 << 0,
};
// Plain numbers, not bits: CellBg is 3 but does not mean RowBg0 and RowBg1 together.
enum ImGuiTableBgTarget_
{
    ImGuiTableBgTarget_None                     = 0,
    ImGuiTableBgTarget_RowBg0                   = 1,
    ImGuiTableBgTarget_RowBg1                   = 2,
    ImGuiTableBgTarget_CellBg                   = 3,
};
enum ImGuiSelectionRequestType
{
    ImGuiSelectionRequestType_None = 0,
    ImGuiSelectionRequestType_SetAll,
    ImGuiSelectionRequestType_SetRange,
};
// The corner bits are 4 to 7, which makes Top 0x30, Bottom 0xC0, Left 0x50, Right 0xA0 and All
// 0xF0.
enum ImDrawFlags_
{
    ImDrawFlags_None                        = 0,
    ImDrawFlags_RoundCornersTopLeft         = 1 << 4,
    ImDrawFlags_RoundCornersTopRight        = 1 << 5,
    ImDrawFlags_RoundCornersBottomLeft      = 1 << 6,
    ImDrawFlags_RoundCornersBottomRight     = 1 << 7,
    // No rounding needs a bit of its own because a value without corner bits is taken as the
    // default, which is all corners. A caller who wants square corners passes 0x100 rather than 0,
    // and RoundCornersMask_ is 0x1F0 so that it sees this choice too.
    ImDrawFlags_RoundCornersNone            = 1 << 8,
    ImDrawFlags_Closed                      = 1 << 9,
    ImDrawFlags_RoundCornersTop             = ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersTopRight,
    ImDrawFlags_RoundCornersBottom          = ImDrawFlags_RoundCornersBottomLeft | ImDrawFlags_RoundCornersBottomRight,
    ImDrawFlags_RoundCornersLeft            = ImDrawFlags_RoundCornersBottomLeft | ImDrawFlags_RoundCornersTopLeft,
    ImDrawFlags_RoundCornersRight           = ImDrawFlags_RoundCornersBottomRight | ImDrawFlags_RoundCornersTopRight,
    ImDrawFlags_RoundCornersAll             = ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersTopRight | ImDrawFlags_RoundCornersBottomLeft | ImDrawFlags_RoundCornersBottomRight,
    ImDrawFlags_RoundCornersDefault_        = ImDrawFlags_RoundCornersAll,
    ImDrawFlags_RoundCornersMask_           = ImDrawFlags_RoundCornersAll | ImDrawFlags_RoundCornersNone,
    // The literal 0x8000000F does not fit in an int and is unsigned by itself. The cast turns it
    // into the negative int with the same bits, as a C enumeration constant has to be
    // representable as int.
    ImDrawFlags_InvalidMask_                = (ImDrawFlags)0x8000000F,
};
enum ImDrawListFlags_
{
    ImDrawListFlags_None                    = 0,
    ImDrawListFlags_AntiAliasedLines        = 1 << 0,
    ImDrawListFlags_AntiAliasedLinesUseTex  = 1 << 1,
    ImDrawListFlags_AntiAliasedFill         = 1 << 2,
    ImDrawListFlags_AllowVtxOffset          = 1 << 3,
};
// RGBA32 takes 4 bytes per pixel and Alpha8 one, which BytesPerPixel in ImTextureData repeats as a
// number. The two members have to agree, or rows of Pixels are read at the wrong stride.
enum ImTextureFormat
{
    ImTextureFormat_RGBA32,
    ImTextureFormat_Alpha8,
};
// The Want values are requests from ImGui to the renderer backend; OK and Destroyed are the
// answers the backend writes back after doing the work. OK is 0, so a zeroed record reads as
// needing nothing.
enum ImTextureStatus
{
    ImTextureStatus_OK,
    ImTextureStatus_Destroyed,
    ImTextureStatus_WantCreate,
    ImTextureStatus_WantUpdates,
    ImTextureStatus_WantDestroy,
};
enum ImFontAtlasFlags_
{
    ImFontAtlasFlags_None               = 0,
    ImFontAtlasFlags_NoPowerOfTwoHeight = 1 << 0,
    ImFontAtlasFlags_NoMouseCursors     = 1 << 1,
    ImFontAtlasFlags_NoBakedLines       = 1 << 2,
};
enum ImFontFlags_
{
    ImFontFlags_None                    = 0,
    ImFontFlags_NoLoadError             = 1 << 1,
    ImFontFlags_NoLoadGlyphs            = 1 << 2,
    ImFontFlags_LockBakedSizes          = 1 << 3,
    ImFontFlags_ImplicitRefSize         = 1 << 4,
};
enum ImGuiViewportFlags_
{
    ImGuiViewportFlags_None                     = 0,
    ImGuiViewportFlags_IsPlatformWindow         = 1 << 0,
    ImGuiViewportFlags_IsPlatformMonitor        = 1 << 1,
    ImGuiViewportFlags_OwnedByApp               = 1 << 2,
};
enum ImGuiListClipperFlags_
{
    ImGuiListClipperFlags_None                  = 0,
    ImGuiListClipperFlags_NoSetTableRowCounters = 1 << 0,
};
enum ImGuiMultiSelectFlags_
{
    ImGuiMultiSelectFlags_None                  = 0,
    ImGuiMultiSelectFlags_SingleSelect          = 1 << 0,
    ImGuiMultiSelectFlags_NoSelectAll           = 1 << 1,
    ImGuiMultiSelectFlags_NoRangeSelect         = 1 << 2,
    ImGuiMultiSelectFlags_NoAutoSelect          = 1 << 3,
    ImGuiMultiSelectFlags_NoAutoClear           = 1 << 4,
    ImGuiMultiSelectFlags_NoAutoClearOnReselect = 1 << 5,
    ImGuiMultiSelectFlags_BoxSelect1d           = 1 << 6,
    ImGuiMultiSelectFlags_BoxSelect2d           = 1 << 7,
    ImGuiMultiSelectFlags_BoxSelectNoScroll     = 1 << 8,
    ImGuiMultiSelectFlags_ClearOnEscape         = 1 << 9,
    ImGuiMultiSelectFlags_ClearOnClickVoid      = 1 << 10,
    ImGuiMultiSelectFlags_ScopeWindow           = 1 << 11,
    ImGuiMultiSelectFlags_ScopeRect             = 1 << 12,
    ImGuiMultiSelectFlags_SelectOnAuto          = 1 << 13,
    ImGuiMultiSelectFlags_SelectOnClickAlways   = 1 << 14,
    ImGuiMultiSelectFlags_SelectOnClickRelease  = 1 << 15,
    ImGuiMultiSelectFlags_NavWrapX              = 1 << 16,
    ImGuiMultiSelectFlags_NoSelectOnRightClick  = 1 << 17,
    // Bits 13, 14 and 15, together 0xE000: the three ways to decide when a click selects.
    ImGuiMultiSelectFlags_SelectOnMask_         = ImGuiMultiSelectFlags_SelectOnAuto | ImGuiMultiSelectFlags_SelectOnClickAlways | ImGuiMultiSelectFlags_SelectOnClickRelease,
};

// ImGui reaches a guest function of this type through tr_input_text. That makes a guest copy of
// the record, passes its address in r0, carries the callback's changes back to ImGui's record and
// then drops the copy, so the plugin must not keep the data pointer after returning. The int
// result comes back in r0.
typedef int (*ImGuiInputTextCallback)(ImGuiInputTextCallbackData *data);
// tr_size stands in for this callback on the host side. It calls the guest function with a copy
// whose UserData is the plugin's own pointer, and afterwards puts its own record back into the
// host's field so that the next call finds it again.
typedef void (*ImGuiSizeCallback)(ImGuiSizeCallbackData *data);
// The size comes first and user_data second, the order that lets the bridge's allocator entry
// forward to the guest's malloc with the registers untouched: malloc takes r0 as the size and
// ignores r1. The free entry works the same way with the block in r0.
typedef void *(*ImGuiMemAllocFunc)(size_t sz, void *user_data);
typedef void (*ImGuiMemFreeFunc)(void *ptr, void *user_data);
typedef void (*ImDrawCallback)(const ImDrawList *parent_list, const ImDrawCmd *cmd);

// Eight bytes aligned to 4. As an argument it takes two consecutive words and may start in any
// register, unlike the structures with 64-bit members.
struct ImVec2 {
  float x, y;
};

// Four words with 4-byte alignment. Passed by value as the first argument it fills r0 to r3, which
// is how the coloured-text wrappers read it.
struct ImVec4 {
  float x, y, z, w;
};

// Sixteen bytes on both sides, but for different reasons: on ARM the 4-byte pointer is followed by
// 4 bytes of padding so that _TexID starts at 8, while on a 64-bit host the pointer fills all 8.
// Equal size does not make the records interchangeable, since the pointer itself needs
// translating.
struct ImTextureRef {
  ImTextureData* _TexData;
  ImTextureID _TexID;
};

struct ImTextureRect {
  unsigned short x, y;
  unsigned short w, h;
};

// ImVector<T> in C: the size, the capacity and the storage pointer.
#define IMGUI_GUEST_VECTOR(name, T) typedef struct name { int Size; int Capacity; T* Data; } name

// T appears only behind a pointer in the macro, so a vector may be declared while its element type
// is still incomplete, as here. Each vector is 12 bytes on ARM and 16 on a 64-bit host. A named
// type per element is needed because C has no templates and treats separately written structs as
// different types.
IMGUI_GUEST_VECTOR(ImVector_ImDrawChannel, ImDrawChannel);

IMGUI_GUEST_VECTOR(ImVector_ImDrawCmd, ImDrawCmd);

IMGUI_GUEST_VECTOR(ImVector_ImDrawIdx, ImDrawIdx);

// The elements are themselves pointers, 4 bytes each on ARM and 8 on the host. Such an array
// cannot be copied as a block between the two sides; the elements have to be converted one by one.
// The same holds for the other Ptr vectors.
IMGUI_GUEST_VECTOR(ImVector_ImDrawListPtr, ImDrawList*);

IMGUI_GUEST_VECTOR(ImVector_ImDrawListSharedDataPtr, ImDrawListSharedData*);

// The vertices hold floats and a packed colour but no pointer, so the 20-byte elements are the
// same on both sides and a block of them can be copied unchanged.
IMGUI_GUEST_VECTOR(ImVector_ImDrawVert, ImDrawVert);

IMGUI_GUEST_VECTOR(ImVector_ImFontConfig, ImFontConfig);

IMGUI_GUEST_VECTOR(ImVector_ImFontConfigPtr, ImFontConfig*);

IMGUI_GUEST_VECTOR(ImVector_ImFontGlyph, ImFontGlyph);

IMGUI_GUEST_VECTOR(ImVector_ImFontPtr, ImFont*);

IMGUI_GUEST_VECTOR(ImVector_ImGuiSelectionRequest, ImGuiSelectionRequest);

// The pair contains a union with a pointer, so its stride differs: 8 bytes on ARM, 16 on a 64-bit
// host.
IMGUI_GUEST_VECTOR(ImVector_ImGuiStoragePair, ImGuiStoragePair);

IMGUI_GUEST_VECTOR(ImVector_ImGuiTextRange, ImGuiTextRange);

IMGUI_GUEST_VECTOR(ImVector_ImTextureDataPtr, ImTextureData*);

IMGUI_GUEST_VECTOR(ImVector_ImTextureRect, ImTextureRect);

IMGUI_GUEST_VECTOR(ImVector_ImTextureRef, ImTextureRef);

IMGUI_GUEST_VECTOR(ImVector_ImU16, ImU16);

IMGUI_GUEST_VECTOR(ImVector_ImU32, ImU32);

IMGUI_GUEST_VECTOR(ImVector_ImU8, ImU8);

IMGUI_GUEST_VECTOR(ImVector_ImVec2, ImVec2);

IMGUI_GUEST_VECTOR(ImVector_ImVec4, ImVec4);

IMGUI_GUEST_VECTOR(ImVector_ImWchar, ImWchar);

IMGUI_GUEST_VECTOR(ImVector_char, char);

IMGUI_GUEST_VECTOR(ImVector_float, float);

// Offsets 0, 4, 6 and 8, then 3 bytes of padding for a size of 12. No pointer is involved, so the
// size is 12 on the host too, and Specs can be walked with the same stride.
struct ImGuiTableColumnSortSpecs {
  ImGuiID ColumnUserID;
  ImS16 ColumnIndex;
  ImS16 SortOrder;
  ImGuiSortDirection SortDirection;
};

// Specs points to an array of SpecsCount records that belongs to ImGui; plugins read it and do not
// free it. The usual exchange is that a plugin sorts its data when SpecsDirty is true and then
// clears the flag, so writes to that one member have to reach ImGui.
struct ImGuiTableSortSpecs {
  const ImGuiTableColumnSortSpecs* Specs;
  int SpecsCount;
  bool SpecsDirty;
};

// There is no pointer in this structure, and floats, ints and ImVec2 align to 4 on either side, so
// the guest and host layouts of this declaration are identical. Its size still depends on
// ImGuiCol_COUNT.
struct ImGuiStyle {
  float FontSizeBase;
  float FontScaleMain;
  float FontScaleDpi;
  float Alpha;
  float DisabledAlpha;
  ImVec2 WindowPadding;
  float WindowRounding;
  float WindowBorderSize;
  float WindowBorderHoverPadding;
  ImVec2 WindowMinSize;
  ImVec2 WindowTitleAlign;
  ImGuiDir WindowMenuButtonPosition;
  float ChildRounding;
  float ChildBorderSize;
  float PopupRounding;
  float PopupBorderSize;
  ImVec2 FramePadding;
  float FrameRounding;
  float FrameBorderSize;
  ImVec2 ItemSpacing;
  ImVec2 ItemInnerSpacing;
  ImVec2 CellPadding;
  ImVec2 TouchExtraPadding;
  float IndentSpacing;
  float ColumnsMinSpacing;
  float ScrollbarSize;
  float ScrollbarRounding;
  float ScrollbarPadding;
  float GrabMinSize;
  float GrabRounding;
  float LogSliderDeadzone;
  float ImageRounding;
  float ImageBorderSize;
  float TabRounding;
  float TabBorderSize;
  float TabMinWidthBase;
  float TabMinWidthShrink;
  float TabCloseButtonMinWidthSelected;
  float TabCloseButtonMinWidthUnselected;
  float TabBarBorderSize;
  float TabBarOverlineSize;
  float TableAngledHeadersAngle;
  ImVec2 TableAngledHeadersTextAlign;
  ImGuiTreeNodeFlags TreeLinesFlags;
  float TreeLinesSize;
  float TreeLinesRounding;
  float DragDropTargetRounding;
  float DragDropTargetBorderSize;
  float DragDropTargetPadding;
  float ColorMarkerSize;
  ImGuiDir ColorButtonPosition;
  ImVec2 ButtonTextAlign;
  ImVec2 SelectableTextAlign;
  float SeparatorSize;
  float SeparatorTextBorderSize;
  ImVec2 SeparatorTextAlign;
  ImVec2 SeparatorTextPadding;
  ImVec2 DisplayWindowPadding;
  ImVec2 DisplaySafeAreaPadding;
  float MouseCursorScale;
  // These three bools take three bytes, and one byte of padding follows before the next float. A
  // fourth bool placed here would fit without moving anything; a fifth would shift the rest by 4.
  bool AntiAliasedLines;
  bool AntiAliasedLinesUseTex;
  bool AntiAliasedFill;
  float CurveTessellationTol;
  float CircleTessellationMaxError;
  // Indexed by the ImGuiCol_ values: 61 entries of 16 bytes, 976 bytes in all.
  ImVec4 Colors[ImGuiCol_COUNT];
  float HoverStationaryDelay;
  float HoverDelayShort;
  float HoverDelayNormal;
  ImGuiHoveredFlags HoverFlagsForTooltipMouse;
  ImGuiHoveredFlags HoverFlagsForTooltipNav;
  // The members with a leading underscore are ImGui's own bookkeeping. They are declared because a
  // plugin that copies or replaces the whole style has to carry the right number of bytes.
  float _MainScale;
  float _NextFrameFontSizeBase;
};

// Three bytes of padding after Down bring the size to 16. ImGui keeps the duration at a negative
// value while the key is up and starts it at 0 on the frame of the press, so a zero duration means
// just pressed and not unpressed.
struct ImGuiKeyData {
  bool Down;
  float DownDuration;
  float DownDurationPrev;
  float AnalogValue;
};

// Settings that a plugin may write, state that ImGui reports and input arrays are mixed in one
// record. The first five pointers already push the layouts apart: FontAllowUserScaling is at 52 on
// ARM and at 72 on a 64-bit host. Member order is fixed by the compiled plugins, so nothing may be
// sorted or inserted.
struct ImGuiIO {
  ImGuiConfigFlags ConfigFlags;
  ImGuiBackendFlags BackendFlags;
  ImVec2 DisplaySize;
  ImVec2 DisplayFramebufferScale;
  float DeltaTime;
  float IniSavingRate;
  const char* IniFilename;
  const char* LogFilename;
  void* UserData;
  ImFontAtlas*Fonts;
  ImFont* FontDefault;
  // Eighteen bools in a row occupy bytes 52 to 69 on ARM, and two bytes of padding follow so that
  // ConfigMemoryCompactTimer starts at 72.
  bool FontAllowUserScaling;
  bool ConfigNavSwapGamepadButtons;
  bool ConfigNavMoveSetMousePos;
  bool ConfigNavCaptureKeyboard;
  bool ConfigNavEscapeClearFocusItem;
  bool ConfigNavEscapeClearFocusWindow;
  bool ConfigNavCursorVisibleAuto;
  bool ConfigNavCursorVisibleAlways;
  bool MouseDrawCursor;
  bool ConfigMacOSXBehaviors;
  bool ConfigInputTrickleEventQueue;
  bool ConfigInputTextCursorBlink;
  bool ConfigInputTextEnterKeepActive;
  bool ConfigDragClickToInputText;
  bool ConfigWindowsResizeFromEdges;
  bool ConfigWindowsMoveFromTitleBarOnly;
  bool ConfigWindowsCopyContentsWithCtrlC;
  bool ConfigScrollbarScrollByPage;
  float ConfigMemoryCompactTimer;
  float MouseDoubleClickTime;
  float MouseDoubleClickMaxDist;
  float MouseDragThreshold;
  float KeyRepeatDelay;
  float KeyRepeatRate;
  bool ConfigErrorRecovery;
  bool ConfigErrorRecoveryEnableAssert;
  bool ConfigErrorRecoveryEnableDebugLog;
  bool ConfigErrorRecoveryEnableTooltip;
  bool ConfigDebugIsDebuggerPresent;
  bool ConfigDebugHighlightIdConflicts;
  bool ConfigDebugHighlightIdConflictsShowItemPicker;
  bool ConfigDebugBeginReturnValueOnce;
  bool ConfigDebugBeginReturnValueLoop;
  bool ConfigDebugIgnoreFocusLoss;
  bool ConfigDebugIniSettings;
  const char* BackendPlatformName;
  const char* BackendRendererName;
  void* BackendPlatformUserData;
  void* BackendRendererUserData;
  void* BackendLanguageUserData;
  bool WantCaptureMouse;
  bool WantCaptureKeyboard;
  bool WantTextInput;
  bool WantSetMousePos;
  bool WantSaveIniSettings;
  bool NavActive;
  bool NavVisible;
  float Framerate;
  int MetricsRenderVertices;
  int MetricsRenderIndices;
  int MetricsRenderWindows;
  int MetricsActiveWindows;
  ImVec2 MouseDelta;
  // A context pointer in the middle of otherwise plain data. On ARM it is a guest address, so this
  // stretch of the record cannot be copied as raw bytes either.
  ImGuiContext* Ctx;
  ImVec2 MousePos;
  bool MouseDown[5];
  float MouseWheel;
  float MouseWheelH;
  ImGuiMouseSource MouseSource;
  // The four bools and KeyMods express the same modifiers in two forms: one flag each, and ORed
  // ImGuiMod_ bits that can be compared with a chord.
  bool KeyCtrl;
  bool KeyShift;
  bool KeyAlt;
  bool KeySuper;
  ImGuiKeyChord KeyMods;
  // Indexed by key minus ImGuiKey_NamedKey_BEGIN, not by the key value. A is 546, so its entry is
  // 34; using 546 directly would run far past the 155 entries. The array takes 155 * 16 = 2480
  // bytes.
  ImGuiKeyData KeysData[ImGuiKey_NamedKey_COUNT];
  bool WantCaptureMouseUnlessPopupClose;
  ImVec2 MousePosPrev;
  ImVec2 MouseClickedPos[5];
  // The double members give the whole structure 8-byte alignment under the ARM EABI. A compiler
  // set to a weaker alignment for double could place members differently, so the plugins' ABI
  // setting matters here.
  double MouseClickedTime[5];
  bool MouseClicked[5];
  bool MouseDoubleClicked[5];
  ImU16 MouseClickedCount[5];
  ImU16 MouseClickedLastCount[5];
  bool MouseReleased[5];
  double MouseReleasedTime[5];
  bool MouseDownOwned[5];
  bool MouseDownOwnedUnlessPopupClose[5];
  bool MouseWheelRequestAxisSwap;
  bool MouseCtrlLeftAsRightClick;
  float MouseDownDuration[5];
  float MouseDownDurationPrev[5];
  // Squared distances, which saves a square root: a drag threshold of 6 pixels is compared as 36.
  // Setting this against MouseDragThreshold directly would report drags too early or too late.
  float MouseDragMaxDistanceSqr[5];
  float PenPressure;
  bool AppFocusLost;
  bool AppAcceptingEvents;
  // Holds the first half of a UTF-16 pair until the second half arrives, since one 16-bit unit
  // cannot carry such a character alone.
  ImWchar16 InputQueueSurrogate;
  ImVector_ImWchar InputQueueCharacters;
};

// On ARM the record is 52 bytes with Buf at 28; on a 64-bit host it is 72 bytes with Buf at 40.
// This is why with_record makes a converted copy for each call in place of passing ImGui's record
// on.
struct ImGuiInputTextCallbackData {
  ImGuiContext* Ctx;
  ImGuiInputTextFlags EventFlag;
  ImGuiInputTextFlags Flags;
  void* UserData;
  ImGuiID ID;
  ImGuiKey EventKey;
  ImWchar EventChar;
  bool EventActivated;
  // A callback that edits Buf by hand has to set this and update BufTextLen as well, or ImGui goes
  // on with the text and length it had before.
  bool BufDirty;
  char* Buf;
  // The length leaves out the terminating zero, and BufSize includes room for it. Text of 5
  // characters therefore needs a BufSize of at least 6. The cursor and selection members count
  // bytes of UTF-8, not characters.
  int BufTextLen;
  int BufSize;
  int CursorPos;
  int SelectionStart;
  int SelectionEnd;
};

struct ImGuiSizeCallbackData {
  void* UserData;
  ImVec2 Pos;
  // Position and current size are there for the callback to read; DesiredSize is the member it
  // changes to steer the window. The bridge copies the record back after the call, which is how
  // the new size gets to ImGui.
  ImVec2 CurrentSize;
  ImVec2 DesiredSize;
};

struct ImGuiPayload {
  void* Data;
  int DataSize;
  ImGuiID SourceId;
  ImGuiID SourceParentId;
  int DataFrameCount;
  // Thirty-two characters and the terminating zero. On ARM the array starts at 20 and ends at 53,
  // so the two bools follow it directly and one byte of padding completes 56.
  char DataType[32 + 1];
  bool Preview;
  bool Delivery;
};

struct ImGuiOnceUponAFrame {
  int RefFrame;
};

struct ImGuiTextRange {
  const char* b;
  const char* e;
};

// The ranges in Filters point into InputBuf of the same object. Copying the structure elsewhere
// leaves them pointing at the old buffer until the filter is built again.
struct ImGuiTextFilter {
  char InputBuf[256];
  ImVector_ImGuiTextRange Filters;
  int CountGrep;
};

// The vector counts the terminating zero as an element once there is text, so Size is the text
// length plus one, and an untouched buffer has Size 0 with no storage. After an append,
// text_buffer_call pulls the mirror so that the plugin sees the new size and data pointer; a
// pointer it saved earlier may be out of date.
struct ImGuiTextBuffer {
  ImVector_char Buf;
};

struct ImGuiStoragePair {
  ImGuiID key;
  // The three members share the same storage and nothing records which was written, so a reader
  // must use the type the value was stored with. The pointer member sets the union's size: 4 bytes
  // on ARM, 8 on a 64-bit host.
  union { int val_i; float val_f; void* val_p; };
};

// ImGui keeps the pairs ordered by key and finds them by binary search. Code that adds pairs
// directly has to keep that order, or later lookups miss entries that are there.
struct ImGuiStorage {
  ImVector_ImGuiStoragePair Data;
};

// Six 4-byte members come first, so the doubles start at 24 on both sides with no padding; the
// pointers after them make the size 48 on ARM and 56 on a 64-bit host. DisplayEnd is one past the
// last item to draw, so the loop runs while the index is less than it.
struct ImGuiListClipper {
  int DisplayStart;
  int DisplayEnd;
  int UserIndex;
  int ItemsCount;
  float ItemsHeight;
  ImGuiListClipperFlags Flags;
  double StartPosY;
  double StartSeekOffsetY;
  ImGuiContext* Ctx;
  void* TempData;
};

struct ImColor {
  ImVec4 Value;
};

// The two bytes Selected and RangeDirection sit at 4 and 5, and two bytes of padding put the first
// 64-bit item at 8. The total is 24 on both sides, as no pointer is involved.
struct ImGuiSelectionRequest {
  ImGuiSelectionRequestType Type;
  bool Selected;
  // Signed, because it is +1 or -1 according to the direction from the first item to the last.
  ImS8 RangeDirection;
  ImGuiSelectionUserData RangeFirstItem;
  ImGuiSelectionUserData RangeLastItem;
};

// Forty bytes on both sides: on ARM the 12-byte vector is padded to 16, which is its natural size
// on a 64-bit host. The contents of Requests still differ, because Data is a guest address on one
// side and a host address on the other.
struct ImGuiMultiSelectIO {
  ImVector_ImGuiSelectionRequest Requests;
  ImGuiSelectionUserData RangeSrcItem;
  ImGuiSelectionUserData NavIdItem;
  bool NavIdSelected;
  bool RangeSrcReset;
  int ItemsCount;
};

struct ImGuiSelectionBasicStorage {
  int Size;
  bool PreserveOrder;
  void* UserData;
  // A function pointer written by the plugin holds a guest code address, which the host cannot
  // call directly; it needs a trip through the guest processor. The structure passes itself as the
  // first argument so that the function can reach UserData.
  ImGuiID (*AdapterIndexToStorageId)(ImGuiSelectionBasicStorage* self, int idx);
  int _SelectionOrder;
  ImGuiStorage _Storage;
};

struct ImGuiSelectionExternalStorage {
  void* UserData;
  void (*AdapterSetItemSelected)(ImGuiSelectionExternalStorage* self, int idx, bool selected);
};

// On ARM 64 bytes, of which the last 4 are padding due to the 64-bit texture ID; on a 64-bit host
// 72 bytes. ClipRect, TexRef and VtxOffset must stay first and in this order, since
// ImDrawCmdHeader repeats them and ImGui compares the two as one block of memory.
struct ImDrawCmd {
  ImVec4 ClipRect;
  ImTextureRef TexRef;
  unsigned int VtxOffset;
  unsigned int IdxOffset;
  // Counts indices, not triangles, so it is a multiple of 3 for triangle lists. With UserCallback
  // set, the command is a function to call and not geometry to draw.
  unsigned int ElemCount;
  ImDrawCallback UserCallback;
  void* UserCallbackData;
  int UserCallbackDataSize;
  int UserCallbackDataOffset;
};

// Twenty bytes, with the colour packed in one word at offset 16. Renderer backends describe these
// offsets to the graphics API, so the order is as much a fixed format as it is a C structure.
struct ImDrawVert {
  ImVec2 pos;
  ImVec2 uv;
  ImU32 col;
};

// The members end at 36, but the texture ID's alignment rounds the size to 40. Comparisons against
// an ImDrawCmd should stop at 36, where the shared members end.
struct ImDrawCmdHeader {
  ImVec4 ClipRect;
  ImTextureRef TexRef;
  unsigned int VtxOffset;
};

struct ImDrawChannel {
  ImVector_ImDrawCmd _CmdBuffer;
  ImVector_ImDrawIdx _IdxBuffer;
};

struct ImDrawListSplitter {
  int _Current;
  int _Count;
  ImVector_ImDrawChannel _Channels;
};

// The layout on ARM is 176 bytes. Path ends at 68, and 4 bytes of padding follow because
// _CmdHeader needs 8-byte alignment. The three public buffers come first; the underscored members
// are the state of the list while it is being built.
struct ImDrawList {
  ImVector_ImDrawCmd CmdBuffer;
  ImVector_ImDrawIdx IdxBuffer;
  ImVector_ImDrawVert VtxBuffer;
  ImDrawListFlags Flags;
  unsigned int _VtxCurrentIdx;
  ImDrawListSharedData* _Data;
  // Both write pointers point into the storage of VtxBuffer and IdxBuffer. They hold good until
  // that storage moves because a vector grew, and a copy of the list for the other side has to
  // rebase them on the copied buffers.
  ImDrawVert* _VtxWritePtr;
  ImDrawIdx* _IdxWritePtr;
  ImVector_ImVec2 _Path;
  ImDrawCmdHeader _CmdHeader;
  ImDrawListSplitter _Splitter;
  ImVector_ImVec4 _ClipRectStack;
  ImVector_ImTextureRef _TextureStack;
  ImVector_ImU8 _CallbacksDataBuf;
  float _FringeScale;
  const char* _OwnerName;
};

struct ImDrawData {
  bool Valid;
  int CmdListsCount;
  int TotalIdxCount;
  int TotalVtxCount;
  ImVector_ImDrawListPtr CmdLists;
  ImVec2 DisplayPos;
  ImVec2 DisplaySize;
  ImVec2 FramebufferScale;
  ImGuiViewport* OwnerViewport;
  // A pointer to a vector, unlike CmdLists, which is embedded. Reaching the elements takes one
  // more step, and a null pointer here means that there is no texture list to process.
  ImVector_ImTextureDataPtr* Textures;
};

// On ARM TexID is at 16 after 4 bytes of padding, and the whole record is 80 bytes. A row of
// Pixels is Width * BytesPerPixel bytes long, so a width of 512 in RGBA32 means 2048 bytes.
struct ImTextureData {
  int UniqueID;
  ImTextureStatus Status;
  void* BackendUserData;
  ImTextureID TexID;
  ImTextureFormat Format;
  int Width;
  int Height;
  int BytesPerPixel;
  unsigned char* Pixels;
  ImTextureRect UsedRect;
  // Encloses the areas listed in Updates. A backend can upload this one rectangle or go through
  // the smaller ones, whichever suits its API.
  ImTextureRect UpdateRect;
  ImVector_ImTextureRect Updates;
  int UnusedFrames;
  unsigned short RefCount;
  bool UseColors;
  bool WantDestroyNextFrame;
};

struct ImFontConfig {
  char Name[40];
  void* FontData;
  int FontDataSize;
  // When true, the atlas takes over FontData and releases it through ImGui's allocator. The block
  // must then come from the matching allocation function; data in static memory needs false here.
  bool FontDataOwnedByAtlas;
  bool MergeMode;
  bool PixelSnapH;
  // Two signed bytes after three bools put the members at 48 to 52 on ARM; one byte of padding
  // then aligns EllipsisChar at 54.
  ImS8 OversampleH;
  ImS8 OversampleV;
  ImWchar EllipsisChar;
  float SizePixels;
  // Pairs of first and last character, ended by a zero: 0x20, 0xFF, 0 describes one range with
  // both ends included. The configuration stores the pointer alone, so the list has to outlive its
  // use by the atlas.
  const ImWchar* GlyphRanges;
  const ImWchar* GlyphExcludeRanges;
  ImVec2 GlyphOffset;
  float GlyphMinAdvanceX;
  float GlyphMaxAdvanceX;
  float GlyphExtraAdvanceX;
  ImU32 FontNo;
  unsigned int FontLoaderFlags;
  float RasterizerMultiply;
  float RasterizerDensity;
  float ExtraSizeScale;
  ImFontFlags Flags;
  ImFont* DstFont;
  const ImFontLoader* FontLoader;
  void* FontLoaderData;
};

struct ImFontGlyph {
  // The four bit-fields add up to 1 + 1 + 4 + 26 = 32 bits and share one word. On little-endian
  // ARM they fill it from the lowest bit, so a visible, uncoloured glyph for A (65) with SourceIdx
  // 0 is 65 * 64 + 2 = 4162. Changing a width moves the fields after it and may spill into a
  // second word.
  unsigned int Colored : 1;
  unsigned int Visible : 1;
  unsigned int SourceIdx : 4;
  unsigned int Codepoint : 26;
  float AdvanceX;
  float X0, Y0, X1, Y1;
  float U0, V0, U1, V1;
  int PackId;
};

struct ImFontGlyphRangesBuilder {
  // One bit per character, 32 to a word: character 65 is bit 1 of word 2. Covering the 16-bit
  // range takes 65536 / 32 = 2048 words.
  ImVector_ImU32 UsedChars;
};

struct ImFontAtlasRect {
  unsigned short x, y;
  unsigned short w, h;
  ImVec2 uv0, uv1;
};

// Holds the fonts, their source data and the texture they are packed into. Builder is opaque in
// this header, so plugins can see the results of a build but not its working state.
struct ImFontAtlas {
  ImFontAtlasFlags Flags;
  ImTextureFormat TexDesiredFormat;
  int TexGlyphPadding;
  int TexMinWidth;
  int TexMinHeight;
  int TexMaxWidth;
  int TexMaxHeight;
  void* UserData;
  ImTextureRef TexRef;
  ImTextureData* TexData;
  ImVector_ImTextureDataPtr TexList;
  bool Locked;
  bool RendererHasTextures;
  bool TexIsBuilt;
  bool TexPixelsUseColors;
  ImVec2 TexUvScale;
  ImVec2 TexUvWhitePixel;
  ImVector_ImFontPtr Fonts;
  ImVector_ImFontConfig Sources;
  // Entry n serves lines n pixels wide, from 0 to 32 inclusive, which is why the length is the
  // maximum plus one. It fills 33 * 16 = 528 bytes of the structure.
  ImVec4 TexUvLines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1];
  int TexNextUniqueID;
  int FontNextUniqueID;
  ImVector_ImDrawListSharedDataPtr DrawListSharedDatas;
  ImFontAtlasBuilder* Builder;
  const ImFontLoader* FontLoader;
  const char* FontLoaderName;
  void* FontLoaderData;
  unsigned int FontLoaderFlags;
  int RefCount;
  ImGuiContext* OwnerContext;
};

// The glyphs of one font at one size. IndexAdvanceX and IndexLookup are indexed by character and
// may be shorter than the character asked for, so their Size has to be checked first; IndexLookup
// then gives the position in Glyphs.
struct ImFontBaked {
  ImVector_float IndexAdvanceX;
  float FallbackAdvanceX;
  float Size;
  float RasterizerDensity;
  ImVector_ImU16 IndexLookup;
  ImVector_ImFontGlyph Glyphs;
  int FallbackGlyphIndex;
  float Ascent, Descent;
  // Four bit-fields of 29 bits in total, held in one word. They must stay next to each other, as a
  // normal member between them would start a second word.
  unsigned int MetricsTotalSurface:26;
  unsigned int WantDestroy:1;
  unsigned int LoadNoFallback:1;
  unsigned int LoadNoRenderOnLayout:1;
  int LastUsedFrame;
  ImGuiID BakedId;
  ImFont* OwnerFont;
  void* FontLoaderDatas;
};

struct ImFont {
  ImFontBaked* LastBaked;
  ImFontAtlas* OwnerAtlas;
  ImFontFlags Flags;
  float CurrentRasterizerDensity;
  ImGuiID FontId;
  float LegacySize;
  ImVector_ImFontConfigPtr Sources;
  ImWchar EllipsisChar;
  ImWchar FallbackChar;
  // One bit for each block of 8192 characters: (65535 + 1) / 8192 / 8 = 1 byte for eight blocks.
  // Character 0x3042 falls in block 1. With a maximum of 0x10FFFF the same expression would give
  // 17 bytes and move the members after it.
  ImU8 Used8kPagesMap[(IM_UNICODE_CODEPOINT_MAX + 1) / 8192 / 8];
  bool EllipsisAutoBake;
  ImGuiStorage RemapPairs;
};

// The sizes are 56 bytes on ARM and 64 on a 64-bit host, because of the two handles at the end.
// WorkPos and WorkSize describe the part left after main menu bars and the like, so they lie
// within Pos and Size.
struct ImGuiViewport {
  ImGuiID ID;
  ImGuiViewportFlags Flags;
  ImVec2 Pos;
  ImVec2 Size;
  ImVec2 FramebufferScale;
  ImVec2 WorkPos;
  ImVec2 WorkSize;
  void* PlatformHandle;
  void* PlatformHandleRaw;
};

// Function pointers, each mostly next to the user data it goes with. On ARM these fields are 4
// bytes and cannot hold a 64-bit host function address, and a guest address stored in one is not
// callable from host code, so the pointers cannot simply be copied in either direction.
struct ImGuiPlatformIO {
  const char* (*Platform_GetClipboardTextFn)(ImGuiContext* ctx);
  void (*Platform_SetClipboardTextFn)(ImGuiContext* ctx, const char* text);
  void* Platform_ClipboardUserData;
  bool (*Platform_OpenInShellFn)(ImGuiContext* ctx, const char* path);
  void* Platform_OpenInShellUserData;
  void (*Platform_SetImeDataFn)(ImGuiContext* ctx, ImGuiViewport* viewport, ImGuiPlatformImeData* data);
  void* Platform_ImeUserData;
  // Two bytes, followed by two of padding before the next int. The character is the decimal
  // separator that numeric input accepts.
  ImWchar Platform_LocaleDecimalPoint;
  int Renderer_TextureMaxWidth;
  int Renderer_TextureMaxHeight;
  void* Renderer_RenderState;
  ImDrawCallback DrawCallback_ResetRenderState;
  ImDrawCallback DrawCallback_SetSamplerLinear;
  ImDrawCallback DrawCallback_SetSamplerNearest;
  ImVector_ImTextureDataPtr Textures;
};

struct ImGuiPlatformImeData {
  bool WantVisible;
  bool WantTextInput;
  ImVec2 InputPos;
  float InputLineHeight;
  ImGuiID ViewportId;
};

/* Formatted text (cimgui names, 1.92.8 forms; records by value). */
void ImGuiTextBuffer_appendf(ImGuiTextBuffer *self, const char *fmt, ...);
// The V forms take a va_list, which the ARM EABI passes as a single word holding the address of
// the next argument. Here self is in r0, fmt in r1 and that address in r2, which is what fmt_va
// reads for format word 1. A null self is turned away before any formatting.
void ImGuiTextBuffer_appendfv(ImGuiTextBuffer *self, const char *fmt, va_list args);
// With the format in r0, variadic arguments begin at r1 and go on to the stack after r3. The ABI
// starts 64-bit values at an even register, so a lone double is passed in r2 and r3 with r1
// skipped.
void igBulletText(const char *fmt, ...);
void igBulletTextV(const char *fmt, va_list args);
// Declared so that plugins can be compiled against it; the bridge registers no wrapper of its own
// for this name.
void igDebugLog(const char *fmt, ...);
void igDebugLogV(const char *fmt, va_list args);
// The wrapper formats into the bridge's own text buffer first and then copies, so the result is
// limited by that buffer and by buf_size. It returns the number of characters stored without the
// terminator: ten characters into a buffer of 8 give 7. A null, empty or not fully mapped buffer
// gives 0 and is left untouched.
int igImFormatString(char *buf, size_t buf_size, const char *fmt, ...);
// The argument-area address is the fourth word, so it is still in r3 and nothing is read from the
// stack for the parameters themselves.
int igImFormatStringV(char *buf, size_t buf_size, const char *fmt, va_list args);
// The label is in r0 and the format in r1, so the formatted arguments begin at r2. The label is
// passed as text of its own and is not formatted.
void igLabelText(const char *label, const char *fmt, ...);
void igLabelTextV(const char *label, const char *fmt, va_list args);
void igLogText(const char *fmt, ...);
void igLogTextV(const char *fmt, va_list args);
void igSetItemTooltip(const char *fmt, ...);
void igSetItemTooltipV(const char *fmt, va_list args);
void igSetTooltip(const char *fmt, ...);
void igSetTooltipV(const char *fmt, va_list args);
// The finished text goes to ImGui behind a "%s", so a percent sign that came out of the plugin's
// arguments is shown as it is and not read as a format a second time.
void igText(const char *fmt, ...);
void igTextV(const char *fmt, va_list args);
void igTextAligned(float align_x, float size_x, const char *fmt, ...);
void igTextAlignedV(float align_x, float size_x, const char *fmt, va_list args);
// The colour fills r0 to r3, so the format is the first stack word and the arguments start at sp +
// 4.
void igTextColored(const ImVec4 col, const char *fmt, ...);
// The wrapper reads the colour from r0 to r3 here as well, which relies on the soft-float calling
// convention. Under the hard-float one, a function without variadic arguments would receive these
// four floats in s0 to s3. The format is at sp and the va_list word at sp + 4.
void igTextColoredV(const ImVec4 col, const char *fmt, va_list args);
void igTextDisabled(const char *fmt, ...);
void igTextDisabledV(const char *fmt, va_list args);
void igTextWrapped(const char *fmt, ...);
void igTextWrappedV(const char *fmt, va_list args);
// The pointer serves as the source of the node's ID and is not read through. The flags in r1 are
// translated to the host's bits, the format is in r2 and the arguments start at r3. The result is
// 0 or 1 in r0.
bool igTreeNodeEx_Ptr(const void *ptr_id, ImGuiTreeNodeFlags flags, const char *fmt, ...);
bool igTreeNodeExV_Ptr(const void *ptr_id, ImGuiTreeNodeFlags flags, const char *fmt, va_list args);
// The ID comes from str_id and the visible text from the format, so a label that changes each
// frame, such as a counter, keeps the node's open state.
bool igTreeNodeEx_StrStr(const char *str_id, ImGuiTreeNodeFlags flags, const char *fmt, ...);
bool igTreeNodeExV_Str(const char *str_id, ImGuiTreeNodeFlags flags, const char *fmt, va_list args);
// Without a flags parameter the format moves up to r1 and the arguments to r2, so the wrapper has
// to use format word 1 where the Ex forms use 2.
bool igTreeNode_Ptr(const void *ptr_id, const char *fmt, ...);
bool igTreeNodeV_Ptr(const void *ptr_id, const char *fmt, va_list args);
bool igTreeNode_StrStr(const char *str_id, const char *fmt, ...);
bool igTreeNodeV_Str(const char *str_id, const char *fmt, va_list args);

/* The calls the bridge writes by hand (cimgui names, 1.92.8 forms). */
typedef void *ImFileHandle;
void *igMemAlloc(size_t size);
void igMemFree(void *ptr);
// The two functions belong together: a block has to be released by the partner of the function
// that made it. Replacing them while ImGui still holds memory from the previous pair breaks that
// rule.
void igSetAllocatorFunctions(ImGuiMemAllocFunc alloc_func, ImGuiMemFreeFunc free_func, void *user_data);
void igGetAllocatorFunctions(ImGuiMemAllocFunc *p_alloc_func, ImGuiMemFreeFunc *p_free_func, void **p_user_data);
// A null atlas makes the context create and own one; an atlas that is passed in is shared and has
// to outlive the context.
ImGuiContext *igCreateContext(ImFontAtlas *shared_font_atlas);
void igDestroyContext(ImGuiContext *ctx);
void igNewFrame(void);
void igEndFrame(void);
void igRender(void);
// The result belongs to ImGui. It is filled by igRender and stays usable until the next
// igNewFrame.
ImDrawData *igGetDrawData(void);
// The size is returned through pOut, the cimgui manner for functions that return an ImVec2, so
// pOut takes r0 and self moves to r1. The last register, r3, holds max_width, and wrap_width is
// the first stack word. A null text_end means that the text runs to its terminating zero.
void ImFont_CalcTextSizeA(ImVec2 *pOut, ImFont *self, float size, float max_width, float wrap_width,
                          const char *text_begin, const char *text_end, const char **remaining);
ImFileHandle igImFileOpen(const char *filename, const char *mode);
bool igImFileClose(ImFileHandle file);
// A 64-bit result comes back in r0 and r1 together, so a wrapper has to set both. Failure is
// reported as all bits set, not as 0, which is a valid size.
ImU64 igImFileGetSize(ImFileHandle file);
// The 64-bit size has to start at an even register: data is in r0, r1 is skipped, size takes r2
// and r3, count is at sp and file at sp + 8. Counting one word per parameter would read the wrong
// values. The write call below has the same shape.
ImU64 igImFileRead(void *data, ImU64 size, ImU64 count, ImFileHandle file);
ImU64 igImFileWrite(const void *data, ImU64 size, ImU64 count, ImFileHandle file);
// The thickness comes before the flags. Self to col use r0 to r3, so thickness is the float at sp
// and flags the int at sp + 4. Read the wrong way round, a thickness of 1.0 would be taken as the
// flag bits 0x3F800000.
void ImDrawList_AddPolyline(ImDrawList *self, const ImVec2 *points, int num_points, ImU32 col, float thickness,
                            ImDrawFlags flags);
void ImDrawList_AddConvexPolyFilled(ImDrawList *self, const ImVec2 *points, int num_points, ImU32 col);
// Returns a list in the same form as GlyphRanges in ImFontConfig, pairs ended by a zero. The list
// is ImGui's and must not be freed by the caller.
const ImWchar *ImFontAtlas_GetGlyphRangesDefault(ImFontAtlas *self);
// The result is written into a vector that the caller provides. Its Data pointer is what goes into
// GlyphRanges, so the vector has to live as long as the atlas may read the ranges.
void ImFontGlyphRangesBuilder_BuildRanges(ImFontGlyphRangesBuilder *self, ImVector_ImWchar *out_ranges);
ImGuiID igAddContextHook(ImGuiContext *context, const ImGuiContextHook *hook);
// The texture reference is 16 bytes and comes first, so it fills r0 to r3, with r1 being its
// padding. The image size is at sp, uv0 at sp + 8 and uv1 at sp + 16.
void igImage(ImTextureRef tex_ref, const ImVec2 image_size, const ImVec2 uv0, const ImVec2 uv1);
// The reference needs an even register after self: r1 is skipped, its pointer and padding take r2
// and r3, and the 64-bit ID is at sp. The points follow from sp + 8 in steps of 8, which puts col
// at sp + 40.
void ImDrawList_AddImage(ImDrawList *self, ImTextureRef tex_ref, const ImVec2 p_min, const ImVec2 p_max,
                         const ImVec2 uv_min, const ImVec2 uv_max, ImU32 col);
// Placed like the call above up to p1 at sp + 8; the eight points take 64 bytes, so col is at sp +
// 72.
void ImDrawList_AddImageQuad(ImDrawList *self, ImTextureRef tex_ref, const ImVec2 p1, const ImVec2 p2, const ImVec2 p3,
                             const ImVec2 p4, const ImVec2 uv1, const ImVec2 uv2, const ImVec2 uv3, const ImVec2 uv4,
                             ImU32 col);
// Continues the layout of ImDrawList_AddImage: after col at sp + 40 come rounding at sp + 44 and
// flags at sp + 48.
void ImDrawList_AddImageRounded(ImDrawList *self, ImTextureRef tex_ref, const ImVec2 p_min, const ImVec2 p_max,
                                const ImVec2 uv_min, const ImVec2 uv_max, ImU32 col, float rounding, ImDrawFlags flags);
// The string in r0 pushes the texture reference to r2, as self does in the draw-list calls. The
// image size is at sp + 8, and the two colours are at sp + 32 and sp + 48.
bool igImageButton(const char *str_id, ImTextureRef tex_ref, const ImVec2 image_size, const ImVec2 uv0,
                   const ImVec2 uv1, const ImVec4 bg_col, const ImVec4 tint_col);
// The size takes r1 and r2, child_flags r3, and window_flags is on the stack. The matching
// EndChild is due whatever the result is; false only says that the contents can be skipped.
bool igBeginChild_Str(const char *str_id, const ImVec2 size, ImGuiChildFlags child_flags, ImGuiWindowFlags window_flags);
bool igBeginChild_ID(ImGuiID id, const ImVec2 size, ImGuiChildFlags child_flags, ImGuiWindowFlags window_flags);
ImU32 igGetColorU32_U32(ImU32 col, float alpha_mul);
// Here the result does matter for the pairing: EndTooltip belongs only after a call that returned
// true.
bool igBeginTooltip(void);
// A size of 0 keeps the current one, so a font can be changed without stating a size. The value is
// the size before the style's scale factors are applied.
void igPushFont(ImFont *font, float font_size_base_unscaled);
// C has no overloading, so cimgui gives each C++ overload a suffix: _Nil for the plain form and
// others such as _Bool, _ID or _InputFlags for the parameter that sets it apart. The name alone
// selects the overload, so a wrapper has to call the C++ form with the matching parameters.
bool igIsKeyDown_Nil(ImGuiKey key);
bool igIsKeyPressed_Bool(ImGuiKey key, bool repeat);
bool igIsKeyReleased_Nil(ImGuiKey key);
int igGetKeyPressedAmount(ImGuiKey key, float repeat_delay, float rate);
// The owner forms take an ID as well, so that a key claimed by one item can be hidden from others.
// The plain forms do not ask who is calling.
bool igIsKeyDown_ID(ImGuiKey key, ImGuiID owner_id);
bool igIsKeyPressed_InputFlags(ImGuiKey key, ImGuiInputFlags flags, ImGuiID owner_id);
bool igIsKeyReleased_ID(ImGuiKey key, ImGuiID owner_id);
// Takes a key with its ImGuiMod_ bits in one int, as opposed to the ImGuiKey functions above,
// which expect a key alone.
bool igIsKeyChordPressed_Nil(ImGuiKeyChord key_chord);
bool igIsKeyChordPressed_InputFlags(ImGuiKeyChord key_chord, ImGuiInputFlags flags, ImGuiID owner_id);
// Differs from the chord test in that it goes through input routing, so when several places ask
// for the same chord, the focused one can win. The form with an owner_id names the claimant
// explicitly.
bool igShortcut_Nil(ImGuiKeyChord key_chord, ImGuiInputFlags flags);
bool igShortcut_ID(ImGuiKeyChord key_chord, ImGuiInputFlags flags, ImGuiID owner_id);
// The button is an index from 0 to 4, as used in the mouse arrays of ImGuiIO, not a bit of
// ImGuiButtonFlags_.
bool igIsMouseDown_ID(ImGuiMouseButton button, ImGuiID owner_id);
bool igIsMouseClicked_InputFlags(ImGuiMouseButton button, ImGuiInputFlags flags, ImGuiID owner_id);
bool igIsMouseReleased_ID(ImGuiMouseButton button, ImGuiID owner_id);
bool igIsMouseDoubleClicked_ID(ImGuiMouseButton button, ImGuiID owner_id);
// The string belongs to ImGui and is not to be freed.
const char *igGetKeyName(ImGuiKey key);
// Unlike a single key's name, this text is put together on request in a temporary buffer of
// ImGui's, so a later call may overwrite it. A plugin that wants to keep it has to copy it.
const char *igGetKeyChordName(ImGuiKeyChord key_chord);

#ifdef __cplusplus
}
#endif

#endif
