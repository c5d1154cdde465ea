/* SPDX-License-Identifier: MIT */
/*
 * tavexmsr_device.h: the handle API. Any number of readers/encoders per
 * process, one msr_device each, and card operations that block until the card
 * is swiped and that another thread can interrupt.
 *
 *     msr_device *dev;
 *     char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
 *     if (msr_open("/dev/ttyUSB0", 9600, &dev) != MSR_SUCCESS) ...
 *     int rc = msr_read_card(dev, 30000, t1, t2, t3);   // waits for a swipe
 *     if (rc == MSR_STATUS_OK) ...                      // the device read the card
 *     else puts(msr_result_text(rc));
 *     msr_close(dev);
 *
 * Conventions shared by every function here:
 *  - The device comes first. A NULL device, or a NULL pointer where a buffer is
 *    needed, returns MSR_PARAM_ERROR and sends nothing.
 *  - Results, frames, replies, buffers and time-outs are those of the flat
 *    function of the same name in tavexmsr.h (msr_comm_test is MSR_CommTest on
 *    this device, and so on); that header's comments hold for them.
 *  - Threads: calls on different devices run in parallel with no lock between
 *    them. Calls on one device from several threads are serialized by that
 *    device's own lock. msr_interrupt never blocks and may be called from any
 *    thread or from a signal handler. msr_close must not race any other call
 *    on the same device: the caller makes sure every other call on it has
 *    returned first.
 *  - Time-outs of the blocking calls are in milliseconds: -1 waits without
 *    limit, 0 does not wait, below -1 is MSR_PARAM_ERROR.
 *  - msr_open and msr_open_stream allocate the device; nothing else
 *    allocates. Nothing logs, throws or starts a thread.
 */
#ifndef TAVEXMSR_DEVICE_H
#define TAVEXMSR_DEVICE_H

#include "tavexmsr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One open reader/encoder. Opaque: made by msr_open, ended by msr_close. */
typedef struct msr_device msr_device;

/* ------------------------------------------------------------------------ */
/* Opening and closing                                                       */
/* ------------------------------------------------------------------------ */

/* Opens and configures the serial port as MSR_InitComm does (raw 8N1 at baud
 * bit/s, exclusive use) and makes a device for it. Returns MSR_SUCCESS with
 * *device set only when the port is open and configured. Otherwise nothing
 * stays open, *device is set to NULL and it returns MSR_LINK_ERROR (no such
 * port, no permission, in use, not a serial port, a rate the driver refuses),
 * or MSR_PARAM_ERROR for a NULL port or device pointer. Does not block beyond
 * the open itself.
 *
 * On failure errno (on Windows the thread's last error, GetLastError) holds
 * the cause, as MSR_InitComm leaves it; there is no device to ask
 * msr_last_os_error. POSIX: ENOENT or ENOTDIR no such port, EACCES no
 * permission, EBUSY in use (by another device, a program holding the port
 * exclusively, or this library's lock in another process), ENOTTY not a
 * serial port (a regular file, a FIFO, /dev/null), EISDIR a directory, ENXIO
 * or ENODEV nothing behind the device file, EINVAL a rate the driver refuses
 * or does not apply (or a NULL argument), ENOMEM no memory for the device, or
 * the error of the call that failed. Windows: CreateFileA's error
 * (ERROR_FILE_NOT_FOUND no such port, ERROR_ACCESS_DENIED in use),
 * ERROR_BAD_DEVICE not a character device, ERROR_INVALID_PARAMETER a rate
 * refused or not applied (or a NULL argument), ERROR_NOT_ENOUGH_MEMORY, or
 * the error of the call that could not configure the port (on what is no
 * serial port, such as NUL, GetCommState's). */
MSR_API int MSR_CALL msr_open(const char *port, int baud, msr_device **device);

/* Closes the port and frees the device. NULL is a no-op. No other call on the
 * same device may be running or start afterwards. */
MSR_API void MSR_CALL msr_close(msr_device *device);

/* A byte stream that stands in for a serial port: a virtual reader/encoder
 * in the same process, a test double, or a link of the caller's own. The
 * library calls these from the thread making a call on the device, one at a
 * time, except wake (see below). context is passed back to each; it must stay
 * valid until msr_close returns. */
typedef struct msr_stream {
  void *context;
  /* Writes up to length bytes (length >= 1), waiting at most timeout_ms
   * for room: the number taken (0 to length), or -1 when the stream has
   * failed or ended. The library calls it again for the rest. */
  int (MSR_CALL *write)(void *context, const unsigned char *bytes, int length, int timeout_ms);
  /* Copies up to capacity bytes (capacity >= 1) that have arrived into
   * buffer, without waiting: the number copied, 0 when none has arrived, or
   * -1 when the stream has failed or ended. */
  int (MSR_CALL *read)(void *context, unsigned char *buffer, int capacity);
  /* Sleeps until a byte can be read, timeout_ms passes (-1: no limit) or
   * wake is called: 1 when a byte can be read, 0 on a time-out or a wake,
   * -1 when the stream has failed or ended. A wake with no wait in progress
   * ends the next wait at once. */
  int (MSR_CALL *wait)(void *context, int timeout_ms);
  /* Ends the wait in progress, or the next one. Called by msr_interrupt, from
   * any thread; it must not block, and must be async-signal-safe if the
   * caller interrupts from a signal handler. */
  void (MSR_CALL *wake)(void *context);
  /* Called once when the device closes; may be NULL. */
  void (MSR_CALL *close)(void *context);
} msr_stream;

/* Makes a device on a byte stream instead of a serial port. The stream's
 * members are copied; all but close must be non-NULL. baud is the rate that
 * the stream stands for, as msr_open's (it sets how long a whole answer may
 * take). Returns MSR_SUCCESS with *device set, or MSR_PARAM_ERROR (a NULL
 * stream, member or device pointer, a rate of 0 or below; errno EINVAL) or
 * MSR_LINK_ERROR (no memory for the device; errno ENOMEM) with *device set
 * to NULL and the stream not used, close included (on Windows the last error
 * is ERROR_INVALID_PARAMETER or ERROR_NOT_ENOUGH_MEMORY). Every other function here, msr_close included, works
 * on such a device as on a serial one, with the same time-outs, which the
 * library measures itself: a send first reads and drops whatever the stream
 * has for it; a stream that fails (-1, or a count beyond what it was given)
 * gives MSR_LINK_ERROR as a port that fails does. The members are called
 * from C: they must not throw. */
MSR_API int MSR_CALL msr_open_stream(const msr_stream *stream, int baud, msr_device **device);

/* ------------------------------------------------------------------------ */
/* Device commands: each is the flat function of the same name, on device.   */
/* ------------------------------------------------------------------------ */

MSR_API int MSR_CALL msr_reset(msr_device *device);
MSR_API int MSR_CALL msr_do_cancel(msr_device *device);
MSR_API int MSR_CALL msr_comm_test(msr_device *device);
MSR_API int MSR_CALL msr_all_led_off(msr_device *device);
MSR_API int MSR_CALL msr_all_led_on(msr_device *device);
MSR_API int MSR_CALL msr_green_led_on(msr_device *device);
MSR_API int MSR_CALL msr_yellow_led_on(msr_device *device);
MSR_API int MSR_CALL msr_red_led_on(msr_device *device);
MSR_API int MSR_CALL msr_sensor_test(msr_device *device);
MSR_API int MSR_CALL msr_ram_test(msr_device *device);
MSR_API int MSR_CALL msr_set_leading_zero(msr_device *device, int a, int b);
MSR_API int MSR_CALL msr_check_leading_zero(msr_device *device, int *a, int *b);
MSR_API int MSR_CALL msr_select_bpi(msr_device *device, int bpi);
MSR_API int MSR_CALL msr_set_bpc(msr_device *device, int track1, int track2, int track3);
MSR_API int MSR_CALL msr_set_hico(msr_device *device);
MSR_API int MSR_CALL msr_set_loco(msr_device *device);
MSR_API int MSR_CALL msr_get_co_status(msr_device *device, unsigned char *status);
MSR_API int MSR_CALL msr_get_device_model(msr_device *device, char *model);
MSR_API int MSR_CALL msr_get_firmware_version(msr_device *device, char *version);

/* Arming a card operation; the answer comes when a card is swiped. */
MSR_API int MSR_CALL msr_read(msr_device *device);
MSR_API int MSR_CALL msr_raw_read(msr_device *device);
MSR_API int MSR_CALL msr_erase(msr_device *device, int tracks);
MSR_API int MSR_CALL msr_write(msr_device *device, const char *track1, const char *track2, const char *track3);
MSR_API int MSR_CALL msr_raw_write(msr_device *device, unsigned char *track1, unsigned char *track2,
                                   unsigned char *track3);

/* Polls: MSR_NO_DATA at once while nothing has arrived. */
MSR_API int MSR_CALL msr_get_write_erase_status(msr_device *device);
MSR_API int MSR_CALL msr_get_track_data(msr_device *device, char *track1, char *track2, char *track3);
MSR_API int MSR_CALL msr_get_raw_read_data(msr_device *device, unsigned char *track1, unsigned char *track2,
                                           unsigned char *track3);

/* ------------------------------------------------------------------------ */
/* Waiting                                                                   */
/* ------------------------------------------------------------------------ */

/* Sleeps in the kernel until the device's answer has begun to arrive, and
 * reads nothing. Returns 1 once a byte is waiting (a poll then collects the
 * answer), MSR_NO_DATA when timeout_ms passes first (-1: no limit),
 * MSR_INTERRUPTED when msr_interrupt was called during the wait or before it
 * (the interrupt is then used up), MSR_LINK_ERROR when the link fails (device
 * gone, line hung up), MSR_PARAM_ERROR for a NULL device or a timeout_ms below
 * -1. Blocks up to timeout_ms. */
MSR_API int MSR_CALL msr_wait_answer(msr_device *device, int timeout_ms);

/* Makes the wait in progress on device, or else its next one, return
 * MSR_INTERRUPTED at once. Never blocks; async-signal-safe; any thread. A NULL
 * device is a no-op. */
MSR_API void MSR_CALL msr_interrupt(msr_device *device);

/* ------------------------------------------------------------------------ */
/* Card operations in one call: arm, wait up to timeout_ms for the swipe,    */
/* collect the answer. Each returns the device's status byte (MSR_STATUS_OK   */
/* for success), MSR_NO_DATA at the time-out, MSR_INTERRUPTED, or             */
/* MSR_LINK_ERROR, MSR_REPLY_ERROR or MSR_PARAM_ERROR as its flat arming      */
/* function and poll do. On a time-out or an interrupt the cancel command is  */
/* sent before returning, so the device is never left armed. Outputs hold     */
/* what the poll left in them (see tavexmsr.h), or are untouched when no      */
/* answer was read. Block up to timeout_ms plus the answer's receive.         */
/* ------------------------------------------------------------------------ */

MSR_API int MSR_CALL msr_read_card(msr_device *device, int timeout_ms, char *track1, char *track2, char *track3);
MSR_API int MSR_CALL msr_raw_read_card(msr_device *device, int timeout_ms, unsigned char *track1,
                                       unsigned char *track2, unsigned char *track3);
MSR_API int MSR_CALL msr_write_card(msr_device *device, int timeout_ms, const char *track1, const char *track2,
                                    const char *track3);
MSR_API int MSR_CALL msr_raw_write_card(msr_device *device, int timeout_ms, unsigned char *track1,
                                        unsigned char *track2, unsigned char *track3);
MSR_API int MSR_CALL msr_erase_card(msr_device *device, int timeout_ms, int tracks);

/* ------------------------------------------------------------------------ */
/* Words                                                                     */
/* ------------------------------------------------------------------------ */

/* A short English phrase for a result code (MSR_LINK_ERROR and the others
 * below 0) or a device status byte (0 to 255; 48 reads as the device's
 * success, MSR_STATUS_OK; 0 as no answer in time, MSR_NO_DATA, since the
 * words of a time-out must not read as success). Unknown statuses get a
 * generic phrase naming the byte. Never NULL; the text is static. */
MSR_API const char *MSR_CALL msr_result_text(int code);

/* The operating system's error number (errno; GetLastError on Windows) of the
 * device's last link failure, 0 if there was none, or for a NULL device. On a
 * device on a byte stream: EIO (Windows: ERROR_BROKEN_PIPE) when the stream
 * failed, ETIMEDOUT (ERROR_TIMEOUT) when a time-out passed. */
MSR_API int MSR_CALL msr_last_os_error(const msr_device *device);

/* ------------------------------------------------------------------------ */
/* Checks of what a user gives, before anything is sent (no device traffic) */
/* ------------------------------------------------------------------------ */

/* The bits per character of tracks 1, 2 and 3 that the device records with
 * from power-on until msr_set_bpc changes them. */
#define MSR_POWER_ON_BPC_TRACK1 7
#define MSR_POWER_ON_BPC_TRACK2 5
#define MSR_POWER_ON_BPC_TRACK3 5

/*
 * The codes of the checks below, named once. Each entry: name, value, words
 * (msr_check_text). MSR_CHECK_OK passes; every other code refuses. Later
 * versions may add codes (and checks that return them): treat any code but
 * MSR_CHECK_OK as a refusal, and take its words from msr_check_text.
 */
#define MSR_CHECK_CODES(X)                                                                     \
    X(MSR_CHECK_OK, 0, "nothing to refuse")                                                    \
    X(MSR_HEX_NOT_A_DIGIT, 1, "is not a hex digit, a space or a tab")                          \
    X(MSR_HEX_LONE_DIGIT, 2, "has no second digit: each byte is two hex digits")               \
    X(MSR_HEX_NO_ROOM, 3, "begins a byte beyond the room given for the bytes")                 \
    X(MSR_TRACK_HOLDS_NUL, 11, "a NUL byte, where the track's string would end")               \
    X(MSR_TRACK_HOLDS_ESC, 12, "an ESC byte (0x1B), which the device would take for the next track's marker") \
    X(MSR_TRACK_HOLDS_BLOCK_END, 13,                                                           \
      "\"?\" followed by FS (3F 1C) in track 3, which the device would take for the end of the tracks") \
    X(MSR_TRACK_TOO_LONG, 14, "more characters than a track holds (255)")                      \
    X(MSR_TRACKS_TOO_LONG, 15, "more characters than one write frame carries (500, the three tracks together)") \
    X(MSR_TRACK_NOT_5_BIT, 16, "is not one of the characters 5 bits per character record: digits and : < = >") \
    X(MSR_TRACK_NOT_6_BIT, 17,                                                                 \
      "is not one of the characters 6 bits per character record: digits, spaces and punctuation, no letters") \
    X(MSR_TRACK_NOT_7_BIT, 18,                                                                 \
      "is not one of the characters 7 bits per character record: capital letters, digits, spaces and punctuation") \
    X(MSR_TRACK_NOT_8_BIT, 19,                                                                 \
      "is not one of the characters 8 bits per character record: printable ASCII characters") \
    X(MSR_TRACK_LOWER_CASE, 20,                                                                \
      "is lower case: 7 bits per character record capital letters, digits, spaces and punctuation") \
    X(MSR_TRACK_START_SENTINEL, 21, "is the start sentinel, which the device records by itself: leave it out") \
    X(MSR_TRACK_END_SENTINEL, 22, "is the end sentinel, which the device records by itself: leave it out")

#define MSR_DEFINE_CHECK_CODE(name, value, words) name = (value),
enum {
    MSR_CHECK_CODES(MSR_DEFINE_CHECK_CODE)
    /* Ends the list (see MSR_RESULT_CODES_END). Not a check code. */
    MSR_CHECK_CODES_END = 0
};
#undef MSR_DEFINE_CHECK_CODE

/* Reads hex text into bytes, by the one grammar of everything a user types
 * as hex: pairs of hex digits (0-9, A-F, a-f), each pair two digits side by
 * side, the pairs side by side or separated by runs of spaces and tabs, which
 * may also begin and end the text ("1B 73 3F", "1b733f", "\t1B  73"); empty
 * text or blanks alone are no bytes. Nothing else: no commas, colons, line
 * breaks or "0x". (CaulaHex keeps its own grammar.)
 *
 * text holds length characters, or, for a length of -1, runs to its NUL; a
 * NUL within length characters is refused like any other character. At most
 * capacity bytes are written to bytes (which may be NULL when capacity is 0).
 * *count is set to the number of bytes read and *offset to the offset (from
 * 0, in bytes of text) of the first character refused, or to length when
 * none is. Returns MSR_CHECK_OK; MSR_HEX_NOT_A_DIGIT at a character that is
 * neither a hex digit nor a blank; MSR_HEX_LONE_DIGIT at a pair's first digit
 * that a blank or the end follows; MSR_HEX_NO_ROOM at the first digit of the
 * pair that finds the bytes full (bytes and *count then hold the first
 * capacity bytes); or MSR_PARAM_ERROR with nothing written for a NULL text,
 * count or offset, a length below -1, a capacity below 0, or NULL bytes with
 * a capacity above 0. Front ends word a refusal as
 *   hex text: 'x' at offset 4 is not a hex digit, a space or a tab
 * with msr_check_text(code). */
MSR_API int MSR_CALL msr_parse_hex(const char *text, int length, unsigned char *bytes, int capacity, int *count,
                                   int *offset);

/* Checks that three character tracks can go in one write frame as they are
 * (msr_write, msr_write_card): the rules of the framing, in one place for
 * every front end. Track n holds length_n characters, or, for a length of -1,
 * runs to its NUL. Refused: a NUL (the string would end there) or an ESC (the
 * device takes it for the next track's marker) in any track; "?" followed by
 * FS in track 3 (the device takes it for the end of the tracks); more than
 * 255 characters in a track; more than MSR_MAX_WRITE_CHARACTERS together.
 *
 * bits_per_character is NULL for the framing's rules alone, or three values
 * (tracks 1, 2, 3), each 5 to 8: the bits per character the device records
 * each track with (MSR_POWER_ON_BPC_TRACK1..3 unless msr_set_bpc changed
 * them). Each character of a non-empty track is then checked against the set
 * its track's setting records, as the device checks it before it accepts a
 * write (otherwise it refuses with status 0x39, "9"): at 5 bits 0x30 to 0x3F
 * (digits and : ; < = > ?), at 6 bits 0x20 to 0x3F, at 7 bits 0x20 to 0x5F
 * (no lower case), at 8 bits printable ASCII, 0x20 to 0x7E; in every set the
 * sentinels are the device's own, never data: the start sentinel (";" at 5
 * bits, "%" at 6 to 8) and the end sentinel "?". A refusal of the set is
 * MSR_TRACK_NOT_5_BIT to MSR_TRACK_NOT_8_BIT by the track's setting,
 * MSR_TRACK_LOWER_CASE for a lower-case letter at 7 bits, or
 * MSR_TRACK_START_SENTINEL or MSR_TRACK_END_SENTINEL. At one character a
 * framing refusal comes before the set's.
 *
 * Returns MSR_CHECK_OK with *track and *offset set to 0, or the first refusal
 * found, track by track and character by character (a track's characters
 * before its length), with *track set to the track (1 to 3) and *offset to the
 * offset of the character from 0 (of the "?" for the block end; 255, the
 * first character beyond, for MSR_TRACK_TOO_LONG); MSR_TRACKS_TOO_LONG comes
 * last, with *track 0 and *offset MSR_MAX_WRITE_CHARACTERS. MSR_PARAM_ERROR with
 * nothing written for a NULL track pointer, track or offset, a length below
 * -1, or a bits_per_character value outside 5 to 8. Front ends word a set's
 * refusal as
 *   track 1: 'j' at position 1 is lower case: 7 bits per character record ...
 * with the position from 1 and msr_check_text(code). */
MSR_API int MSR_CALL msr_check_write(const char *track1, int length1, const char *track2, int length2,
                                     const char *track3, int length3, const int *bits_per_character, int *track,
                                     int *offset);

/* Words for a code of the checks above: the phrase of MSR_CHECK_CODES; for
 * codes below 0, msr_result_text's; a generic phrase for any other. Never
 * NULL; the text is static. */
MSR_API const char *MSR_CALL msr_check_text(int code);

#ifdef __cplusplus
}
#endif

#endif /* TAVEXMSR_DEVICE_H */
