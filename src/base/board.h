// The controller board's library, as the natives call it. On the board the
// maker's libvurobot is linked; on a PC the simulated board implements the
// same declarations.
#ifndef JTUVRA_BOARD_H
#define JTUVRA_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

// Opaque handle of a bus device, as vnet_open returns it.
typedef void* VnetHandle;

int vb_init(int arg1, int arg2);
void* vb_alloc(int size);

VnetHandle vnet_open(const char* name, int arg1, int arg2, int arg3);
int vnet_printf(VnetHandle h, const char* format, ...);
int vnet_read_string(VnetHandle h, char* buffer, int maxLength, int terminator);

int tuv_getOSVersion(VnetHandle h, unsigned char* osMajor, unsigned char* osMinor,
                     unsigned char* protocolMajor, unsigned char* protocolMinor);

int vmot_SetMode(VnetHandle h, int mode);
int vmot_SetSampleTime(VnetHandle h, int value);
int vmot_SetMargin(VnetHandle h, int value);
int vmot_SetBlockedTime(VnetHandle h, int value);
int vmot_SetOptions(VnetHandle h, int value1, int value2);
int vmot_SetSpeedProfile(VnetHandle h, int value1, int value2);
int vmot_ResetError(VnetHandle h);
int vmot_ConfigurePID(VnetHandle h, int code, int p, int i, int d);
int vmot_SetLimits(VnetHandle h, int code, int lower, int upper);
int vmot_SetPoint(VnetHandle h, int code, int target);
int vmot_GetMeasure(VnetHandle h, int code);
int vmot_SearchLimits(VnetHandle h, int arg1, int arg2, int* first, int* second, int timeout);
int vmot_GetStatus(VnetHandle h, unsigned char* first, unsigned char* second);

#ifdef __cplusplus
}
#endif

#endif
