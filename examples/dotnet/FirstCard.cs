// SPDX-License-Identifier: MIT
// Writes a card and reads it back with the .NET binding Tavex.Msr; Ctrl-C
// cancels the wait for the swipe. The example of docs/dotnet.md.
// Usage: FirstCard [PORT]  (default COM3 on Windows, /dev/ttyUSB0 elsewhere)
using System;
using System.IO;
using System.Threading;
using System.Threading.Tasks;
using Tavex.Msr;

internal static class FirstCard
{
    private static async Task<int> Run(string port, CancellationToken cancel)
    {
        TimeSpan swipe = TimeSpan.FromSeconds(30);
        using (var encoder = new Encoder(port))
        {
            Console.WriteLine("swipe a card to write it, then again to read it back");
            // Each operation arms the device, waits for the swipe and collects
            // the device's answer; cancelling the token cancels it on the device.
            await encoder.WriteCardAsync("B1234^CARDHOLDER", "1234=5678", "", swipe, cancel);
            Card card = await encoder.ReadCardAsync(swipe, cancel);
            Console.WriteLine($"track 1: {card.Track1}\ntrack 2: {card.Track2}");
            return 0;
        }
    }

    private static int Main(string[] args)
    {
        bool windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        string port = args.Length > 0 ? args[0] : windows ? "COM3" : "/dev/ttyUSB0";
        using (var cancel = new CancellationTokenSource())
        {
            Console.CancelKeyPress += (sender, press) =>
            {
                press.Cancel = true;  // the program ends by itself, once the device is cancelled
                cancel.Cancel();
            };
            try
            {
                return Run(port, cancel.Token).GetAwaiter().GetResult();
            }
            catch (OperationCanceledException)
            {
                Console.Error.WriteLine("cancelled");
            }
            catch (TimeoutException error)
            {
                Console.Error.WriteLine(error.Message);  // nobody swiped a card
            }
            catch (DeviceRefusedException error)
            {
                Console.Error.WriteLine($"the device refused: {error.Meaning} (status 0x{error.Status:X2})");
            }
            catch (IOException error)
            {
                Console.Error.WriteLine(error.Message);  // no such port, the link failed
            }
            return 2;
        }
    }
}
