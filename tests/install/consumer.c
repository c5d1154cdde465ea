/* SPDX-License-Identifier: MIT */
/* An application built against an installed library, as its users build one:
 * it writes a card on the device at argv[1] and reads it back. The install
 * tests build it with pkg-config and with CMake and run it on the emulator. */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <tavexmsr.h>

/* Polls until the device's answer is in, for at most 5 s. */
static int wait_for(int (*poll)(void *), void *context) {
    struct timespec step = {0, 10 * 1000 * 1000};
    int tries;
    for (tries = 0; tries < 500; ++tries) {
        int result = poll(context);
        if (result != MSR_NO_DATA) return result;
        nanosleep(&step, NULL);
    }
    return MSR_NO_DATA;
}

static int write_status(void *unused) {
    (void)unused;
    return MSR_Get_Write_Erase_Status();
}

static int track_data(void *tracks) {
    char (*t)[MSR_TRACK_BUFFER_SIZE] = tracks;
    return MSR_GetTrackData(t[0], t[1], t[2]);
}

int main(int argc, char **argv) {
    char version[MSR_VERSION_BUFFER_SIZE];
    char tracks[3][MSR_TRACK_BUFFER_SIZE];
    int status;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer PORT\n");
        return 2;
    }
    MSR_GetDLL_Ver(version);
    if (MSR_InitComm(argv[1], 9600) != MSR_SUCCESS) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    if (MSR_CommTest() != MSR_CMD_OK) {
        fprintf(stderr, "no link test answer\n");
        return 1;
    }
    MSR_Write("INSTALLED CONSUMER", "12345", "678");
    if ((status = wait_for(write_status, NULL)) != 0x30) {
        fprintf(stderr, "write: status %d\n", status);
        return 1;
    }
    MSR_Read();
    if ((status = wait_for(track_data, tracks)) != 0x30) {
        fprintf(stderr, "read: status %d\n", status);
        return 1;
    }
    MSR_ExitComm();
    if (strcmp(tracks[0], "INSTALLED CONSUMER") != 0 || strcmp(tracks[1], "12345") != 0 ||
        strcmp(tracks[2], "678") != 0) {
        fprintf(stderr, "read back \"%s\" \"%s\" \"%s\"\n", tracks[0], tracks[1], tracks[2]);
        return 1;
    }
    printf("%s: card written and read back\n", version);
    return 0;
}
