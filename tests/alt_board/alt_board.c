/* Another board library with the same header as the simulated board, written
 * only to its contracts: different handles, reply lines without a line end,
 * its own values. The natives must work on it unchanged. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/board.h"

/* Only the addresses of these serve, as the handles; their values are never read. */
static char robot, pan, tilt;
/* One reply for the whole library: vnet_printf overwrites it and vnet_read_string copies it
   without clearing it, so a second read gives the same line again. It is empty until the first
   command. */
static char reply[128];
static int panTarget, tiltTarget;

int vb_init(int a, int b) { return a == 0 && b == 0 ? 0 : -1; }
void* vb_alloc(int size) { return malloc((size_t)size); }

VnetHandle vnet_open(const char* name, int a, int b, int c) {
    /* Any other arguments give NULL, even with a known name. */
    if (a != -1 || b != 0 || c != 0) return NULL;
    if (strcmp(name, "Tuvra:Robot") == 0) return &robot;
    if (strcmp(name, "VuroMotorLE:PriMotor1") == 0) return &pan;
    if (strcmp(name, "VuroMotorLE:PriMotor2") == 0) return &tilt;
    return NULL;
}

int vnet_printf(VnetHandle h, const char* format, ...) {
    if (h != &robot) return -3;
    char line[64];
    va_list args;
    va_start(args, format);
    /* n is the length of the full text, even where line holds only its first 63 characters; the
       caller gets that length. The reply depends on the first character alone. */
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    switch (line[0]) {
        case 'D':
        case 'C':
        case 'L':
        /* In ASCII a small letter lies 32 above its capital: 'D' (68) is answered with 'd' (100). */
        case 'Q': snprintf(reply, sizeof reply, "%c", line[0] + 32); break;
        case 'E': snprintf(reply, sizeof reply, "e,7,-7"); break;
        case 'S': snprintf(reply, sizeof reply, "s,50"); break;
        case 'M': snprintf(reply, sizeof reply, "m,10"); break;
        case 'K': snprintf(reply, sizeof reply, "k,0,0,1,0,0,0"); break;
        case 'N': snprintf(reply, sizeof reply, "n,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"); break;
        case 'V': snprintf(reply, sizeof reply, "v,1,2,3,4"); break;
        default: snprintf(reply, sizeof reply, "?"); break;
    }
    return n;
}

int vnet_read_string(VnetHandle h, char* buffer, int maxLength, int terminator) {
    (void)terminator;
    if (h != &robot) return -4;
    int n = (int)strlen(reply);
    /* The buffer needs room for maxLength + 1 bytes, as the closing zero comes on top. With "s,50"
       and a maxLength of 2 the caller gets "s," and the result 2. */
    if (n > maxLength) n = maxLength;
    memcpy(buffer, reply, (size_t)n);
    buffer[n] = '\0';
    return n;
}

int tuv_getOSVersion(VnetHandle h, unsigned char* a, unsigned char* b, unsigned char* c,
                     unsigned char* d) {
    if (h != &robot) return -1;
    *a = 9, *b = 8, *c = 7, *d = 6;
    return 0;
}

/* The verdict that the motor calls below share: 0 for pan or tilt, -1 for any other handle, the
   robot's and NULL included. */
static int motor(VnetHandle h) { return h == &pan || h == &tilt ? 0 : -1; }
int vmot_SetMode(VnetHandle h, int v) {
    (void)v;
    return motor(h);
}
int vmot_SetSampleTime(VnetHandle h, int v) {
    (void)v;
    return motor(h);
}
int vmot_SetMargin(VnetHandle h, int v) {
    (void)v;
    return motor(h);
}
int vmot_SetBlockedTime(VnetHandle h, int v) {
    (void)v;
    return motor(h);
}
int vmot_SetOptions(VnetHandle h, int a, int b) {
    (void)a, (void)b;
    return motor(h);
}
int vmot_SetSpeedProfile(VnetHandle h, int a, int b) {
    (void)a, (void)b;
    return motor(h);
}
int vmot_ResetError(VnetHandle h) { return motor(h); }
int vmot_ConfigurePID(VnetHandle h, int code, int p, int i, int d) {
    (void)code, (void)p, (void)i, (void)d;
    return motor(h);
}
int vmot_SetLimits(VnetHandle h, int code, int lower, int upper) {
    (void)code, (void)lower, (void)upper;
    return motor(h);
}
int vmot_SetPoint(VnetHandle h, int code, int target) {
    /* Just code 1 moves a target; another code changes nothing, yet still returns 0 for a motor. */
    if (code == 1 && h == &pan) panTarget = target;
    if (code == 1 && h == &tilt) tiltTarget = target;
    return motor(h);
}
int vmot_GetMeasure(VnetHandle h, int code) {
    (void)code;
    /* A motor seems to arrive at once: the measure is the last target set, or 0 before the first,
       whatever the code. */
    return h == &pan ? panTarget : tiltTarget;
}
/* No search takes place: the limits are fixed, the larger one first, and the targets stay as they
   were. */
int vmot_SearchLimits(VnetHandle h, int a, int b, int* first, int* second, int timeout) {
    (void)a, (void)b, (void)timeout;
    *first = 500, *second = -500;
    return motor(h);
}
int vmot_GetStatus(VnetHandle h, unsigned char* first, unsigned char* second) {
    *first = 0xff, *second = h == &tilt ? 0x10 : 0x00;
    return motor(h);
}
