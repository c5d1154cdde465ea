// SPDX-License-Identifier: MIT
// Waits for a swipe that does not come: the time-out, a cancelled token and
// Dispose each end them, and the device is never left armed.
using System;
using System.Diagnostics;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Tavex.Msr.Tests
{
    [TestFixture]
    public class WaitTests
    {
        private const string ArmRead = "host> 1B 72";
        private const string Cancel = "host> 1B 61";

        // No swipe unless the test asks for one.
        private static Station Unswiped() => Station.Start(device => device.SwipeDelay = null);

        [Test]
        public void NoSwipeInTimeIsATimeoutAndCancelsTheRead()
        {
            using (Station station = Unswiped())
            {
                var clock = Stopwatch.StartNew();
                var timedOut = Assert.Throws<TimeoutException>(() => station.Encoder.ReadCard(TimeSpan.FromMilliseconds(300)));
                Assert.GreaterOrEqual(clock.ElapsedMilliseconds, 300);
                Assert.Less(clock.Elapsed, Bounds.Scaled(2000));
                StringAssert.Contains("no card was swiped within 0.3 s", timedOut.Message);
                Assert.IsTrue(station.Device.WaitForTrace(Cancel, Bounds.Scaled(5000)), "the read was cancelled");
                Throws.From<TimeoutException>(station.Encoder.EraseCardAsync(Tracks.All, TimeSpan.FromMilliseconds(50)));
            }
        }

        [Test]
        public void CancellingTheTokenEndsTheTaskAsCancelledWithinTheBound()
        {
            using (Station station = Unswiped())
            using (var cancel = new CancellationTokenSource())
            {
                Task<Card> read = station.Encoder.ReadCardAsync(Timeout.InfiniteTimeSpan, cancel.Token);
                Assert.IsTrue(station.Device.WaitForTrace(ArmRead, Bounds.Scaled(5000)));
                int mark = station.Device.Trace().Count;
                var clock = Stopwatch.StartNew();
                cancel.Cancel();
                Assert.Throws<AggregateException>(() => read.Wait(Bounds.Scaled(5000)));
                Assert.Less(clock.Elapsed, Bounds.Scaled(100));
                Assert.AreEqual(TaskStatus.Canceled, read.Status);
                Assert.IsTrue(station.Device.WaitForTrace(Cancel, Bounds.Scaled(5000), mark), "cancelled on the device");
                // The interrupt was used up: the next operation waits for its swipe.
                Task<Card> next = station.Encoder.ReadCardAsync(Bounds.Swipe);
                Assert.IsTrue(station.Device.WaitForTrace(ArmRead, Bounds.Scaled(5000), mark + 1));
                station.Device.Swipe();
                Assert.IsTrue(next.Wait(Bounds.Scaled(5000)));
            }
        }

        [Test]
        public void ATokenCancelledBeforehandSendsNothing()
        {
            using (Station station = Unswiped())
            {
                var frames = station.FramesSentBy(() =>
                {
                    Task write = station.Encoder.WriteCardAsync("A", "", "", Bounds.Swipe, new CancellationToken(true));
                    Assert.Throws<AggregateException>(() => write.Wait(Bounds.Scaled(5000)));
                    Assert.AreEqual(TaskStatus.Canceled, write.Status);
                });
                CollectionAssert.IsEmpty(frames);
            }
        }

        [Test]
        public void DisposeDuringAWaitInterruptsItAndFreesTheDeviceAfterwards()
        {
            using (Station station = Unswiped())
            {
                Task<Card> read = station.Encoder.ReadCardAsync(Timeout.InfiniteTimeSpan);
                Assert.IsTrue(station.Device.WaitForTrace(ArmRead, Bounds.Scaled(5000)));
                // Another operation waits for its turn meanwhile; it must not start after the Dispose.
                Task<Card> queued = station.Encoder.ReadCardAsync(Timeout.InfiniteTimeSpan);
                int mark = station.Device.Trace().Count;
                station.Encoder.Dispose();
                var disposed = Throws.From<ObjectDisposedException>(read);
                StringAssert.Contains(station.Device.Port, disposed.Message);
                Throws.From<ObjectDisposedException>(queued);
                Assert.IsTrue(station.Device.WaitForTrace(Cancel, Bounds.Scaled(5000), mark), "cancelled on the device");
                Assert.Throws<ObjectDisposedException>(() => station.Encoder.ReadCard(Bounds.Swipe));
                station.Encoder.Dispose();  // a second time does nothing
                // The port is free again: the device was closed.
                using (var again = new Encoder(station.Device.Port)) Assert.IsTrue(again.TestCommunication());
                Assert.AreEqual(1, CountOf(station.Device.Frames(), "1B 72"), "the queued read never armed");
            }
        }

        [Test]
        public void ConcurrentOperationsTakeTurns()
        {
            using (Station station = Station.Start())
            {
                station.Encoder.WriteCard("TURNS", "", "", Bounds.Swipe);
                Task<Card>[] reads = new Task<Card>[4];
                for (int i = 0; i < reads.Length; ++i) reads[i] = station.Encoder.ReadCardAsync(Bounds.Swipe);
                foreach (Task<Card> read in reads) Assert.AreEqual("TURNS", read.Result.Track1);
            }
        }

        private static int CountOf(System.Collections.Generic.IEnumerable<string> frames, string frame)
        {
            int count = 0;
            foreach (string each in frames) if (each == frame) ++count;
            return count;
        }
    }
}
