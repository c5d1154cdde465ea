// SPDX-License-Identifier: MIT
// What the suites share: a virtual encoder and an encoder on it, time bounds
// scaled by TAVEX_TEST_TIME_SCALE, and the frames a call sent.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Threading.Tasks;
using NUnit.Framework;
using Tavex.Msr.Testing;

namespace Tavex.Msr.Tests
{
    internal static class Bounds
    {
        /// <summary>A bound that a loaded machine may overrun, stretched by TAVEX_TEST_TIME_SCALE (1 to 100).</summary>
        internal static TimeSpan Scaled(double milliseconds)
        {
            string text = Environment.GetEnvironmentVariable("TAVEX_TEST_TIME_SCALE");
            double scale = 1;
            if (!string.IsNullOrEmpty(text) &&
                (!double.TryParse(text, NumberStyles.Float, CultureInfo.InvariantCulture, out scale) || scale < 1 ||
                 scale > 100))
                throw new ArgumentException($"TAVEX_TEST_TIME_SCALE={text}: expected a number from 1 to 100, such as 3");
            return TimeSpan.FromMilliseconds(Math.Ceiling(milliseconds * scale));
        }

        internal static readonly TimeSpan Swipe = TimeSpan.FromSeconds(10);
    }

    /// <summary>A running virtual encoder and an open encoder on it, for one test.</summary>
    internal sealed class Station : IDisposable
    {
        internal readonly VirtualEncoder Device;
        internal readonly Encoder Encoder;

        internal Station(VirtualEncoder device)
        {
            Device = device;
            Encoder = new Encoder(device.Start());
        }

        internal static Station Start(Action<VirtualEncoder> options = null)
        {
            var device = new VirtualEncoder();
            options?.Invoke(device);
            return new Station(device);
        }

        /// <summary>
        /// The frames that reached the device while action ran: a link test
        /// after it marks the end, so nothing a late frame could add is missed.
        /// </summary>
        internal IList<string> FramesSentBy(Action action)
        {
            int before = Device.Frames().Count;
            action();
            int mark = Device.Trace().Count;
            Assert.IsTrue(Encoder.TestCommunication(), "the device answers the link test after the call");
            Assert.IsTrue(Device.WaitForTrace("host> 1B 65", Bounds.Scaled(5000), mark));
            List<string> frames = Device.Frames().Skip(before).ToList();
            frames.RemoveAt(frames.LastIndexOf("1B 65"));
            return frames;
        }

        public void Dispose()
        {
            Encoder.Dispose();
            Device.Dispose();
        }
    }

    internal static class Throws
    {
        /// <summary>The exception that ends task, which must be of type T.</summary>
        internal static T From<T>(Task task) where T : Exception
        {
            var ended = Assert.Throws<AggregateException>(() => task.Wait(Bounds.Scaled(20000)));
            Assert.IsInstanceOf<T>(ended.InnerException, ended.ToString());
            return (T)ended.InnerException;
        }
    }
}
