// SPDX-License-Identifier: MIT
using System.Reflection;
using System.Runtime.InteropServices;

[assembly: AssemblyTitle("Tavex.Msr")]
[assembly: AssemblyDescription("Magnetic stripe card reader/encoder: a .NET binding of the tavexmsr library")]
[assembly: AssemblyProduct("tavex-msr")]
[assembly: AssemblyCopyright("MIT License")]
[assembly: AssemblyVersion(Tavex.Msr.BuildInfo.AssemblyVersion)]
[assembly: AssemblyFileVersion(Tavex.Msr.BuildInfo.Version)]
[assembly: AssemblyInformationalVersion(Tavex.Msr.BuildInfo.Version)]
[assembly: ComVisible(false)]
