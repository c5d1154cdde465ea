// SPDX-License-Identifier: MIT
// The card operations: each arms the device, waits for the swipe and
// collects the answer, in one library call.
using System;
using System.Threading;
using System.Threading.Tasks;

namespace Tavex.Msr
{
    public sealed partial class Encoder
    {
        /// <summary>Reads the three tracks of the next card swiped, as text.</summary>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <returns>The card's tracks; a blank track is "".</returns>
        /// <exception cref="TimeoutException">No card was swiped in time; the read was cancelled on the device.</exception>
        /// <exception cref="DeviceRefusedException">The device reported a failed read; its Card holds the tracks that did read.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        /// <exception cref="ObjectDisposedException">The encoder is disposed, or was disposed during the wait.</exception>
        public Card ReadCard(TimeSpan timeout) => ReadCardIn(Arguments.TimeoutMs(timeout), CancellationToken.None);

        /// <summary>Reads the three tracks of the next card swiped, as text, without blocking the caller.</summary>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <param name="cancel">Cancelling it interrupts the wait and cancels the read on the device; the task ends as cancelled.</param>
        /// <returns>The card's tracks, as <see cref="ReadCard"/> returns them; its exceptions end the task.</returns>
        public Task<Card> ReadCardAsync(TimeSpan timeout, CancellationToken cancel = default(CancellationToken))
        {
            int milliseconds = Arguments.TimeoutMs(timeout);
            return Start(() => ReadCardIn(milliseconds, cancel), cancel);
        }

        private Card ReadCardIn(int milliseconds, CancellationToken cancel) => Run(device =>
        {
            byte[] t1 = Track(), t2 = Track(), t3 = Track();
            try
            {
                int code = Wait("reading a card", device, cancel,
                    () => NativeMethods.msr_read_card(device, milliseconds, t1, t2, t3));
                var card = new Card(Text(t1), Text(t2), Text(t3));
                Results.CheckCardOperation("reading a card", code, device, milliseconds, card);
                return card;
            }
            finally
            {
                Wipe(t1, t2, t3);
            }
        });

        /// <summary>Writes text to the tracks of the next card swiped; an empty track ("") is left as it is.</summary>
        /// <param name="track1">Track 1's characters (at the power-on 7 bits per character: capital letters, digits, spaces and punctuation).</param>
        /// <param name="track2">Track 2's characters (at 5 bits: digits and : &lt; = &gt;).</param>
        /// <param name="track3">Track 3's characters (at 5 bits: digits and : &lt; = &gt;).</param>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <exception cref="ArgumentException">
        /// Before anything is sent, naming the track, the position and the reason:
        /// a character the track does not record at its bits per character (those of
        /// <see cref="SetBitsPerCharacter"/>, else the power-on 7, 5, 5), a sentinel,
        /// a character that is not ASCII, more than 255 characters in a track or
        /// 500 together; the library's check, as the tool's.
        /// </exception>
        /// <exception cref="TimeoutException">No card was swiped in time; the write was cancelled on the device.</exception>
        /// <exception cref="DeviceRefusedException">The device refused the data or could not write the card.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        /// <exception cref="ObjectDisposedException">The encoder is disposed, or was disposed during the wait.</exception>
        public void WriteCard(string track1, string track2, string track3, TimeSpan timeout) =>
            WriteCardIn(CheckedTracks(track1, track2, track3), Arguments.TimeoutMs(timeout), CancellationToken.None);

        /// <summary>Writes text to the tracks of the next card swiped, without blocking the caller.</summary>
        /// <param name="track1">Track 1's characters, as for <see cref="WriteCard"/>.</param>
        /// <param name="track2">Track 2's characters.</param>
        /// <param name="track3">Track 3's characters.</param>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <param name="cancel">Cancelling it interrupts the wait and cancels the write on the device; the task ends as cancelled.</param>
        /// <returns>The write; <see cref="WriteCard"/>'s exceptions end it, but for ArgumentException, thrown here before anything is sent.</returns>
        public Task WriteCardAsync(string track1, string track2, string track3, TimeSpan timeout,
            CancellationToken cancel = default(CancellationToken))
        {
            byte[][] data = CheckedTracks(track1, track2, track3);
            int milliseconds = Arguments.TimeoutMs(timeout);
            return Start(() => WriteCardIn(data, milliseconds, cancel), cancel);
        }

        private byte[][] CheckedTracks(string track1, string track2, string track3)
        {
            int[] settings = Volatile.Read(ref bitsPerCharacter);
            return Arguments.CharacterTracks(track1, track2, track3, settings);
        }

        private bool WriteCardIn(byte[][] data, int milliseconds, CancellationToken cancel) => Run(device =>
        {
            try
            {
                int code = Wait("writing a card", device, cancel,
                    () => NativeMethods.msr_write_card(device, milliseconds, data[0], data[1], data[2]));
                Results.CheckCardOperation("writing a card", code, device, milliseconds);
                return true;
            }
            finally
            {
                Wipe(data[0], data[1], data[2]);
            }
        });

        /// <summary>Reads the three tracks of the next card swiped as the bytes on the stripe.</summary>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <returns>The card's raw tracks; a blank track is empty.</returns>
        /// <exception cref="TimeoutException">No card was swiped in time; the read was cancelled on the device.</exception>
        /// <exception cref="DeviceRefusedException">The device reported a failed read.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        /// <exception cref="ObjectDisposedException">The encoder is disposed, or was disposed during the wait.</exception>
        public RawCard ReadRawCard(TimeSpan timeout) => ReadRawCardIn(Arguments.TimeoutMs(timeout), CancellationToken.None);

        /// <summary>Reads the raw tracks of the next card swiped, without blocking the caller.</summary>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <param name="cancel">Cancelling it interrupts the wait and cancels the read on the device; the task ends as cancelled.</param>
        /// <returns>The raw tracks, as <see cref="ReadRawCard"/> returns them; its exceptions end the task.</returns>
        public Task<RawCard> ReadRawCardAsync(TimeSpan timeout, CancellationToken cancel = default(CancellationToken))
        {
            int milliseconds = Arguments.TimeoutMs(timeout);
            return Start(() => ReadRawCardIn(milliseconds, cancel), cancel);
        }

        private RawCard ReadRawCardIn(int milliseconds, CancellationToken cancel) => Run(device =>
        {
            byte[] t1 = Track(), t2 = Track(), t3 = Track();
            try
            {
                int code = Wait("reading a card's raw tracks", device, cancel,
                    () => NativeMethods.msr_raw_read_card(device, milliseconds, t1, t2, t3));
                Results.CheckCardOperation("reading a card's raw tracks", code, device, milliseconds);
                return new RawCard(Counted(t1), Counted(t2), Counted(t3));
            }
            finally
            {
                Wipe(t1, t2, t3);
            }
        });

        /// <summary>Writes bytes to the tracks of the next card swiped; an empty track is left as it is.</summary>
        /// <param name="track1">Track 1's bytes, at most 255.</param>
        /// <param name="track2">Track 2's bytes, at most 255.</param>
        /// <param name="track3">Track 3's bytes, at most 255.</param>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <exception cref="ArgumentException">
        /// Before anything is sent: a track of more than 255 bytes, or more than 497
        /// together once trailing zero bytes are left out (the stripe beyond is blank).
        /// </exception>
        /// <exception cref="TimeoutException">No card was swiped in time; the write was cancelled on the device.</exception>
        /// <exception cref="DeviceRefusedException">The device could not write the card.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        /// <exception cref="ObjectDisposedException">The encoder is disposed, or was disposed during the wait.</exception>
        public void WriteRawCard(byte[] track1, byte[] track2, byte[] track3, TimeSpan timeout) =>
            WriteRawCardIn(Arguments.RawTracks(track1, track2, track3), Arguments.TimeoutMs(timeout),
                CancellationToken.None);

        /// <summary>Writes bytes to the tracks of the next card swiped, without blocking the caller.</summary>
        /// <param name="track1">Track 1's bytes, at most 255.</param>
        /// <param name="track2">Track 2's bytes, at most 255.</param>
        /// <param name="track3">Track 3's bytes, at most 255.</param>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <param name="cancel">Cancelling it interrupts the wait and cancels the write on the device; the task ends as cancelled.</param>
        /// <returns>The write; <see cref="WriteRawCard"/>'s exceptions end it.</returns>
        public Task WriteRawCardAsync(byte[] track1, byte[] track2, byte[] track3, TimeSpan timeout,
            CancellationToken cancel = default(CancellationToken))
        {
            byte[][] buffers = Arguments.RawTracks(track1, track2, track3);
            int milliseconds = Arguments.TimeoutMs(timeout);
            return Start(() => WriteRawCardIn(buffers, milliseconds, cancel), cancel);
        }

        private bool WriteRawCardIn(byte[][] buffers, int milliseconds, CancellationToken cancel) => Run(device =>
        {
            const string what = "writing a card's raw tracks";
            try
            {
                // The library refuses, with nothing sent, three tracks that one
                // frame cannot carry: its count of trailing zero bytes is the one.
                int code = Wait(what, device, cancel,
                    () => NativeMethods.msr_raw_write_card(device, milliseconds, buffers[0], buffers[1], buffers[2]));
                if (code == NativeMethods.ParamError)
                    throw new ArgumentException(
                        $"{what}: the three tracks hold more than {NativeMethods.MaxRawWriteBytes} bytes together, " +
                        "not counting trailing zero bytes: more than one write frame carries");
                Results.CheckCardOperation(what, code, device, milliseconds);
                return true;
            }
            finally
            {
                Wipe(buffers[0], buffers[1], buffers[2]);
            }
        });

        /// <summary>Erases the chosen tracks of the next card swiped.</summary>
        /// <param name="tracks">The tracks to erase, such as <c>Tracks.Track1 | Tracks.Track3</c>, or <see cref="Tracks.All"/>.</param>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <exception cref="ArgumentException">No track, or a value beyond the three tracks, before anything is sent.</exception>
        /// <exception cref="TimeoutException">No card was swiped in time; the erase was cancelled on the device.</exception>
        /// <exception cref="DeviceRefusedException">The device could not erase the card.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        /// <exception cref="ObjectDisposedException">The encoder is disposed, or was disposed during the wait.</exception>
        public void EraseCard(Tracks tracks, TimeSpan timeout) =>
            EraseCardIn(Arguments.EraseSelection(tracks), Arguments.TimeoutMs(timeout), CancellationToken.None);

        /// <summary>Erases the chosen tracks of the next card swiped, without blocking the caller.</summary>
        /// <param name="tracks">The tracks to erase.</param>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <param name="cancel">Cancelling it interrupts the wait and cancels the erase on the device; the task ends as cancelled.</param>
        /// <returns>The erase; <see cref="EraseCard"/>'s exceptions end it, but for ArgumentException, thrown here.</returns>
        public Task EraseCardAsync(Tracks tracks, TimeSpan timeout, CancellationToken cancel = default(CancellationToken))
        {
            int selection = Arguments.EraseSelection(tracks);
            int milliseconds = Arguments.TimeoutMs(timeout);
            return Start(() => EraseCardIn(selection, milliseconds, cancel), cancel);
        }

        private bool EraseCardIn(int selection, int milliseconds, CancellationToken cancel) => Run(device =>
        {
            int code = Wait("erasing a card", device, cancel,
                () => NativeMethods.msr_erase_card(device, milliseconds, selection));
            Results.CheckCardOperation("erasing a card", code, device, milliseconds);
            return true;
        });

        private static byte[] Track() => new byte[NativeMethods.TrackBufferSize];

        /// <summary>The bytes of a counted buffer: index 0 holds the count.</summary>
        private static byte[] Counted(byte[] buffer)
        {
            var bytes = new byte[buffer[0]];
            Array.Copy(buffer, 1, bytes, 0, bytes.Length);
            return bytes;
        }

        /// <summary>Card data stay in memory no longer than needed.</summary>
        private static void Wipe(params byte[][] buffers)
        {
            foreach (byte[] buffer in buffers) Array.Clear(buffer, 0, buffer.Length);
        }
    }
}
