// SPDX-License-Identifier: MIT
// Checks of what the caller gives, made before anything is sent. What a
// character track can carry is the library's own check (msr_check_write),
// the one the tool, the station and the Python package ask too.
using System;
using System.Threading;

namespace Tavex.Msr
{
    internal static class Arguments
    {
        /// <summary>A time-out as the library's milliseconds (-1: no limit), rounded up.</summary>
        internal static int TimeoutMs(TimeSpan timeout, string name = "timeout")
        {
            if (timeout == Timeout.InfiniteTimeSpan) return -1;
            if (timeout < TimeSpan.Zero)
                throw new ArgumentOutOfRangeException(name, timeout,
                    "a time-out is 0 or more, or Timeout.InfiniteTimeSpan to wait without limit");
            long milliseconds = (timeout.Ticks + TimeSpan.TicksPerMillisecond - 1) / TimeSpan.TicksPerMillisecond;
            if (milliseconds > int.MaxValue)
                throw new ArgumentOutOfRangeException(name, timeout,
                    $"a time-out is at most {int.MaxValue} ms, or Timeout.InfiniteTimeSpan to wait without limit");
            return (int)milliseconds;
        }

        internal static void Port(string port)
        {
            if (port == null) throw new ArgumentNullException(nameof(port));
            if (port.Length == 0) throw new ArgumentException("the port name is empty", nameof(port));
            if (port.IndexOf('\0') >= 0)
                throw new ArgumentException("the port name holds a NUL character", nameof(port));
        }

        internal static void Baud(int baud)
        {
            if (baud <= 0)
                throw new ArgumentOutOfRangeException(nameof(baud), baud, "a bit rate is positive, such as 9600");
        }

        /// <summary>A setting sent as one byte.</summary>
        internal static int Byte(int value, string name)
        {
            if (value < 0 || value > 255) throw new ArgumentOutOfRangeException(name, value, "0 to 255");
            return value;
        }

        internal static int EraseSelection(Tracks tracks)
        {
            if (tracks == Tracks.None || (tracks & ~Tracks.All) != 0)
                throw new ArgumentException(
                    $"tracks must name one to three of Track1, Track2 and Track3, not {(int)tracks}", nameof(tracks));
            return (int)tracks;  // the device's selection: bit 0 track 1, bit 1 track 2, bit 2 track 3
        }

        /// <summary>
        /// Three character tracks as the NUL-terminated bytes written, checked by
        /// the library against the write frame's rules and, with settings, the
        /// characters each track records at its bits per character.
        /// </summary>
        internal static byte[][] CharacterTracks(string track1, string track2, string track3, int[] settings)
        {
            string[] texts = { track1, track2, track3 };
            var data = new byte[3][];
            for (int n = 0; n < 3; ++n) data[n] = Ascii(texts[n], "track" + (n + 1));
            int code = NativeMethods.msr_check_write(data[0], texts[0].Length, data[1], texts[1].Length,
                data[2], texts[2].Length, settings, out int track, out int offset);
            if (code != NativeMethods.CheckOk) throw Refusal(texts, settings, code, track, offset);
            return data;
        }

        private static byte[] Ascii(string text, string name)
        {
            if (text == null) throw new ArgumentNullException(name, "a blank track is \"\", not null");
            var bytes = new byte[text.Length + 1];  // and the NUL that ends it
            for (int i = 0; i < text.Length; ++i)
            {
                if (text[i] > 0x7F)
                    throw new ArgumentException(
                        $"{name}: {Shown(text[i])} at position {i + 1}: tracks hold ASCII characters only", name);
                bytes[i] = (byte)text[i];
            }
            return bytes;
        }

        private static ArgumentException Refusal(string[] texts, int[] settings, int code, int track, int offset)
        {
            string words = NativeMethods.CheckText(code);
            if (code == NativeMethods.TracksTooLong)
            {
                int total = texts[0].Length + texts[1].Length + texts[2].Length;
                return new ArgumentException($"the three tracks hold {total} characters together: {words}");
            }
            if (track < 1 || track > 3) return new ArgumentException($"the tracks: {words}");
            string name = "track" + track;
            string text = texts[track - 1];
            if (code == NativeMethods.TrackTooLong)
                return new ArgumentException($"track {track} has {text.Length} characters: {words}", name);
            string message = $"track {track}: {Shown(text[offset])} at position {offset + 1} {words}";
            if (code >= NativeMethods.TrackNot5Bit && code <= NativeMethods.TrackEndSentinel)
                message += $" (bits per character {settings[0]}, {settings[1]}, {settings[2]})";
            else
                message = $"track {track}: {Shown(text[offset])} at position {offset + 1}: {words}; "
                          + "a character write cannot carry it (WriteRawCard writes bytes as they are)";
            return new ArgumentException(message, name);
        }

        /// <summary>A refused character in words: 'x', or U+001B for a control character.</summary>
        private static string Shown(char character) =>
            character > 0x20 && character < 0x7F ? $"'{character}'" : $"U+{(int)character:X4}";

        /// <summary>Three raw tracks as the library's counted buffers: a count byte, then up to 255 bytes.</summary>
        internal static byte[][] RawTracks(byte[] track1, byte[] track2, byte[] track3)
        {
            byte[][] tracks = { track1, track2, track3 };
            var buffers = new byte[3][];
            for (int n = 0; n < 3; ++n)
            {
                string name = "track" + (n + 1);
                if (tracks[n] == null) throw new ArgumentNullException(name, "a blank track is an empty array, not null");
                if (tracks[n].Length > NativeMethods.TrackBufferSize - 1)
                    throw new ArgumentException(
                        $"track {n + 1} holds {tracks[n].Length} bytes; a raw track holds at most 255", name);
                buffers[n] = new byte[NativeMethods.TrackBufferSize];
                buffers[n][0] = (byte)tracks[n].Length;
                Array.Copy(tracks[n], 0, buffers[n], 1, tracks[n].Length);
            }
            return buffers;
        }
    }
}
