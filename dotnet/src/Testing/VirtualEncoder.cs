// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Tavex.Msr.Testing
{
    /// <summary>How a <see cref="VirtualEncoder"/> is reached.</summary>
    public enum VirtualTransport
    {
        /// <summary>A pseudo-terminal where the system has them (Linux and other POSIX systems), else TCP.</summary>
        Auto,
        /// <summary>A pseudo-terminal, such as /dev/pts/7.</summary>
        Pty,
        /// <summary>TCP on loopback: a tcp://127.0.0.1:PORT URL.</summary>
        Tcp,
    }

    /// <summary>The virtual encoder could not be found or started, or was used while stopped.</summary>
    [NullableContext(1)]
    public sealed class VirtualEncoderException : InvalidOperationException
    {
        internal VirtualEncoderException(string message) : base(message) { }
    }

    /// <summary>
    /// A virtual reader/encoder for tests, no hardware needed: the program
    /// tavex-msr-emulator, found through the TAVEX_MSR_EMULATOR environment
    /// variable (a path) or else on PATH.
    /// </summary>
    /// <example>
    /// <code>
    /// using (var device = new VirtualEncoder())
    /// using (var encoder = new Encoder(device.Start()))
    /// {
    ///     encoder.WriteCard("JOHN SMITH", "1234567890", "", TimeSpan.FromSeconds(5));
    ///     Assert.AreEqual("JOHN SMITH", encoder.ReadCard(TimeSpan.FromSeconds(5)).Track1);
    /// }
    /// </code>
    /// </example>
    /// <remarks>
    /// Set the options, then <see cref="Start"/> gives the port: a
    /// pseudo-terminal's path, or a tcp://127.0.0.1:PORT URL; either opens with
    /// <c>new Encoder(port)</c>. <see cref="Dispose"/> stops it. On TCP the
    /// emulator serves one client at a time, on loopback only. Every frame
    /// received and reply sent is traced: <see cref="Trace"/> lists the lines
    /// (such as <c>host&gt; 1B 61  reset/cancel</c>), <see cref="Frames"/> the
    /// frames, and <see cref="WaitForTrace"/> waits for one.
    /// </remarks>
    [NullableContext(1)]
    public sealed class VirtualEncoder : IDisposable
    {
        /// <summary>The environment variable that names the emulator program.</summary>
        public const string EmulatorVariable = "TAVEX_MSR_EMULATOR";

        /// <summary>The emulator's fault modes, for <see cref="Fault"/>.</summary>
        public static readonly IReadOnlyList<string> FaultModes =
            new[] { "none", "no-answer", "short-reply", "garbage", "drop", "trickle" };

        private const string ProgramName = "tavex-msr-emulator";
        private readonly object changed = new object();
        private readonly List<string> traceLines = new List<string>();
        private readonly List<string> outputLines = new List<string>();
        [Nullable(2)] private Process process;
        [Nullable(2)] private string port;
        private bool tcp;
        private bool traceEnded;

        /// <summary>A card file (JSON) the card is loaded from and saved to after every change; null starts a blank card.</summary>
        [Nullable(2)]
        public string CardFile { get; set; }

        /// <summary>From arming a card operation to the swipe (50 ms unless set); null swipes only when <see cref="Swipe"/> is called.</summary>
        public TimeSpan? SwipeDelay { get; set; } = TimeSpan.FromMilliseconds(50);

        /// <summary>A fault mode of <see cref="FaultModes"/>, such as "no-answer" or "garbage"; "none" unless set.</summary>
        public string Fault { get; set; } = "none";

        /// <summary>The model character the device reports ("3" unless set).</summary>
        public string Model { get; set; } = "3";

        /// <summary>The firmware text the device reports (up to 8 characters); null for the emulator's own.</summary>
        [Nullable(2)]
        public string Firmware { get; set; }

        /// <summary>Paces every byte at this bit rate, as a real line would; 0 (unless set) does not pace.</summary>
        public int Baud { get; set; }

        /// <summary>The emulator program; null finds it through TAVEX_MSR_EMULATOR or PATH.</summary>
        [Nullable(2)]
        public string Program { get; set; }

        /// <summary>How long to wait for the emulator to report its port (10 s unless set).</summary>
        public TimeSpan StartTimeout { get; set; } = TimeSpan.FromSeconds(10);

        /// <summary>A pseudo-terminal or TCP; <see cref="VirtualTransport.Auto"/> unless set.</summary>
        public VirtualTransport Transport { get; set; } = VirtualTransport.Auto;

        /// <summary>True when the running emulator is reached over TCP, false on a pseudo-terminal.</summary>
        public bool UsesTcp => tcp;

        /// <summary>True while the emulator runs.</summary>
        public bool Running => process != null && !process.HasExited;

        /// <summary>The virtual encoder's port: a pseudo-terminal such as /dev/pts/7, or tcp://127.0.0.1:PORT.</summary>
        /// <exception cref="VirtualEncoderException">It is not running.</exception>
        public string Port => port ?? throw new VirtualEncoderException("the virtual encoder is not running");

        private static bool HasPtys => !Tavex.Msr.Results.IsWindows;

        /// <summary>The emulator program: TAVEX_MSR_EMULATOR if set, else tavex-msr-emulator on PATH.</summary>
        /// <returns>The program's path.</returns>
        /// <exception cref="VirtualEncoderException">Neither names a program.</exception>
        public static string FindEmulator()
        {
            string explicitPath = Environment.GetEnvironmentVariable(EmulatorVariable);
            if (!string.IsNullOrEmpty(explicitPath))
            {
                if (!File.Exists(explicitPath))
                    throw new VirtualEncoderException($"{EmulatorVariable}={explicitPath} is not a program");
                return explicitPath;
            }
            string name = HasPtys ? ProgramName : ProgramName + ".exe";
            foreach (string folder in (Environment.GetEnvironmentVariable("PATH") ?? "").Split(Path.PathSeparator))
            {
                if (folder.Length == 0) continue;
                string candidate = Path.Combine(folder, name);
                if (File.Exists(candidate)) return candidate;
            }
            throw new VirtualEncoderException(
                $"{ProgramName} not found: {EmulatorVariable} is not set and it is not on PATH " +
                $"(it is built as build/default/emulator/{ProgramName})");
        }

        /// <summary>Starts the emulator.</summary>
        /// <returns>Its port: a path or a tcp:// URL.</returns>
        /// <exception cref="ArgumentException">An option out of range.</exception>
        /// <exception cref="VirtualEncoderException">It is running already, or could not start.</exception>
        public string Start()
        {
            if (process != null) throw new VirtualEncoderException("the virtual encoder is already running");
            CheckOptions();
            tcp = Transport == VirtualTransport.Tcp || (Transport == VirtualTransport.Auto && !HasPtys);
            string program = Program ?? FindEmulator();
            var start = new ProcessStartInfo(program, Arguments())
            {
                UseShellExecute = false,
                RedirectStandardInput = SwipeDelay == null,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
                CreateNoWindow = true,
            };
            lock (changed)
            {
                traceLines.Clear();
                outputLines.Clear();
                traceEnded = false;
            }
            var started = new Process { StartInfo = start };
            started.OutputDataReceived += (sender, line) => Collect(outputLines, line.Data);
            started.ErrorDataReceived += (sender, line) => Collect(traceLines, line.Data);
            try
            {
                started.Start();
            }
            catch (Exception error) when (error is System.ComponentModel.Win32Exception || error is IOException)
            {
                throw new VirtualEncoderException($"cannot run {program}: {error.Message}");
            }
            process = started;
            started.BeginOutputReadLine();
            started.BeginErrorReadLine();
            if (WaitFor(outputLines, null, 0, StartTimeout) is int first)
            {
                lock (changed) port = outputLines[first];
                return port;
            }
            int? status = StopProcess();
            throw new VirtualEncoderException(
                $"{program} {Arguments()} did not start (exit status {status}): {string.Join("\n", Trace())}");
        }

        private void CheckOptions()
        {
            if (Array.IndexOf((string[])FaultModes, Fault) < 0)
                throw new ArgumentException($"Fault must be one of {string.Join(", ", FaultModes)}, not {Fault}");
            if (SwipeDelay is TimeSpan delay && (delay < TimeSpan.Zero || delay.TotalMilliseconds > int.MaxValue))
                throw new ArgumentException($"SwipeDelay must be 0 or more, or null, not {delay}");
            if (Model == null || Model.Length != 1) throw new ArgumentException($"Model must be one character, not {Model}");
            if (Baud < 0) throw new ArgumentException($"Baud must be 0 or a positive bit rate, not {Baud}");
            if (StartTimeout <= TimeSpan.Zero) throw new ArgumentException("StartTimeout must be above 0");
            if (Transport == VirtualTransport.Pty && !HasPtys)
                throw new ArgumentException("VirtualTransport.Pty needs a system with pseudo-terminals; use Tcp here");
        }

        private string Arguments()
        {
            var words = new List<string> { "--trace", "--fault", Fault, "--model", Quoted(Model) };
            if (SwipeDelay is TimeSpan delay)
                words.AddRange(new[] { "--swipe-after", Math.Round(delay.TotalMilliseconds).ToString(CultureInfo.InvariantCulture) });
            else
                words.Add("--swipe-on-enter");
            if (CardFile != null) words.AddRange(new[] { "--card", Quoted(CardFile) });
            if (Firmware != null) words.AddRange(new[] { "--firmware", Quoted(Firmware) });
            if (Baud > 0) words.AddRange(new[] { "--baud", Baud.ToString(CultureInfo.InvariantCulture) });
            if (tcp) words.AddRange(new[] { "--listen", "127.0.0.1:0" });
            return string.Join(" ", words);
        }

        // One command-line word, as both the Windows and the Mono/.NET parsers
        // split it: in double quotes, with quotes and the backslashes before
        // them escaped.
        private static string Quoted(string word)
        {
            var quoted = new System.Text.StringBuilder("\"");
            int backslashes = 0;
            foreach (char c in word)
            {
                if (c == '\\') { ++backslashes; continue; }
                quoted.Append('\\', c == '"' ? backslashes * 2 + 1 : backslashes).Append(c);
                backslashes = 0;
            }
            return quoted.Append('\\', backslashes * 2).Append('"').ToString();
        }

        private void Collect(List<string> lines, [Nullable(2)] string line)
        {
            lock (changed)
            {
                if (line != null) lines.Add(line);
                else if (lines == traceLines) traceEnded = true;
                Monitor.PulseAll(changed);
            }
        }

        private int? WaitFor(List<string> lines, [Nullable(2)] string text, int start, TimeSpan timeout)
        {
            var clock = Stopwatch.StartNew();
            lock (changed)
            {
                while (true)
                {
                    for (int i = Math.Max(0, start); i < lines.Count; ++i)
                        if (text == null || lines[i].Contains(text)) return i;
                    TimeSpan left = timeout - clock.Elapsed;
                    if (left <= TimeSpan.Zero || traceEnded) return null;
                    Monitor.Wait(changed, left);
                }
            }
        }

        /// <summary>Stops the emulator (its port goes away).</summary>
        /// <returns>Its exit status; null when it was not running. On Windows it is ended, so the status is not 0.</returns>
        public int? Stop() => process == null ? (int?)null : StopProcess();

        /// <summary>Stops the emulator, as <see cref="Stop"/> does.</summary>
        public void Dispose() => Stop();

        private int? StopProcess()
        {
            Process running = process;
            if (running == null) return null;
            if (!running.HasExited)
            {
                // SIGTERM lets it remove its links and exit with 0; Windows has no such signal.
                if (!HasPtys || !Terminate(running.Id)) running.Kill();
                if (!running.WaitForExit(10000)) running.Kill();
            }
            running.WaitForExit();  // and the end of its output
            int status = running.ExitCode;
            running.Dispose();
            process = null;
            lock (changed) port = null;
            return status;
        }

        private static bool Terminate(int pid)
        {
            try
            {
                return kill(pid, 15) == 0;
            }
            catch (Exception error) when (error is DllNotFoundException || error is EntryPointNotFoundException)
            {
                return false;  // a C library of another name: ended as on Windows
            }
        }

        [DllImport("libc.so.6")]
        private static extern int kill(int pid, int signal);

        /// <summary>Swipes the card for the armed operation; only with SwipeDelay null.</summary>
        /// <exception cref="VirtualEncoderException">The card swipes itself (SwipeDelay is set), or the emulator is not running.</exception>
        public void Swipe()
        {
            if (process == null) throw new VirtualEncoderException("the virtual encoder is not running");
            if (!process.StartInfo.RedirectStandardInput)
                throw new VirtualEncoderException("Swipe() needs SwipeDelay = null; the card swipes itself otherwise");
            process.StandardInput.Write("\n");
            process.StandardInput.Flush();
        }

        /// <summary>The trace lines so far: each frame received (host&gt;), reply sent (device&lt;) and event.</summary>
        /// <returns>A copy of the lines, oldest first.</returns>
        public IReadOnlyList<string> Trace()
        {
            lock (changed) return traceLines.ToArray();
        }

        /// <summary>The frames received so far, in hexadecimal ("1B 65"), oldest first.</summary>
        /// <returns>A copy of the frames.</returns>
        public IReadOnlyList<string> Frames()
        {
            const string prefix = "host> ";
            var frames = new List<string>();
            foreach (string line in Trace())
            {
                if (!line.StartsWith(prefix, StringComparison.Ordinal)) continue;
                string rest = line.Substring(prefix.Length);
                int words = rest.IndexOf("  ", StringComparison.Ordinal);
                frames.Add(words >= 0 ? rest.Substring(0, words) : rest);
            }
            return frames;
        }

        /// <summary>Waits until a trace line from index <paramref name="start"/> on contains <paramref name="text"/>.</summary>
        /// <param name="text">The text to look for, such as "host> 1B 72".</param>
        /// <param name="timeout">How long to wait.</param>
        /// <param name="start">The index of the first line to look at.</param>
        /// <returns>True when such a line came, false after the time-out or once the emulator has ended.</returns>
        public bool WaitForTrace(string text, TimeSpan timeout, int start = 0) =>
            WaitFor(traceLines, text, start, timeout) != null;
    }
}
