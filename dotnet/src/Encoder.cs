// SPDX-License-Identifier: MIT
using System;
using System.Runtime.CompilerServices;
using System.Threading;
using System.Threading.Tasks;

namespace Tavex.Msr
{
    /// <summary>
    /// A magnetic stripe card reader/encoder on a serial port, a COM port or a
    /// network port (<c>tcp://HOST:PORT</c>, <c>rfc2217://HOST:PORT</c>).
    /// </summary>
    /// <remarks>
    /// <para>
    /// Card operations arm the device and wait up to their time-out for a card
    /// to be swiped; at the time-out they throw <see cref="TimeoutException"/>,
    /// and the device's operation is cancelled first, so it is never left
    /// armed. The asynchronous forms run the wait on a thread of their own;
    /// cancelling their token interrupts the wait, cancels the operation on
    /// the device, and ends the task as cancelled.
    /// </para>
    /// <para>
    /// Any number of encoders may be open at once, and one encoder may be used
    /// from several threads: its operations take turns. <see cref="Dispose"/>
    /// interrupts an operation waiting on another thread (it throws
    /// <see cref="ObjectDisposedException"/>) and closes the port once that
    /// operation has returned.
    /// </para>
    /// <para>
    /// Errors: <see cref="EncoderLinkException"/> (an <see cref="System.IO.IOException"/>) when
    /// the link fails, with the operating system's error;
    /// <see cref="DeviceReplyException"/> (an IOException too) for a reply that
    /// breaks the protocol; <see cref="DeviceRefusedException"/> when the device
    /// answers a status other than success; <see cref="ArgumentException"/>
    /// for arguments the device could not take, before anything is sent.
    /// </para>
    /// </remarks>
    [NullableContext(1)]
    public sealed partial class Encoder : IDisposable
    {
        private readonly DeviceHandle handle;
        // Held for the whole of each operation, so that one made of several
        // library calls is not split by another thread's call, and so that an
        // operation waiting for its turn sees a Dispose made meanwhile.
        private readonly object turn = new object();
        private int disposedFlag;
        // The bits per character the device records with, as far as this
        // encoder knows: the power-on settings until SetBitsPerCharacter.
        private int[] bitsPerCharacter = (int[])NativeMethods.PowerOnBitsPerCharacter.Clone();

        /// <summary>Opens and configures the port (raw 8N1 at <paramref name="baud"/> bit/s, exclusive use).</summary>
        /// <param name="port">
        /// The port: a device path such as <c>/dev/ttyUSB0</c>, a COM name such as
        /// <c>COM3</c> or <c>\\.\COM10</c>, or a URL <c>tcp://HOST:PORT</c> or
        /// <c>rfc2217://HOST:PORT</c>.
        /// </param>
        /// <param name="baud">The bit rate, 9600 unless the device was set otherwise.</param>
        /// <exception cref="ArgumentException">The port name is empty or the rate not positive.</exception>
        /// <exception cref="EncoderLinkException">The port cannot be opened; <see cref="EncoderLinkException.OsError"/> says why.</exception>
        /// <exception cref="DllNotFoundException">The native library tavexmsr cannot be loaded.</exception>
        public Encoder(string port, int baud = 9600)
        {
            Arguments.Port(port);
            Arguments.Baud(baud);
            Port = port;
            Baud = baud;
            int code = NativeMethods.msr_open(port, baud, out DeviceHandle opened);
            // Read at once: the next call may change the thread's last error.
            int osError = System.Runtime.InteropServices.Marshal.GetLastWin32Error();
            if (code != NativeMethods.Success || opened == null || opened.IsInvalid)
            {
                opened?.Dispose();
                if (code == NativeMethods.LinkError) throw Results.LinkFailure($"cannot open {port}", code, osError);
                Results.ThrowForCode($"cannot open {port}", code, IntPtr.Zero);
                throw new System.IO.IOException($"cannot open {port}: result {code}");
            }
            handle = opened;
        }

        /// <summary>The port, as given.</summary>
        public string Port { get; }

        /// <summary>The bit rate the port was opened at.</summary>
        public int Baud { get; }

        /// <summary>The version text of the loaded native library, such as "1.0.0".</summary>
        /// <exception cref="DllNotFoundException">The native library tavexmsr cannot be loaded.</exception>
        public static string LibraryVersion
        {
            get
            {
                var text = new byte[NativeMethods.VersionBufferSize];
                NativeMethods.MSR_GetDLL_Ver(text);
                return Text(text);
            }
        }

        /// <summary>
        /// Closes the port. An operation waiting on another thread is
        /// interrupted (it throws <see cref="ObjectDisposedException"/>, after
        /// cancelling on the device), and the device is freed once it has
        /// returned. Calls made afterwards throw ObjectDisposedException. Safe
        /// to call more than once, from any thread.
        /// </summary>
        public void Dispose()
        {
            if (Interlocked.Exchange(ref disposedFlag, 1) == 1) return;
            Interrupt();
            // Frees the device now, or when the last operation holding it ends.
            handle.Dispose();
        }

        /// <summary>Interrupts the wait in progress, or else the next one; never blocks.</summary>
        private void Interrupt()
        {
            bool added = false;
            try
            {
                handle.DangerousAddRef(ref added);
                NativeMethods.msr_interrupt(handle.DangerousGetHandle());
            }
            catch (ObjectDisposedException)
            {
                // Freed already: nothing waits on it.
            }
            finally
            {
                if (added) handle.DangerousRelease();
            }
        }

        /// <summary>Runs one operation on the device, in turn, holding the device for all of its calls.</summary>
        private T Run<T>(Func<IntPtr, T> operation)
        {
            lock (turn)
            {
                if (disposed) throw Disposed();
                bool added = false;
                try
                {
                    handle.DangerousAddRef(ref added);
                    return operation(handle.DangerousGetHandle());
                }
                catch (ObjectDisposedException) when (!added)
                {
                    throw Disposed();
                }
                finally
                {
                    if (added) handle.DangerousRelease();
                }
            }
        }

        private void Run(Action<IntPtr> operation) => Run(device => { operation(device); return 0; });

        private bool disposed => Volatile.Read(ref disposedFlag) == 1;

        private ObjectDisposedException Disposed() =>
            new ObjectDisposedException(nameof(Encoder), $"the encoder on {Port} is disposed");

        /// <summary>
        /// A library call that waits for a swipe, interrupted when cancel is
        /// cancelled; MSR_INTERRUPTED becomes the exception of whoever interrupted.
        /// </summary>
        private int Wait(string what, IntPtr device, CancellationToken cancel, Func<int> call)
        {
            int code;
            if (!cancel.CanBeCanceled)
            {
                code = call();
            }
            else
            {
                cancel.ThrowIfCancellationRequested();
                int fired = 0;
                using (cancel.Register(() =>
                       {
                           Volatile.Write(ref fired, 1);
                           NativeMethods.msr_interrupt(device);  // held by Run until the registration ends
                       }))
                {
                    code = call();
                }
                // Disposing the registration waited for a callback in progress.
                // An interrupt that came after the call had ended would stop
                // the next wait: a wait that does not wait uses it up.
                if (Volatile.Read(ref fired) == 1 && code != NativeMethods.Interrupted)
                    NativeMethods.msr_wait_answer(device, 0);
            }
            if (code == NativeMethods.Interrupted)
            {
                if (cancel.IsCancellationRequested)
                    throw new OperationCanceledException($"{what}: cancelled; the operation was cancelled on the device",
                        cancel);
                if (disposed) throw Disposed();
            }
            return code;
        }

        /// <summary>An operation on a thread of its own, for as long as it waits for a swipe.</summary>
        private static Task<T> Start<T>(Func<T> operation, CancellationToken cancel) =>
            Task.Factory.StartNew(operation, cancel, TaskCreationOptions.LongRunning, TaskScheduler.Default);

        /// <summary>Bytes as text, one character each (tracks carry ASCII).</summary>
        internal static string Ascii(byte[] bytes, int start, int count)
        {
            var characters = new char[count];
            for (int i = 0; i < count; ++i) characters[i] = (char)bytes[start + i];
            return new string(characters);
        }

        internal static string Text(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Ascii(buffer, 0, end >= 0 ? end : buffer.Length);
        }
    }
}
