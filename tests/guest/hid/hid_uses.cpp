// Takes the address of every declaration in hid_decls.h, so that the ARM compiler's object file lists
// each mangled name as an undefined symbol: the title's imports and the runtime's registered set are
// both checked against that list.
#include "hid_decls.h"

using namespace nn::hid;

void *hid_uses[] = {
    (void *)(void (*)(NpadFullKeyState *, unsigned const &))GetNpadState,
    (void *)(void (*)(NpadJoyDualState *, unsigned const &))GetNpadState,
    (void *)(void (*)(NpadJoyLeftState *, unsigned const &))GetNpadState,
    (void *)(void (*)(NpadHandheldState *, unsigned const &))GetNpadState,
    (void *)(void (*)(NpadJoyRightState *, unsigned const &))GetNpadState,
    (void *)GetNpadStyleSet,
    (void *)BindNpadStyleSetUpdateEvent,
    (void *)InitializeNpad,
    (void *)InitializeKeyboard,
    (void *)GetKeyboardState,
    (void *)SetSupportedNpadIdType,
    (void *)SetSupportedNpadStyleSet,
    (void *)SetNpadJoyHoldType,
    (void *)SetNpadHandheldActivationMode,
    (void *)DisconnectNpad,
    (void *)GetNpadJoyHoldType,
    (void *)GetNpadHandheldActivationMode,
    (void *)GetNpadJoyAssignment,
    (void *)(int (*)(NpadControllerColor *, unsigned const &))GetNpadControllerColor,
    (void *)(int (*)(NpadControllerColor *, NpadControllerColor *, unsigned const &))GetNpadControllerColor,
    (void *)ShowControllerSupport,
    (void *)GetSixAxisSensorHandles,
    (void *)GetVibrationDeviceHandles,
    (void *)StartSixAxisSensor,
    (void *)StopSixAxisSensor,
    (void *)InitializeVibrationDevice,
    (void *)IsSixAxisSensorAtRest,
    (void *)GetSixAxisSensorState,
    (void *)GetVibrationDeviceInfo,
    (void *)GetActualVibrationValue,
    (void *)nn::os::AttachReadableHandleToSystemEvent,
};
