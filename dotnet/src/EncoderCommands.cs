// SPDX-License-Identifier: MIT
// The device's settings, LEDs, tests and identity.
using System;
using System.Threading;

namespace Tavex.Msr
{
    public sealed partial class Encoder
    {
        /// <summary>The link test: true when the device answered it correctly, false when it answered wrongly or not at all.</summary>
        /// <returns>Whether a reader/encoder answers on the port.</returns>
        /// <exception cref="EncoderLinkException">The port itself failed (the device unplugged, say).</exception>
        public bool TestCommunication() => Run(device =>
        {
            int code = NativeMethods.msr_comm_test(device);
            if (code == NativeMethods.CmdOk) return true;
            if (code == NativeMethods.ReplyError) return false;
            if (code == NativeMethods.LinkError && NoAnswer(NativeMethods.msr_last_os_error(device))) return false;
            Results.CheckAcknowledged("link test", code, device);
            return false;
        });

        // A link failure that is only the device not answering in time: no
        // error number, ETIMEDOUT (Linux), or ERROR_TIMEOUT (Windows).
        private static bool NoAnswer(int osError) => osError == 0 || osError == (Results.IsWindows ? 1460 : 110);

        /// <summary>Runs the device's RAM test.</summary>
        /// <returns>True when the device reports success.</returns>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        public bool TestRam() => Run(device =>
        {
            int code = NativeMethods.msr_ram_test(device);
            Results.ThrowForCode("RAM test", code, device);
            return code == NativeMethods.StatusOk;
        });

        /// <summary>Runs the device's sensor test: swipe a card within the time-out.</summary>
        /// <param name="timeout">How long to wait for the swipe; <see cref="Timeout.InfiniteTimeSpan"/> waits without limit.</param>
        /// <returns>True when the card swiped was sensed correctly.</returns>
        /// <exception cref="TimeoutException">No card was swiped in time; the test was cancelled on the device.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        public bool TestSensor(TimeSpan timeout)
        {
            int milliseconds = Arguments.TimeoutMs(timeout);
            return Run(device =>
            {
                // The library's wait does not cancel: this operation sends the
                // cancel itself whenever the wait ends without an answer.
                int waited;
                try
                {
                    Results.CheckAcknowledged("starting the sensor test", NativeMethods.msr_sensor_test(device), device);
                    waited = Wait("sensor test", device, CancellationToken.None,
                        () => NativeMethods.msr_wait_answer(device, milliseconds));
                }
                catch (Exception)
                {
                    NativeMethods.msr_do_cancel(device);
                    throw;
                }
                if (waited != 1)
                {
                    NativeMethods.msr_do_cancel(device);
                    Results.CheckCardOperation("sensor test", waited, device, milliseconds);
                }
                int status = NativeMethods.msr_get_write_erase_status(device);
                Results.ThrowForCode("sensor test", status, device);
                return status == NativeMethods.StatusOk;
            });
        }

        /// <summary>Resets the device; an armed card operation ends.</summary>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        public void Reset() => SendOnly("resetting the device", NativeMethods.msr_reset);

        /// <summary>Switches the LEDs.</summary>
        /// <param name="state">All off, all on, or the green, yellow or red one alone.</param>
        /// <exception cref="ArgumentException">A value that is none of <see cref="Leds"/>'s.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        public void SetLeds(Leds state)
        {
            Func<IntPtr, int> command;
            switch (state)
            {
                case Leds.Off: command = NativeMethods.msr_all_led_off; break;
                case Leds.On: command = NativeMethods.msr_all_led_on; break;
                case Leds.Green: command = NativeMethods.msr_green_led_on; break;
                case Leds.Yellow: command = NativeMethods.msr_yellow_led_on; break;
                case Leds.Red: command = NativeMethods.msr_red_led_on; break;
                default: throw new ArgumentException($"no LED state {(int)state}", nameof(state));
            }
            SendOnly($"switching the LEDs {state}", command);
        }

        private void SendOnly(string what, Func<IntPtr, int> command) =>
            Run(device => Results.CheckAcknowledged(what, command(device), device));

        /// <summary>The device's model character.</summary>
        /// <exception cref="EncoderLinkException">The link failed, or the device did not answer.</exception>
        public string Model => Run(device =>
        {
            var model = new byte[2];
            Results.CheckAcknowledged("reading the model", NativeMethods.msr_get_device_model(device, model), device);
            return Ascii(model, 0, 1);
        });

        /// <summary>The device's firmware version text (8 characters).</summary>
        /// <exception cref="EncoderLinkException">The link failed, or the device did not answer.</exception>
        public string Firmware => Run(device =>
        {
            var version = new byte[NativeMethods.FirmwareBufferSize];
            Results.CheckAcknowledged("reading the firmware version",
                NativeMethods.msr_get_firmware_version(device, version), device);
            return Text(version);
        });

        /// <summary>The coercivity the device writes at.</summary>
        /// <exception cref="DeviceReplyException">The device reported neither high nor low.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        public Coercivity Coercivity => Run(device =>
        {
            Results.CheckAcknowledged("reading the coercivity", NativeMethods.msr_get_co_status(device, out byte status),
                device);
            if (status == 'H') return Coercivity.High;
            if (status == 'L') return Coercivity.Low;
            throw new DeviceReplyException($"reading the coercivity: the device reported 0x{status:X2}, neither H nor L");
        });

        /// <summary>Selects the coercivity to write at.</summary>
        /// <param name="coercivity">High or low.</param>
        /// <exception cref="ArgumentException">A value that is neither.</exception>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        public void SetCoercivity(Coercivity coercivity)
        {
            if (coercivity != Coercivity.High && coercivity != Coercivity.Low)
                throw new ArgumentException($"no coercivity {(int)coercivity}", nameof(coercivity));
            Func<IntPtr, int> command = coercivity == Coercivity.High
                ? (Func<IntPtr, int>)NativeMethods.msr_set_hico
                : NativeMethods.msr_set_loco;
            SendOnly($"selecting {coercivity.ToString().ToLowerInvariant()} coercivity", command);
        }

        /// <summary>Reads the leading zero bits the device writes before each track's data.</summary>
        /// <returns>The counts of tracks 1 and 3, and of track 2.</returns>
        /// <exception cref="EncoderLinkException">The link failed.</exception>
        public LeadingZeros GetLeadingZeros() => Run(device =>
        {
            int code = NativeMethods.msr_check_leading_zero(device, out int first, out int second);
            Results.CheckAcknowledged("reading the leading zeros", code, device);
            return new LeadingZeros(first, second);
        });

        /// <summary>Sets the leading zero bits the device writes before each track's data.</summary>
        /// <param name="track1And3">The count of tracks 1 and 3, 0 to 255.</param>
        /// <param name="track2">The count of track 2, 0 to 255.</param>
        /// <exception cref="ArgumentOutOfRangeException">A count outside 0 to 255, before anything is sent.</exception>
        /// <exception cref="DeviceRefusedException">The device refused the counts.</exception>
        public void SetLeadingZeros(int track1And3, int track2)
        {
            int first = Arguments.Byte(track1And3, nameof(track1And3)), second = Arguments.Byte(track2, nameof(track2));
            Run(device => Results.CheckStatus("setting the leading zeros",
                NativeMethods.msr_set_leading_zero(device, first, second), device));
        }

        /// <summary>Selects a recording density by the device's selection value.</summary>
        /// <param name="selection">
        /// 0 to 255; the virtual encoder takes the track in the high four bits and
        /// 0 (75 bits per inch) or 1 (210) in the low four: 0x21 is 210 on track 2.
        /// </param>
        /// <exception cref="ArgumentOutOfRangeException">A value outside 0 to 255, before anything is sent.</exception>
        /// <exception cref="DeviceRefusedException">The device refused the selection.</exception>
        public void SelectBpi(int selection)
        {
            int value = Arguments.Byte(selection, nameof(selection));
            Run(device => Results.CheckStatus("selecting the density", NativeMethods.msr_select_bpi(device, value),
                device));
        }

        /// <summary>
        /// Sets the bits per character of the three tracks (the device takes 5 to 8).
        /// Later writes are checked at these settings once the device took them.
        /// </summary>
        /// <param name="track1">Track 1's bits per character.</param>
        /// <param name="track2">Track 2's bits per character.</param>
        /// <param name="track3">Track 3's bits per character.</param>
        /// <exception cref="ArgumentOutOfRangeException">A value outside 0 to 255, before anything is sent.</exception>
        /// <exception cref="DeviceRefusedException">The device refused the settings (status 0x33 for a value outside 5 to 8).</exception>
        public void SetBitsPerCharacter(int track1, int track2, int track3)
        {
            int[] values =
            {
                Arguments.Byte(track1, nameof(track1)), Arguments.Byte(track2, nameof(track2)),
                Arguments.Byte(track3, nameof(track3)),
            };
            Run(device =>
            {
                Results.CheckStatus("setting the bits per character",
                    NativeMethods.msr_set_bpc(device, values[0], values[1], values[2]), device);
                if (Array.TrueForAll(values, bits => bits >= 5 && bits <= 8)) Volatile.Write(ref bitsPerCharacter, values);
            });
        }
    }
}
