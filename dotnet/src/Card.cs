// SPDX-License-Identifier: MIT
using System;
using System.Runtime.CompilerServices;

namespace Tavex.Msr
{
    /// <summary>The three tracks of a card as text; a blank track is "".</summary>
    [NullableContext(1)]
    public sealed class Card
    {
        /// <summary>A card with these tracks; null is taken as "" (a blank track).</summary>
        /// <param name="track1">Track 1's characters.</param>
        /// <param name="track2">Track 2's characters.</param>
        /// <param name="track3">Track 3's characters.</param>
        public Card([Nullable(2)] string track1, [Nullable(2)] string track2, [Nullable(2)] string track3)
        {
            Track1 = track1 ?? "";
            Track2 = track2 ?? "";
            Track3 = track3 ?? "";
        }

        /// <summary>Track 1's characters, without the sentinels the device records by itself.</summary>
        public string Track1 { get; }

        /// <summary>Track 2's characters, without the sentinels.</summary>
        public string Track2 { get; }

        /// <summary>Track 3's characters, without the sentinels.</summary>
        public string Track3 { get; }

        /// <summary>The track lengths: "Card(16, 9, 0 characters)"; card data stay out of logs.</summary>
        /// <returns>The three lengths in words.</returns>
        public override string ToString() => $"Card({Track1.Length}, {Track2.Length}, {Track3.Length} characters)";
    }

    /// <summary>The three tracks of a card as the bytes recorded on the stripe; a blank track is empty.</summary>
    [NullableContext(1)]
    public sealed class RawCard
    {
        /// <summary>A raw card with these tracks; null is taken as an empty track.</summary>
        /// <param name="track1">Track 1's bytes.</param>
        /// <param name="track2">Track 2's bytes.</param>
        /// <param name="track3">Track 3's bytes.</param>
        public RawCard([Nullable(2)] byte[] track1, [Nullable(2)] byte[] track2, [Nullable(2)] byte[] track3)
        {
            Track1 = track1 ?? new byte[0];
            Track2 = track2 ?? new byte[0];
            Track3 = track3 ?? new byte[0];
        }

        /// <summary>Track 1's bytes.</summary>
        public byte[] Track1 { get; }

        /// <summary>Track 2's bytes.</summary>
        public byte[] Track2 { get; }

        /// <summary>Track 3's bytes.</summary>
        public byte[] Track3 { get; }

        /// <summary>The track lengths: "RawCard(12, 0, 40 bytes)"; the bytes are not shown.</summary>
        /// <returns>The three lengths in words.</returns>
        public override string ToString() => $"RawCard({Track1.Length}, {Track2.Length}, {Track3.Length} bytes)";
    }

    /// <summary>A choice of tracks, such as <c>Tracks.Track1 | Tracks.Track3</c>.</summary>
    [Flags]
    public enum Tracks
    {
        /// <summary>No track: refused where a track is needed.</summary>
        None = 0,
        /// <summary>Track 1.</summary>
        Track1 = 1,
        /// <summary>Track 2.</summary>
        Track2 = 2,
        /// <summary>Track 3.</summary>
        Track3 = 4,
        /// <summary>Tracks 1, 2 and 3.</summary>
        All = Track1 | Track2 | Track3,
    }

    /// <summary>What the device's LEDs show.</summary>
    public enum Leds
    {
        /// <summary>All three off.</summary>
        Off,
        /// <summary>All three on.</summary>
        On,
        /// <summary>The green one on.</summary>
        Green,
        /// <summary>The yellow one on.</summary>
        Yellow,
        /// <summary>The red one on.</summary>
        Red,
    }

    /// <summary>The coercivity the device writes at.</summary>
    public enum Coercivity
    {
        /// <summary>High coercivity (HiCo), for cards that must not be erased by chance.</summary>
        High,
        /// <summary>Low coercivity (LoCo).</summary>
        Low,
    }

    /// <summary>The leading zero bits the device writes before the data of a track.</summary>
    public struct LeadingZeros
    {
        /// <summary>Leading zeros with these counts.</summary>
        /// <param name="track1And3">The count of tracks 1 and 3 (0 to 255).</param>
        /// <param name="track2">The count of track 2 (0 to 255).</param>
        public LeadingZeros(int track1And3, int track2)
        {
            Track1And3 = track1And3;
            Track2 = track2;
        }

        /// <summary>The leading zero bits of tracks 1 and 3.</summary>
        public int Track1And3 { get; }

        /// <summary>The leading zero bits of track 2.</summary>
        public int Track2 { get; }
    }
}
