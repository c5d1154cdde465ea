// SPDX-License-Identifier: MIT
// From the library's result codes and the device's statuses to the
// exceptions a .NET caller expects.
using System;
using System.ComponentModel;
using System.IO;
using System.Runtime.InteropServices;

namespace Tavex.Msr
{
    internal static class Results
    {
        /// <summary>The operating system's words for an error number (errno; GetLastError on Windows).</summary>
        internal static string OsErrorText(int number)
        {
            if (IsWindows) return new Win32Exception(number).Message;
            try
            {
                return NativeMethods.Text(strerror(number));
            }
            catch (Exception error) when (error is DllNotFoundException || error is EntryPointNotFoundException)
            {
                return $"error {number}";  // a C library of another name: the number alone
            }
        }

        internal static bool IsWindows => Environment.OSVersion.Platform == PlatformID.Win32NT;

        // glibc's: the name that Mono and .NET both open on Linux without a mapping.
        [DllImport("libc.so.6")]
        private static extern IntPtr strerror(int number);

        internal static EncoderLinkException LinkFailure(string what, int code, int osError)
        {
            string message = $"{what}: {NativeMethods.ResultText(code)}";
            if (osError != 0) message += $" ({OsErrorText(osError)})";
            return new EncoderLinkException(message, osError);
        }

        /// <summary>Throws the exception of a negative result code; returns for any other.</summary>
        internal static void ThrowForCode(string what, int code, IntPtr device)
        {
            switch (code)
            {
                case NativeMethods.LinkError:
                    throw LinkFailure(what, code, NativeMethods.msr_last_os_error(device));
                case NativeMethods.ReplyError:
                    throw new DeviceReplyException($"{what}: {NativeMethods.ResultText(code)}");
                case NativeMethods.Interrupted:
                    // The binding interrupts only to cancel or to dispose, and
                    // answers those itself: this one came from elsewhere.
                    throw new OperationCanceledException(
                        $"{what}: {NativeMethods.ResultText(code)}; the operation was cancelled on the device");
                case NativeMethods.ParamError:
                    // The arguments were checked before the call: the library
                    // refused what those checks let through, and sent nothing.
                    throw new ArgumentException($"{what}: {NativeMethods.ResultText(code)}");
            }
            if (code < 0) throw new IOException($"{what}: {NativeMethods.ResultText(code)}");
        }

        /// <summary>For a call that returns the device's status: returns on success, throws otherwise.</summary>
        internal static void CheckStatus(string what, int code, IntPtr device, Card card = null)
        {
            ThrowForCode(what, code, device);
            if (code == NativeMethods.StatusOk) return;
            string meaning = NativeMethods.ResultText(code);
            throw new DeviceRefusedException(
                $"{what}: the device answered status 0x{code:X2}: {meaning}", code, meaning, card);
        }

        /// <summary>For a card operation: MSR_NO_DATA is its time-out, the rest as CheckStatus.</summary>
        internal static void CheckCardOperation(string what, int code, IntPtr device, int timeoutMs, Card card = null)
        {
            if (code == NativeMethods.StatusOk) return;
            if (code == NativeMethods.NoData)
            {
                string within = timeoutMs < 0 ? "in time" : $"within {timeoutMs / 1000.0:0.###} s";
                throw new TimeoutException($"{what}: no card was swiped {within}; the operation was cancelled");
            }
            CheckStatus(what, code, device, card);
        }

        /// <summary>For a command whose success is MSR_CMD_OK.</summary>
        internal static void CheckAcknowledged(string what, int code, IntPtr device)
        {
            ThrowForCode(what, code, device);
            if (code != NativeMethods.CmdOk)
                throw new IOException($"{what}: unexpected result {code}: {NativeMethods.ResultText(code)}");
        }
    }
}
