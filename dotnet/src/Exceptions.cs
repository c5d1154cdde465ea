// SPDX-License-Identifier: MIT
using System;
using System.IO;
using System.Runtime.CompilerServices;

namespace Tavex.Msr
{
    /// <summary>
    /// The device answered a command with a status other than success: it
    /// refused the command (an argument it does not take, data a track cannot
    /// hold) or a card operation failed (a track that does not read).
    /// </summary>
    [NullableContext(1)]
    public sealed class DeviceRefusedException : Exception
    {
        internal DeviceRefusedException(string message, int status, string meaning, [Nullable(2)] Card card)
            : base(message)
        {
            Status = status;
            Meaning = meaning;
            Card = card;
        }

        /// <summary>The device's status byte (0 to 255), such as 0x39 for data a track cannot hold.</summary>
        public int Status { get; }

        /// <summary>The library's words for the status, such as "the device could not encode the data".</summary>
        public string Meaning { get; }

        /// <summary>For a failed read, the tracks that did read (a track that did not is ""); otherwise null.</summary>
        [Nullable(2)]
        public Card Card { get; }
    }

    /// <summary>
    /// The link to the device failed: the port could not be opened, a write
    /// failed, or no complete answer came in time. <see cref="OsError"/> is
    /// the operating system's error number when one is known.
    /// </summary>
    [NullableContext(1)]
    public sealed class EncoderLinkException : IOException
    {
        internal EncoderLinkException(string message, int osError) : base(message)
        {
            OsError = osError;
        }

        /// <summary>
        /// The operating system's error number of the failure (errno on Linux,
        /// GetLastError on Windows), such as 2 for no such port; 0 when none is known.
        /// </summary>
        public int OsError { get; }
    }

    /// <summary>The device's reply broke the protocol's layout (a garbled line, another device on the port).</summary>
    [NullableContext(1)]
    public sealed class DeviceReplyException : IOException
    {
        internal DeviceReplyException(string message) : base(message) { }
    }
}
