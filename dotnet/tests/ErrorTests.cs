// SPDX-License-Identifier: MIT
// What goes wrong, as a .NET caller expects it: bad arguments refused before
// anything is sent, the device's refusals, and failures of the link.
using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using NUnit.Framework;
using Tavex.Msr.Testing;

namespace Tavex.Msr.Tests
{
    [TestFixture]
    public class ErrorTests
    {
        private static readonly TimeSpan Swipe = Bounds.Swipe;

        // Each refused before a byte goes to the device, with the words that say why.
        private static IEnumerable<TestCaseData> Refused()
        {
            yield return Case("lower case at 7 bits", e => e.WriteCard("john", "", "", Swipe),
                "track 1: 'j' at position 1 is lower case");
            yield return Case("a letter on track 2 at 5 bits", e => e.WriteCard("", "12A4", "", Swipe),
                "track 2: 'A' at position 3");
            yield return Case("a sentinel", e => e.WriteCardAsync("", "", "12?", Swipe), "track 3: '?' at position 3");
            yield return Case("an ESC", e => e.WriteCard("A\u001bB", "", "", Swipe), "track 1: U+001B at position 2");
            yield return Case("a character beyond ASCII", e => e.WriteCard("CAF\u00c9", "", "", Swipe),
                "U+00C9 at position 4: tracks hold ASCII characters only");
            yield return Case("a track too long", e => e.WriteCard(new string('1', 256), "", "", Swipe),
                "track 1 has 256 characters");
            yield return Case("tracks too long together", e => e.WriteCard(
                new string('A', 200), new string('1', 200), new string('1', 200), Swipe), "600 characters together");
            yield return Case("a null track", e => e.WriteCard(null, "", "", Swipe), "track1");
            yield return Case("a raw track too long", e => e.WriteRawCard(new byte[256], new byte[0], new byte[0], Swipe),
                "track 1 holds 256 bytes");
            yield return Case("raw tracks too long together",
                e => e.WriteRawCard(Filled(255), Filled(200), Filled(100), Swipe), "more than 497 bytes");
            yield return Case("no track to erase", e => e.EraseCard(Tracks.None, Swipe), "one to three");
            yield return Case("a track beyond the three", e => e.EraseCardAsync((Tracks)8, Swipe), "not 8");
            yield return Case("a negative time-out", e => e.ReadCard(TimeSpan.FromSeconds(-2)), "a time-out is 0 or more");
            yield return Case("a leading zero count beyond a byte", e => e.SetLeadingZeros(256, 0), "0 to 255");
        }

        private static TestCaseData Case(string name, Action<Encoder> call, string words) =>
            new TestCaseData(call, words).SetName("Refused: " + name);

        private static byte[] Filled(int count)
        {
            var bytes = new byte[count];
            for (int i = 0; i < count; ++i) bytes[i] = 0x5A;
            return bytes;
        }

        [TestCaseSource(nameof(Refused))]
        public void BadArgumentsAreRefusedWithNothingSent(Action<Encoder> call, string words)
        {
            using (Station station = Station.Start())
            {
                IList<string> frames = station.FramesSentBy(() =>
                {
                    var refused = Assert.Catch<ArgumentException>(() => call(station.Encoder));
                    StringAssert.Contains(words, refused.Message);
                });
                CollectionAssert.IsEmpty(frames);
            }
        }

        [Test]
        public void ADeviceRefusalCarriesTheStatusAndItsWords()
        {
            using (Station station = Station.Start())
            {
                var refused = Assert.Throws<DeviceRefusedException>(() => station.Encoder.SetBitsPerCharacter(9, 5, 5));
                Assert.AreEqual(0x33, refused.Status);
                StringAssert.Contains("status 0x33", refused.Message);
                StringAssert.Contains(refused.Meaning, refused.Message);
                Assert.IsNotEmpty(refused.Meaning);
                // Not taken: writes are still checked at the power-on settings.
                Assert.Throws<ArgumentException>(() => station.Encoder.WriteCard("", "A", "", Swipe));
            }
        }

        [Test]
        public void AFailedReadCarriesTheTracksThatDidRead()
        {
            using (Station station = Station.Start())
            {
                station.Encoder.WriteCard("", "1234", "", Swipe);
                // Bytes that decode as no characters: track 1 does not read.
                station.Encoder.WriteRawCard(new byte[] { 0x12, 0x34, 0x56, 0x78, 0x9A }, new byte[0], new byte[0], Swipe);
                var failed = Assert.Throws<DeviceRefusedException>(() => station.Encoder.ReadCard(Swipe));
                Assert.AreEqual(0x31, failed.Status);
                Assert.IsNotNull(failed.Card);
                Assert.AreEqual(new[] { "", "1234", "" }, new[] { failed.Card.Track1, failed.Card.Track2, failed.Card.Track3 });
            }
        }

        [Test]
        public void AMissingPortIsAnIOExceptionWithTheOsError()
        {
            string port = Path.Combine(Path.GetTempPath(), "tavex-no-such-port-" + Guid.NewGuid());
            var failed = Assert.Throws<EncoderLinkException>(() => new Encoder(port));
            Assert.IsInstanceOf<IOException>(failed);
            Assert.AreEqual(2, failed.OsError);  // ENOENT
            StringAssert.StartsWith($"cannot open {port}: ", failed.Message);
            StringAssert.Contains("(No such file or directory)", failed.Message);
        }

        [Test]
        public void APortInUseIsRefused()
        {
            using (Station station = Station.Start())
            {
                var failed = Assert.Throws<EncoderLinkException>(() => new Encoder(station.Device.Port));
                Assert.AreEqual(16, failed.OsError);  // EBUSY
                Assert.IsTrue(station.Encoder.TestCommunication(), "the holder is untouched");
            }
        }

        [Test]
        public void ADeviceThatNeverAnswersIsALinkFailure()
        {
            using (Station station = Station.Start(device => device.Fault = "no-answer"))
            {
                var failed = Assert.Throws<EncoderLinkException>(() => { string model = station.Encoder.Model; });
                Assert.AreEqual(110, failed.OsError);  // ETIMEDOUT
                StringAssert.StartsWith("reading the model: ", failed.Message);
                Assert.IsFalse(station.Encoder.TestCommunication());
            }
        }

        [Test]
        public void GarbageBeforeAReplyIsAReplyError()
        {
            using (Station station = Station.Start(device => device.Fault = "garbage"))
            {
                var failed = Assert.Throws<DeviceReplyException>(() => { string firmware = station.Encoder.Firmware; });
                Assert.IsInstanceOf<IOException>(failed);
                StringAssert.StartsWith("reading the firmware version: ", failed.Message);
            }
        }

        [Test]
        public void AVirtualEncoderThatCannotStartSaysWhy()
        {
            var device = new VirtualEncoder { Program = "/nonexistent/tavex-msr-emulator" };
            var failed = Assert.Throws<VirtualEncoderException>(() => device.Start());
            StringAssert.Contains("cannot run /nonexistent/tavex-msr-emulator", failed.Message);
            Assert.Throws<ArgumentException>(() => new VirtualEncoder { Fault = "smoke" }.Start());
            Assert.Throws<VirtualEncoderException>(() => { string port = device.Port; });
        }
    }
}
