// SPDX-License-Identifier: MIT
// Cards written and read back through the binding, on a pty and on TCP.
using System;
using System.Linq;
using NUnit.Framework;
using Tavex.Msr.Testing;

namespace Tavex.Msr.Tests
{
    [TestFixture]
    public class CardTests
    {
        [TestCase(VirtualTransport.Pty, "B1234^CARDHOLDER", "1234=5678", "")]
        [TestCase(VirtualTransport.Tcp, "JOHN SMITH", "", "9876543210")]
        [TestCase(VirtualTransport.Pty, "", "", "")]
        public void WrittenTracksReadBack(VirtualTransport transport, string track1, string track2, string track3)
        {
            using (Station station = Station.Start(device => device.Transport = transport))
            {
                Assert.AreEqual(transport == VirtualTransport.Tcp, station.Device.UsesTcp);
                station.Encoder.WriteCard(track1, track2, track3, Bounds.Swipe);
                Card card = station.Encoder.ReadCard(Bounds.Swipe);
                Assert.AreEqual(new[] { track1, track2, track3 }, new[] { card.Track1, card.Track2, card.Track3 });
            }
        }

        [Test]
        public void AsyncOperationsRoundTrip()
        {
            using (Station station = Station.Start())
            {
                station.Encoder.WriteCardAsync("ASYNC", "42", "", Bounds.Swipe).Wait();
                Card card = station.Encoder.ReadCardAsync(Bounds.Swipe).Result;
                Assert.AreEqual("ASYNC", card.Track1);
                Assert.AreEqual("42", card.Track2);
                station.Encoder.EraseCardAsync(Tracks.Track1, Bounds.Swipe).Wait();
                Assert.AreEqual("", station.Encoder.ReadCardAsync(Bounds.Swipe).Result.Track1);
            }
        }

        [Test]
        public void RawBytesRoundTripAsTheyAre()
        {
            // Any byte values, 0x1B among them (a character write refuses it),
            // and a track that ends in zero bytes, which the library trims.
            byte[] track1 = Enumerable.Range(0, 40).Select(i => (byte)(i * 7 + 1)).ToArray();
            byte[] track2 = { 0x1B, 0x73, 0xFF, 0x00, 0x01 };
            using (Station station = Station.Start())
            {
                station.Encoder.WriteRawCard(track1, track2, new byte[0], Bounds.Swipe);
                RawCard card = station.Encoder.ReadRawCard(Bounds.Swipe);
                Assert.AreEqual(track1, card.Track1.Take(track1.Length).ToArray());
                Assert.AreEqual(track2, card.Track2.Take(track2.Length).ToArray());
                RawCard again = station.Encoder.ReadRawCardAsync(Bounds.Swipe).Result;
                Assert.AreEqual(card.Track1, again.Track1);
            }
        }

        [TestCase(Tracks.Track2, "KEEP", "", "555")]
        [TestCase(Tracks.Track1 | Tracks.Track3, "", "1234", "")]
        [TestCase(Tracks.All, "", "", "")]
        public void EraseClearsTheChosenTracksOnly(Tracks erased, string track1, string track2, string track3)
        {
            using (Station station = Station.Start())
            {
                station.Encoder.WriteCard("KEEP", "1234", "555", Bounds.Swipe);
                station.Encoder.EraseCard(erased, Bounds.Swipe);
                Card card = station.Encoder.ReadCard(Bounds.Swipe);
                Assert.AreEqual(new[] { track1, track2, track3 }, new[] { card.Track1, card.Track2, card.Track3 });
            }
        }

        [Test]
        public void SettingsAndIdentity()
        {
            using (Station station = Station.Start(device => { device.Model = "5"; device.Firmware = "TEST 2.0"; }))
            {
                Encoder encoder = station.Encoder;
                Assert.AreEqual("5", encoder.Model);
                Assert.AreEqual("TEST 2.0", encoder.Firmware);
                Assert.IsTrue(encoder.TestCommunication());
                Assert.IsTrue(encoder.TestRam());
                encoder.SetCoercivity(Coercivity.Low);
                Assert.AreEqual(Coercivity.Low, encoder.Coercivity);
                encoder.SetLeadingZeros(61, 22);
                LeadingZeros zeros = encoder.GetLeadingZeros();
                Assert.AreEqual(new[] { 61, 22 }, new[] { zeros.Track1And3, zeros.Track2 });
                foreach (Leds state in Enum.GetValues(typeof(Leds))) encoder.SetLeds(state);
                Assert.IsTrue(encoder.TestSensor(Bounds.Swipe));
                StringAssert.StartsWith("Tavex API v", Encoder.LibraryVersion);
            }
        }

        [Test]
        public void WritesAreCheckedAtTheBitsPerCharacterTheDeviceTook()
        {
            using (Station station = Station.Start())
            {
                // Lower case does not record at the power-on 7 bits; at 8 it does.
                Assert.Throws<ArgumentException>(() => station.Encoder.WriteCard("john", "", "", Bounds.Swipe));
                station.Encoder.SetBitsPerCharacter(8, 5, 5);
                station.Encoder.WriteCard("john", "", "", Bounds.Swipe);
                Assert.AreEqual("john", station.Encoder.ReadCard(Bounds.Swipe).Track1);
            }
        }
    }
}
