// SPDX-License-Identifier: MIT
// The library's handle API (tavexmsr_device.h) as P/Invoke declarations, and
// the few facts of tavexmsr.h that the binding needs.
using System;
using System.Runtime.InteropServices;

namespace Tavex.Msr
{
    /// <summary>The opened device, msr_device*; closed by msr_close once no call is using it.</summary>
    /// <remarks>
    /// A SafeHandle counts its users: each operation holds a reference for
    /// all of its calls (DangerousAddRef), so Dispose while a card operation
    /// waits on another thread frees the device only after that operation
    /// has returned, and one that starts afterwards fails with
    /// ObjectDisposedException instead of touching freed memory.
    /// </remarks>
    internal sealed class DeviceHandle : SafeHandle
    {
        private DeviceHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid => handle == IntPtr.Zero;

        protected override bool ReleaseHandle()
        {
            NativeMethods.msr_close(handle);
            return true;
        }
    }

    internal static class NativeMethods
    {
        // "tavexmsr" is tavexmsr.dll on Windows. On Linux, Mono maps it to
        // libtavexmsr.so.1 through Tavex.Msr.dll.config; .NET 6 and later find
        // libtavexmsr.so (the NuGet package's runtimes/linux-x64/native, or a
        // development install) by themselves, and otherwise libtavexmsr.so.1
        // through the resolver in LibraryResolver.
        internal const string Library = "tavexmsr";

        // The library's result codes and facts (MSR_RESULT_CODES and the enums of tavexmsr.h).
        internal const int CmdOk = 48;
        internal const int Success = 0;
        internal const int NoData = 0;
        internal const int LinkError = -1;
        internal const int ReplyError = -2;
        internal const int ParamError = -3;
        internal const int Interrupted = -4;
        internal const int StatusOk = 0x30;
        internal const int TrackBufferSize = 256;
        internal const int VersionBufferSize = 33;
        internal const int FirmwareBufferSize = 9;
        internal const int MaxRawWriteBytes = 497;
        internal const int CheckOk = 0;
        internal const int TrackNot5Bit = 16;
        internal const int TrackEndSentinel = 22;
        internal const int TrackTooLong = 14;
        internal const int TracksTooLong = 15;
        internal static readonly int[] PowerOnBitsPerCharacter = { 7, 5, 5 };

        static NativeMethods()
        {
            LibraryResolver.Install();
        }

        // The library's own exports use the platform's C convention (__stdcall
        // on 32-bit Windows, which Winapi is there; cdecl elsewhere).
        private const CallingConvention Call = CallingConvention.Winapi;

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int MSR_GetDLL_Ver(byte[] version);

        // SetLastError: what msr_open leaves in errno (GetLastError on Windows)
        // is the cause of a failed open; there is no device to ask.
        [DllImport(Library, CallingConvention = Call, SetLastError = true)]
        internal static extern int msr_open([MarshalAs(UnmanagedType.LPStr)] string port, int baud, out DeviceHandle device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern void msr_close(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern void msr_interrupt(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_wait_answer(IntPtr device, int timeoutMs);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_last_os_error(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern IntPtr msr_result_text(int code);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern IntPtr msr_check_text(int code);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_check_write(byte[] track1, int length1, byte[] track2, int length2,
            byte[] track3, int length3, int[] bitsPerCharacter, out int track, out int offset);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_read_card(IntPtr device, int timeoutMs, byte[] track1, byte[] track2,
            byte[] track3);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_raw_read_card(IntPtr device, int timeoutMs, byte[] track1,
            byte[] track2, byte[] track3);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_write_card(IntPtr device, int timeoutMs, byte[] track1, byte[] track2,
            byte[] track3);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_raw_write_card(IntPtr device, int timeoutMs, byte[] track1,
            byte[] track2, byte[] track3);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_erase_card(IntPtr device, int timeoutMs, int tracks);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_reset(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_do_cancel(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_comm_test(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_all_led_off(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_all_led_on(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_green_led_on(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_yellow_led_on(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_red_led_on(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_sensor_test(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_ram_test(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_set_leading_zero(IntPtr device, int a, int b);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_check_leading_zero(IntPtr device, out int a, out int b);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_select_bpi(IntPtr device, int bpi);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_set_bpc(IntPtr device, int track1, int track2, int track3);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_set_hico(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_set_loco(IntPtr device);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_get_co_status(IntPtr device, out byte status);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_get_device_model(IntPtr device, byte[] model);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_get_firmware_version(IntPtr device, byte[] version);

        [DllImport(Library, CallingConvention = Call)]
        internal static extern int msr_get_write_erase_status(IntPtr device);

        /// <summary>A static NUL-terminated ASCII text of the library, as a string.</summary>
        internal static string Text(IntPtr text) => Marshal.PtrToStringAnsi(text) ?? "";

        internal static string ResultText(int code) => Text(msr_result_text(code));

        internal static string CheckText(int code) => Text(msr_check_text(code));
    }
}
