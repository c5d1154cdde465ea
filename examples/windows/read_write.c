/* SPDX-License-Identifier: MIT */
/* Writes two tracks of a card and reads them back, with the flat API: the
 * Windows form of examples/read_write.c (it pauses with Sleep).
 * Usage: read_write [PORT]  (default COM3; \\.\COM12 above COM9) */
#include <stdio.h>
#include <windows.h>
#include <tavexmsr.h>

/* A card answer comes when a card is swiped: poll every 10 ms, for 30 s; a
 * status of MSR_NO_DATA (0) then means that nobody swiped one. */
enum { POLL_MS = 10, POLLS = 3000 };

int main(int argc, char **argv) {
    const char *port = argc > 1 ? argv[1] : "COM3";
    char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
    int status = MSR_NO_DATA, polls;

    if (MSR_InitComm(port, 9600) != MSR_SUCCESS) {
        fprintf(stderr, "cannot open %s\n", port);
        return 1;
    }
    if (MSR_CommTest() != MSR_CMD_OK) {                /* is a device there? */
        fprintf(stderr, "no reader/encoder answers on %s\n", port);
        MSR_ExitComm();
        return 2;
    }

    MSR_Write("B1234^CARDHOLDER", "1234=5678", "");    /* armed: swipe a card */
    puts("swipe a card to write it");
    for (polls = 0; polls < POLLS && (status = MSR_Get_Write_Erase_Status()) == MSR_NO_DATA; ++polls) {
        Sleep(POLL_MS);
    }
    if (status != MSR_STATUS_OK) {
        if (status == MSR_NO_DATA) MSR_DoCancel();     /* nobody swiped: disarm */
        fprintf(stderr, "the write failed (%d)\n", status);
        MSR_ExitComm();
        return 3;
    }

    MSR_Read();                                        /* armed: swipe it again */
    puts("swipe it again to read it");
    for (polls = 0; polls < POLLS && (status = MSR_GetTrackData(t1, t2, t3)) == MSR_NO_DATA; ++polls) {
        Sleep(POLL_MS);
    }
    if (status == MSR_NO_DATA) MSR_DoCancel();
    MSR_ExitComm();
    if (status != MSR_STATUS_OK) {
        fprintf(stderr, "the read failed (%d)\n", status);
        return 4;
    }
    printf("track 1: %s\ntrack 2: %s\n", t1, t2);
    return 0;
}
