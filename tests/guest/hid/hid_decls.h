// The console SDK's controller functions that the runtime replaces, declared as the game's code calls
// them, so that the ARM compiler spells their mangled names (the test title calls them through these
// declarations; the runtime's registered set is checked against the same names).
#pragma once

namespace nn {
namespace util {
// Tag takes no storage; it makes flag sets of equal size distinct types, and both N and Tag become
// part of the mangled name of a function that takes one.
template <int N, typename Tag>
struct BitFlagSet {
  // Rounds up to whole 32-bit words: N = 32 gives 63 / 32 = 1 word, N = 33 gives 2.
  unsigned int storage[(N + 31) / 32];
};
}  // namespace util
namespace os {
struct SystemEventType;
enum EventClearMode { EventClearMode_ManualClear, EventClearMode_AutoClear };
void AttachReadableHandleToSystemEvent(SystemEventType *event, unsigned int handle, bool auto_clear,
                                       EventClearMode mode);
}  // namespace os
namespace hid {
// These types stay incomplete because the functions below use them only through pointers and
// references; the mangled names need just the type names and namespaces.
struct NpadFullKeyState;
struct NpadJoyDualState;
struct NpadJoyLeftState;
struct NpadHandheldState;
struct NpadJoyRightState;
struct NpadStyleTag;
struct KeyboardState;
struct NpadControllerColor;
struct ControllerSupportResultInfo;
struct ControllerSupportArg;
struct SixAxisSensorHandle;
struct VibrationDeviceHandle;
struct SixAxisSensorState;
struct VibrationDeviceInfo;
struct VibrationValue;
enum NpadJoyHoldType { NpadJoyHoldType_Vertical, NpadJoyHoldType_Horizontal };
enum NpadHandheldActivationMode { NpadHandheldActivationMode_Dual };
// One 32-bit word, so the ARM calling convention returns it in a register, and hid_cases.c can
// declare the result as a plain unsigned.
typedef util::BitFlagSet<32, NpadStyleTag> NpadStyleSet;

// The overloads differ only in the state type, so taking an address needs a cast to pick one. The
// id goes by reference, which C callers pass as a pointer.
void GetNpadState(NpadFullKeyState *state, unsigned int const &id);
void GetNpadState(NpadJoyDualState *state, unsigned int const &id);
void GetNpadState(NpadJoyLeftState *state, unsigned int const &id);
void GetNpadState(NpadHandheldState *state, unsigned int const &id);
void GetNpadState(NpadJoyRightState *state, unsigned int const &id);
// A plain function's return type is not in its mangled name, so a mistake there would not change
// the symbol.
NpadStyleSet GetNpadStyleSet(unsigned int const &id);
void BindNpadStyleSetUpdateEvent(unsigned int const &id, os::SystemEventType *event, os::EventClearMode mode);
void InitializeNpad();
void InitializeKeyboard();
void GetKeyboardState(KeyboardState *state);
void SetSupportedNpadIdType(unsigned int const *ids, unsigned int count);
void SetSupportedNpadStyleSet(NpadStyleSet styles);
void SetNpadJoyHoldType(NpadJoyHoldType type);
void SetNpadHandheldActivationMode(NpadHandheldActivationMode mode);
void DisconnectNpad(unsigned int const &id);
NpadJoyHoldType GetNpadJoyHoldType();
NpadHandheldActivationMode GetNpadHandheldActivationMode();
int GetNpadJoyAssignment(unsigned int const &id);
int GetNpadControllerColor(NpadControllerColor *color, unsigned int const &id);
int GetNpadControllerColor(NpadControllerColor *left, NpadControllerColor *right, unsigned int const &id);
int ShowControllerSupport(ControllerSupportResultInfo *result, ControllerSupportArg const &arg);
int GetSixAxisSensorHandles(SixAxisSensorHandle *handles, int count, unsigned int const &id, NpadStyleSet styles);
int GetVibrationDeviceHandles(VibrationDeviceHandle *handles, int count, unsigned int const &id, NpadStyleSet styles);
void StartSixAxisSensor(SixAxisSensorHandle const &handle);
void StopSixAxisSensor(SixAxisSensorHandle const &handle);
void InitializeVibrationDevice(VibrationDeviceHandle const &handle);
bool IsSixAxisSensorAtRest(SixAxisSensorHandle const &handle);
// The sampling number is expected to rise across this, GetKeyboardState and GetNpadState together.
void GetSixAxisSensorState(SixAxisSensorState *state, SixAxisSensorHandle const &handle);
void GetVibrationDeviceInfo(VibrationDeviceInfo *info, VibrationDeviceHandle const &handle);
void GetActualVibrationValue(VibrationValue *value, VibrationDeviceHandle const &handle);
}  // namespace hid
}  // namespace nn
