#include <jtuvra/jtuvra.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const int pixel = 0x302010;
    printf("red %d green %d blue %d\n", redPart(pixel), greenPart(pixel), bluePart(pixel));
    /* No robot link is open: the reading fails without touching the board. */
    int* proximity = readProximitySensors();
    printf("proximity %s\n", proximity == NULL ? "null" : "block");
    free(proximity);
    return 0;
}
