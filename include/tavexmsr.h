/* SPDX-License-Identifier: MIT */
/*
 * tavexmsr: drive a magnetic stripe card reader/encoder on a serial port.
 *
 * Usage in brief:
 *
 *     if (MSR_InitComm("/dev/ttyUSB0", 9600) != MSR_SUCCESS) ...
 *     if (MSR_CommTest() != MSR_CMD_OK) ...          // link test
 *     MSR_Read();                                    // arm a read, returns at once
 *     while ((rc = MSR_GetTrackData(t1, t2, t3)) == MSR_NO_DATA) sleep_a_little();
 *     MSR_ExitComm();
 *
 * Conventions shared by every function:
 *  - Results are 32-bit signed integers: the MSR_ codes below, or a status byte
 *    (0 to 255) that the device sent, passed through unchanged. The device's
 *    success status is the character "0", that is 48, the same value as MSR_CMD_OK.
 *  - Every buffer belongs to the caller; the library keeps no pointer after a call
 *    returns and allocates nothing. Output arguments are written only on success,
 *    unless a function says otherwise.
 *  - Card operations (read, write, erase) return as soon as their command is sent;
 *    the device answers when a card is swiped, and a poll collects that answer. A
 *    poll returns MSR_NO_DATA while nothing has arrived. Sending any command
 *    discards an answer that has arrived and has not been collected.
 *  - One port at a time. The library starts no thread of its own; each call
 *    holds the port's lock while it runs, so calls from several threads take
 *    turns, but an arming call and the polls that collect its answer belong to
 *    one caller: another thread's command in between discards that answer.
 *  - A call blocks at most for its send (100 ms + 100 ms per frame byte) and
 *    its receives (1000 ms + 1 ms per expected byte each; a receive also ends
 *    once more than 100 ms pass after a byte without a further one).
 */
#ifndef TAVEXMSR_H
#define TAVEXMSR_H

/* MSR_API marks the exported functions; MSR_CALL is their calling convention
 * (__stdcall on 32-bit Windows, where callers that load the library by name
 * expect it; the platform default elsewhere). */
#if defined(_WIN32)
#  if defined(TAVEXMSR_BUILDING)
#    define MSR_API __declspec(dllexport)
#  else
#    define MSR_API __declspec(dllimport)
#  endif
#  if defined(_M_IX86) || defined(__i386__)
#    define MSR_CALL __stdcall
#  else
#    define MSR_CALL
#  endif
#else
#  if defined(TAVEXMSR_BUILDING) && defined(__GNUC__)
#    define MSR_API __attribute__((visibility("default")))
#  else
#    define MSR_API
#  endif
#  define MSR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The library's result codes, named once. Each entry: name, value, meaning.
 * MSR_SUCCESS and MSR_NO_DATA share the value 0; a device status byte of 0 is
 * indistinguishable from either, and a status of 48 ("0") from MSR_CMD_OK.
 */
#define MSR_RESULT_CODES(X)                                                            \
    X(MSR_CMD_OK, 48, "the command was sent and, where a reply was read, acknowledged") \
    X(MSR_SUCCESS, 0, "success")                                                        \
    X(MSR_NO_DATA, 0, "nothing has arrived from the device yet")                        \
    X(MSR_LINK_ERROR, -1, "the serial link failed: no port, a failed write, or no complete answer in time") \
    X(MSR_REPLY_ERROR, -2, "the device's reply broke the protocol's layout")            \
    X(MSR_PARAM_ERROR, -3, "an argument was invalid (a null pointer, or data too long for one frame)") \
    X(MSR_INTERRUPTED, -4, "the wait was interrupted (msr_interrupt)")

#define MSR_DEFINE_RESULT_CODE(name, value, meaning) name = (value),
enum {
    MSR_RESULT_CODES(MSR_DEFINE_RESULT_CODE)
    /* Ends the list, so that no comma follows the last enumerator (C89 and
     * C++98 allow none). Not a result code. */
    MSR_RESULT_CODES_END = 0
};
#undef MSR_DEFINE_RESULT_CODE

/* Bytes a track buffer of MSR_GetTrackData or MSR_Get_RawRead_Data needs:
 * 255 characters and a NUL, or a count byte and 255 data bytes. */
enum { MSR_TRACK_BUFFER_SIZE = 256 };

/* Bytes MSR_GetDLL_Ver may write (32 characters and a NUL). */
enum { MSR_VERSION_BUFFER_SIZE = 33 };

/* Bytes MSR_Get_Firmware_Version writes (8 characters and a NUL). */
enum { MSR_FIRMWARE_BUFFER_SIZE = 9 };

/* The device's own success status: the character "0". It has the same value as
 * MSR_CMD_OK but another meaning: MSR_CMD_OK says the library's exchange went
 * through, MSR_STATUS_OK that the device reports success. */
enum { MSR_STATUS_OK = 0x30 };

/* The most a single write frame carries: characters of the three tracks of
 * MSR_Write together, and bytes of the three trimmed raw tracks of
 * MSR_Raw_Write together. */
enum { MSR_MAX_WRITE_CHARACTERS = 500 };
enum { MSR_MAX_RAW_WRITE_BYTES = 497 };

/* The link's time-outs, in milliseconds. A send may take
 * MSR_SEND_TIMEOUT_MS + MSR_SEND_TIMEOUT_PER_BYTE_MS per frame byte; a receive
 * ends MSR_RECEIVE_TIMEOUT_MS + MSR_RECEIVE_TIMEOUT_PER_BYTE_MS per expected
 * byte after it began, or once more than MSR_RECEIVE_INTERVAL_MS pass after a
 * byte without a further one. */
enum { MSR_SEND_TIMEOUT_MS = 100 };
enum { MSR_SEND_TIMEOUT_PER_BYTE_MS = 100 };
enum { MSR_RECEIVE_TIMEOUT_MS = 1000 };
enum { MSR_RECEIVE_TIMEOUT_PER_BYTE_MS = 1 };
enum { MSR_RECEIVE_INTERVAL_MS = 100 };

/* A poll that has begun to read an answer (MSR_GetTrackData,
 * MSR_Get_RawRead_Data and their handle forms) also ends, with
 * MSR_LINK_ERROR, once the whole answer has taken longer than
 *
 *   MSR_RECEIVE_TIMEOUT_MS + ceil(largest * MSR_LINE_BITS_PER_BYTE * 1000 / rate) ms
 *
 * where rate is the bit rate the port was opened with (9600 when it was 0 or
 * below) and largest the most bytes the poll accepts in one answer:
 * MSR_TRACK_ANSWER_MAX_BYTES or MSR_RAW_ANSWER_MAX_BYTES. So any answer sent
 * steadily at the port's rate fits, however slow the rate, and a device that
 * trickles its answer cannot hold a call for longer: 1810 ms and 3134 ms at
 * 9600 bit/s. MSR_Get_Write_Erase_Status reads its 2 bytes in one receive. */
enum { MSR_LINE_BITS_PER_BYTE = 10 }; /* start bit, 8 data bits, stop bit */
enum { MSR_TRACK_ANSWER_MAX_BYTES = 777 };
enum { MSR_RAW_ANSWER_MAX_BYTES = 2048 };

/* ------------------------------------------------------------------------ */
/* Port and version                                                          */
/* ------------------------------------------------------------------------ */

/* Writes the library's version text and a NUL into version (at most
 * MSR_VERSION_BUFFER_SIZE bytes). Returns MSR_SUCCESS, or MSR_PARAM_ERROR for a
 * null pointer. No device traffic. */
MSR_API int MSR_CALL MSR_GetDLL_Ver(char *version);

/* Opens and configures the serial port: raw 8 data bits, no parity, one stop
 * bit, baud bits per second, exclusive use. port is handed to the platform
 * unchanged ("/dev/ttyUSB0", "COM3", "\\\\.\\COM10"). A port already open is
 * closed first. Returns MSR_SUCCESS, or MSR_LINK_ERROR when the port cannot be
 * opened (no such device, no permission, in use, null name, a device that is
 * no serial port: a regular file, a FIFO, /dev/null, which is closed at once
 * and never written to) or configured (a rate the driver rejects, 0 or below
 * included, or one it does not apply: read back more than 2% off); after a
 * configuration failure the port stays open until MSR_ExitComm. On failure
 * errno (on Windows the thread's last error) holds the cause, as msr_open
 * leaves it (tavexmsr_device.h). */
MSR_API int MSR_CALL MSR_InitComm(const char *port, int baud);

/* Closes the port, if one is open. Returns MSR_SUCCESS. */
MSR_API int MSR_CALL MSR_ExitComm(void);

/* ------------------------------------------------------------------------ */
/* Send-only commands: MSR_CMD_OK once the whole frame was written,           */
/* MSR_LINK_ERROR when it could not be (no port, device gone, write time-out). */
/* ------------------------------------------------------------------------ */

/* ESC "a": resets the device; also ends an armed card operation. */
MSR_API int MSR_CALL MSR_Reset(void);
/* ESC "a": abandons an armed card operation (the same frame as MSR_Reset). */
MSR_API int MSR_CALL MSR_DoCancel(void);
/* ESC "r": arms a character read; collect the card with MSR_GetTrackData. */
MSR_API int MSR_CALL MSR_Read(void);
/* ESC "m": arms a raw read; collect the card with MSR_Get_RawRead_Data. */
MSR_API int MSR_CALL MSR_Raw_Read(void);
/* ESC "c" tracks: arms an erase of the tracks that the device's selection value
 * names (low 8 bits sent); collect the outcome with MSR_Get_Write_Erase_Status. */
MSR_API int MSR_CALL MSR_Erase(int tracks);
/* ESC 81 to ESC 85: all LEDs off, all on, green, yellow, red on. */
MSR_API int MSR_CALL MSR_All_LED_Off(void);
MSR_API int MSR_CALL MSR_All_LED_On(void);
MSR_API int MSR_CALL MSR_Green_LED_On(void);
MSR_API int MSR_CALL MSR_Yellow_LED_On(void);
MSR_API int MSR_CALL MSR_Red_LED_On(void);
/* ESC 86: starts the device's sensor test; its answer is not read. */
MSR_API int MSR_CALL MSR_Sensor_Test(void);

/* ------------------------------------------------------------------------ */
/* Commands with a fixed-size reply. Each returns MSR_LINK_ERROR when the     */
/* frame could not be sent or the reply did not arrive in full in time, and   */
/* MSR_REPLY_ERROR when the reply does not begin with ESC. Outputs are        */
/* written only when the result is neither.                                  */
/* ------------------------------------------------------------------------ */

/* ESC "e", reply ESC "y": MSR_CMD_OK for exactly that reply, else
 * MSR_REPLY_ERROR. */
MSR_API int MSR_CALL MSR_CommTest(void);
/* ESC 87, reply ESC status: returns the status. */
MSR_API int MSR_CALL MSR_Ram_Test(void);
/* ESC "z" a b, reply ESC status: sets the leading-zero values of the tracks
 * (low 8 bits of each sent); returns the status. */
MSR_API int MSR_CALL MSR_Set_Leading_Zero(int a, int b);
/* ESC "l", reply ESC x y: stores x in *a and y in *b (0 to 255) and returns
 * MSR_CMD_OK; MSR_PARAM_ERROR and nothing sent if either pointer is null. */
MSR_API int MSR_CALL MSR_Check_Leading_Zero(int *a, int *b);
/* ESC "b" bpi, reply ESC status: selects a recording density (low 8 bits sent);
 * returns the status. */
MSR_API int MSR_CALL MSR_Select_BPI(int bpi);
/* ESC "o" a b c, reply of 5 bytes, ESC status and three unused bytes: sets the
 * bits per character of tracks 1, 2 and 3; returns the status. */
MSR_API int MSR_CALL MSR_Set_BPC(int track1, int track2, int track3);
/* ESC "x" / ESC "y", reply ESC and one unused byte: selects high / low
 * coercivity; returns MSR_CMD_OK. */
MSR_API int MSR_CALL MSR_Set_HiCo(void);
MSR_API int MSR_CALL MSR_Set_LoCo(void);
/* ESC "d", reply ESC x: stores x (the coercivity status) in *status and returns
 * MSR_CMD_OK; MSR_PARAM_ERROR and nothing sent for a null pointer. */
MSR_API int MSR_CALL MSR_Get_CoStatus(unsigned char *status);
/* ESC "t", reply ESC x and one unused byte: stores the model character x in
 * *model (no terminator) and returns MSR_CMD_OK; MSR_PARAM_ERROR and nothing
 * sent for a null pointer. */
MSR_API int MSR_CALL MSR_Get_Device_Model(char *model);
/* ESC "v", reply ESC and 8 characters: stores them and a NUL in version
 * (MSR_FIRMWARE_BUFFER_SIZE bytes) and returns MSR_CMD_OK; MSR_PARAM_ERROR and
 * nothing sent for a null pointer. */
MSR_API int MSR_CALL MSR_Get_Firmware_Version(char *version);

/* The device has no buzzer command: sends nothing, ignores its arguments and
 * returns MSR_CMD_OK. */
MSR_API int MSR_CALL MSR_CtrlBUZZ(unsigned char *unused, unsigned char unused_value);

/* ------------------------------------------------------------------------ */
/* Polls. They send nothing and clear nothing. Each returns MSR_NO_DATA while */
/* nothing is waiting (nothing is read then), MSR_LINK_ERROR when no port is  */
/* open, the port's query fails (device gone) or the answer stops arriving,   */
/* MSR_REPLY_ERROR when the answer breaks the layout, otherwise the device's  */
/* status byte (a status of 0 looks like MSR_NO_DATA). Once a byte is waiting */
/* a poll reads the whole answer; after an error the rest stays queued.       */
/* ------------------------------------------------------------------------ */

/* Collects the answer ESC status to MSR_Write, MSR_Raw_Write or MSR_Erase. */
MSR_API int MSR_CALL MSR_Get_Write_Erase_Status(void);

/* ------------------------------------------------------------------------ */
/* Track data as character strings                                           */
/* ------------------------------------------------------------------------ */

/* ESC "w" and a track block holding the three strings as they are (empty
 * strings allowed): writes them to the next card swiped; collect the outcome
 * with MSR_Get_Write_Erase_Status. Returns MSR_CMD_OK once sent,
 * MSR_LINK_ERROR when the frame could not be written, MSR_PARAM_ERROR and
 * nothing sent when a string is null or the three hold more than 500
 * characters together. */
MSR_API int MSR_CALL MSR_Write(const char *track1, const char *track2, const char *track3);

/* Poll after MSR_Read: parses the device's track block into three strings of
 * at most 255 characters, each buffer MSR_TRACK_BUFFER_SIZE bytes. A longer
 * track is MSR_REPLY_ERROR. MSR_PARAM_ERROR and nothing read when a buffer is
 * null. After an error the buffers may hold part of the data, NUL-terminated. */
MSR_API int MSR_CALL MSR_GetTrackData(char *track1, char *track2, char *track3);

/* ------------------------------------------------------------------------ */
/* Raw track data as counted bytes: index 0 holds the count (0 to 255),       */
/* indexes 1 to count the track's bytes, any values.                          */
/* ------------------------------------------------------------------------ */

/* ESC "n" and a raw track block: writes the three byte blocks to the next card
 * swiped; collect the outcome with MSR_Get_Write_Erase_Status. Trailing zero
 * bytes are trimmed first (a count above 1 shrinks while its last byte is 0)
 * and the trimmed count is written back into index 0 of each buffer. Returns
 * MSR_CMD_OK once sent, MSR_LINK_ERROR when the frame could not be written,
 * MSR_PARAM_ERROR with the buffers untouched and nothing sent when a buffer is
 * null or the trimmed counts add up to more than 497. */
MSR_API int MSR_CALL MSR_Raw_Write(unsigned char *track1, unsigned char *track2, unsigned char *track3);

/* Poll after MSR_Raw_Read: fills the counted buffer (MSR_TRACK_BUFFER_SIZE
 * bytes) of each track whose section arrives; a track without a section keeps
 * its buffer untouched. MSR_PARAM_ERROR and nothing read when a buffer is null. */
MSR_API int MSR_CALL MSR_Get_RawRead_Data(unsigned char *track1, unsigned char *track2, unsigned char *track3);

/* ------------------------------------------------------------------------ */
/* Hex text helpers (no device traffic)                                       */
/* ------------------------------------------------------------------------ */

/* Value of the hexadecimal digit *c (0 to 15); 32 for a space or ","; 255 for
 * anything else, a null pointer included. */
MSR_API unsigned char MSR_CALL ASCII_HEX(const char *c);

/* Converts text of hexadecimal byte pairs ("1B 73,3F") into bytes: pairs are
 * separated by exactly one character of any kind and any further spaces; input
 * ends at the NUL or at a ":" where a pair's digit is expected. Returns the
 * number of bytes completed, or -1 for empty text, a character that is not a
 * digit where one is needed, a lone final digit, or a null argument. out must
 * hold (length of text + 2) / 3 bytes; after -1 the bytes before the faulty
 * pair are valid and the faulty pair's byte has been overwritten. */
MSR_API int MSR_CALL CaulaHex(const char *text, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif /* TAVEXMSR_H */
