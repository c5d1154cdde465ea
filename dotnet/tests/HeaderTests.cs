// SPDX-License-Identifier: MIT
// The binding restates a few of the library's facts in C# (NativeMethods);
// each is held to the public headers it comes from.
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Tavex.Msr.Tests
{
    [TestFixture]
    public class HeaderTests
    {
        private static string Headers()
        {
            string source = Environment.GetEnvironmentVariable("TAVEX_MSR_SOURCE_DIR");
            Assert.IsNotNull(source, "TAVEX_MSR_SOURCE_DIR names the source tree");
            return File.ReadAllText(Path.Combine(source, "include", "tavexmsr.h")) +
                   File.ReadAllText(Path.Combine(source, "include", "tavexmsr_device.h"));
        }

        /// <summary>A value the headers name: an X-macro entry, an enum { NAME = N } or a #define.</summary>
        private static int HeaderValue(string headers, string name)
        {
            const string number = @"(-?(?:0x[0-9A-Fa-f]+|\d+))";
            Match found = Regex.Match(headers,
                $@"(?:X\({name}, {number}|enum \{{ {name} = {number} \}}|#define {name} {number})");
            Assert.IsTrue(found.Success, name + " is in the headers");
            string text = found.Groups[1].Value + found.Groups[2].Value + found.Groups[3].Value;
            return text.StartsWith("0x") ? Convert.ToInt32(text.Substring(2), 16) : int.Parse(text);
        }

        [TestCase("CmdOk", "MSR_CMD_OK")]
        [TestCase("Success", "MSR_SUCCESS")]
        [TestCase("NoData", "MSR_NO_DATA")]
        [TestCase("LinkError", "MSR_LINK_ERROR")]
        [TestCase("ReplyError", "MSR_REPLY_ERROR")]
        [TestCase("ParamError", "MSR_PARAM_ERROR")]
        [TestCase("Interrupted", "MSR_INTERRUPTED")]
        [TestCase("StatusOk", "MSR_STATUS_OK")]
        [TestCase("TrackBufferSize", "MSR_TRACK_BUFFER_SIZE")]
        [TestCase("VersionBufferSize", "MSR_VERSION_BUFFER_SIZE")]
        [TestCase("FirmwareBufferSize", "MSR_FIRMWARE_BUFFER_SIZE")]
        [TestCase("MaxRawWriteBytes", "MSR_MAX_RAW_WRITE_BYTES")]
        [TestCase("CheckOk", "MSR_CHECK_OK")]
        [TestCase("TrackTooLong", "MSR_TRACK_TOO_LONG")]
        [TestCase("TracksTooLong", "MSR_TRACKS_TOO_LONG")]
        [TestCase("TrackNot5Bit", "MSR_TRACK_NOT_5_BIT")]
        [TestCase("TrackEndSentinel", "MSR_TRACK_END_SENTINEL")]
        public void EachConstantIsTheHeaders(string field, string name)
        {
            Type native = typeof(Encoder).Assembly.GetType("Tavex.Msr.NativeMethods", true);
            object value = native.GetField(field, BindingFlags.NonPublic | BindingFlags.Static).GetValue(null);
            Assert.AreEqual(HeaderValue(Headers(), name), value);
        }

        [Test]
        public void ThePowerOnBitsPerCharacterAreTheHeaders()
        {
            Type native = typeof(Encoder).Assembly.GetType("Tavex.Msr.NativeMethods", true);
            var values = (int[])native.GetField("PowerOnBitsPerCharacter", BindingFlags.NonPublic | BindingFlags.Static)
                .GetValue(null);
            string headers = Headers();
            Assert.AreEqual(new[] { 1, 2, 3 }.Select(track => HeaderValue(headers, "MSR_POWER_ON_BPC_TRACK" + track)),
                values);
        }
    }
}
