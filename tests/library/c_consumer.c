/* SPDX-License-Identifier: MIT */
/* A C program that uses the library as an application would: the header
 * compiles as C and the shared library links and runs. */
#include <stdio.h>
#include <string.h>

#include "tavexmsr.h"

int main(void) {
    char version[MSR_VERSION_BUFFER_SIZE];
    unsigned char bytes[4];
    if (MSR_GetDLL_Ver(version) != MSR_SUCCESS || strcmp(version, "Tavex API v1.0") != 0) {
        return 1;
    }
    if (CaulaHex("1B 73", bytes) != 2 || bytes[0] != 0x1B || bytes[1] != 0x73) {
        return 2;
    }
    if (MSR_InitComm("/dev/tavex-no-such-port", 9600) != MSR_LINK_ERROR) {
        return 3;
    }
    printf("%s\n", version);
    return MSR_ExitComm();
}
