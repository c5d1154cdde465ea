// SPDX-License-Identifier: MIT
// The NuGet package as NuGet and .NET read it: the nuspec, the assembly and
// its documentation, and each platform's native library in its folder.
using System;
using System.Collections.Generic;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Reflection;
using System.Xml.Linq;
using NUnit.Framework;

namespace Tavex.Msr.Tests
{
    [TestFixture]
    public class PackageTests
    {
        private const string Lib = "lib/netstandard2.0/";
        private static readonly string[] Always =
        {
            "[Content_Types].xml", "_rels/.rels", "Tavex.Msr.nuspec", Lib + "Tavex.Msr.dll", Lib + "Tavex.Msr.xml",
            Lib + "Tavex.Msr.dll.config", "runtimes/linux-x64/native/libtavexmsr.so",
        };
        private static readonly string[] Windows =
        {
            "runtimes/win-x64/native/tavexmsr.dll", "runtimes/win-x86/native/tavexmsr.dll",
        };

        private static ZipArchive Open()
        {
            string path = Environment.GetEnvironmentVariable("TAVEX_DOTNET_PACKAGE");
            Assert.IsNotNull(path, "TAVEX_DOTNET_PACKAGE names the package");
            return ZipFile.OpenRead(path);
        }

        private static byte[] Read(ZipArchive package, string name)
        {
            ZipArchiveEntry entry = package.GetEntry(name);
            Assert.IsNotNull(entry, name + " is in the package");
            using (Stream stream = entry.Open())
            using (var bytes = new MemoryStream())
            {
                stream.CopyTo(bytes);
                return bytes.ToArray();
            }
        }

        [Test]
        public void HoldsWhatNuGetNeedsAndNothingElse()
        {
            using (ZipArchive package = Open())
            {
                List<string> names = package.Entries.Select(entry => entry.FullName).ToList();
                CollectionAssert.IsSubsetOf(Always, names);
                CollectionAssert.IsSubsetOf(names, Always.Concat(Windows).ToArray(), "no stray entries");
                if (Environment.GetEnvironmentVariable("TAVEX_DOTNET_PACKAGE_WINDOWS") == "required")
                    CollectionAssert.IsSubsetOf(Windows, names, "the cross builds' DLLs are in");
            }
        }

        [Test]
        public void TheNuspecNamesThePackageAndItsFrameworkAtTheAssemblysVersion()
        {
            using (ZipArchive package = Open())
            {
                XDocument nuspec = XDocument.Load(new MemoryStream(Read(package, "Tavex.Msr.nuspec")));
                XNamespace ns = nuspec.Root.Name.Namespace;
                XElement metadata = nuspec.Root.Element(ns + "metadata");
                Assert.AreEqual("Tavex.Msr", metadata.Element(ns + "id").Value);
                string version = typeof(Encoder).Assembly
                    .GetCustomAttribute<AssemblyInformationalVersionAttribute>().InformationalVersion;
                Assert.AreEqual(version, metadata.Element(ns + "version").Value);
                Assert.AreEqual(".NETStandard2.0",
                    metadata.Element(ns + "dependencies").Element(ns + "group").Attribute("targetFramework").Value);
                StringAssert.Contains("/Tavex.Msr.nuspec", System.Text.Encoding.UTF8.GetString(Read(package, "_rels/.rels")));
            }
        }

        [Test]
        public void TheAssemblyIsTheBuiltOneWithItsDocsAndMap()
        {
            using (ZipArchive package = Open())
            {
                Assert.AreEqual(File.ReadAllBytes(typeof(Encoder).Assembly.Location), Read(package, Lib + "Tavex.Msr.dll"));
                XDocument docs = XDocument.Load(new MemoryStream(Read(package, Lib + "Tavex.Msr.xml")));
                var members = docs.Descendants("member").Select(member => member.Attribute("name").Value).ToList();
                CollectionAssert.Contains(members, "T:Tavex.Msr.Encoder");
                Assert.IsTrue(members.Any(name => name.StartsWith("M:Tavex.Msr.Encoder.ReadCardAsync(")));
                XDocument map = XDocument.Load(new MemoryStream(Read(package, Lib + "Tavex.Msr.dll.config")));
                Assert.IsTrue(map.Descendants("dllmap").Any(entry =>
                    (string)entry.Attribute("dll") == "tavexmsr" && (string)entry.Attribute("target") == "libtavexmsr.so.1"));
            }
        }

        [Test]
        public void TheAssemblyNeedsNothingThatDotNetStandardLacks()
        {
            // mscorlib, System and System.Core are what .NET 6 and later
            // provide as facades for libraries built for .NET Framework; any
            // other reference (System.Web, say) would fail to load there.
            Assembly binding = typeof(Encoder).Assembly;
            CollectionAssert.IsSubsetOf(binding.GetReferencedAssemblies().Select(name => name.Name).ToArray(),
                new[] { "mscorlib", "System", "System.Core" });
        }

        [Test]
        public void EveryTypeTheAssemblyUsesIsOneOfDotNetStandard20()
        {
            // Each type the assembly refers to (its TypeRef table, tokens
            // 0x01000001 on) must be one that the .NET Standard 2.0 facade of
            // Mono forwards: compiled against .NET Framework 4.6.1's reference
            // assemblies, it could otherwise use a type that .NET 6 lacks.
            string facade = Environment.GetEnvironmentVariable("TAVEX_DOTNET_NETSTANDARD");
            if (string.IsNullOrEmpty(facade)) Assert.Ignore("no .NET Standard 2.0 facade (TAVEX_DOTNET_NETSTANDARD) here");
            // The facade forwards to mscorlib, System and others, loaded as it asks for them.
            AppDomain.CurrentDomain.ReflectionOnlyAssemblyResolve += (sender, wanted) =>
                Assembly.ReflectionOnlyLoad(wanted.Name);
            Assembly standard = Assembly.ReflectionOnlyLoadFrom(facade);
            Assert.AreEqual(new Version(2, 0, 0, 0), standard.GetName().Version);
            Module module = typeof(Encoder).Assembly.ManifestModule;
            var used = new List<Type>();
            for (int row = 1; ; ++row)
            {
                try
                {
                    used.Add(module.ResolveType(0x01000000 | row));
                }
                catch (ArgumentException)
                {
                    break;  // past the table's last row
                }
            }
            Assert.Greater(used.Count, 20, "the table was read");
            var outside = used.Where(type => type.Assembly != typeof(Encoder).Assembly)
                .Where(type => standard.GetType(type.FullName, false) == null)
                .Select(type => type.FullName).ToList();
            CollectionAssert.IsEmpty(outside, "types outside .NET Standard 2.0");
        }

        [Test]
        public void EveryPublicClassCarriesItsNullableContext()
        {
            // The annotations a C# 8 compiler reads: a public class without
            // its context would leave its members' signatures oblivious.
            var missing = typeof(Encoder).Assembly.GetExportedTypes()
                .Where(type => type.IsClass && !type.IsSubclassOf(typeof(Delegate)))
                .Where(type => !type.GetCustomAttributesData().Any(attribute =>
                    attribute.AttributeType.FullName == "System.Runtime.CompilerServices.NullableContextAttribute"))
                .Select(type => type.FullName).ToList();
            CollectionAssert.IsEmpty(missing);
        }

        // Each native library is a shared library of its folder's platform:
        // an ELF of x86-64 (e_machine 0x3E), or a PE DLL of x86-64 (0x8664) or i386 (0x14C).
        [TestCase("runtimes/linux-x64/native/libtavexmsr.so", 0x3E)]
        [TestCase("runtimes/win-x64/native/tavexmsr.dll", 0x8664)]
        [TestCase("runtimes/win-x86/native/tavexmsr.dll", 0x14C)]
        public void EachNativeLibraryIsOfItsPlatform(string name, int machine)
        {
            using (ZipArchive package = Open())
            {
                if (package.GetEntry(name) == null && name.Contains("win-") &&
                    Environment.GetEnvironmentVariable("TAVEX_DOTNET_PACKAGE_WINDOWS") != "required")
                    Assert.Ignore($"{name} is not in this package: no cross build yet (bash .ci/windows)");
                byte[] bytes = Read(package, name);
                if (name.EndsWith(".so"))
                {
                    Assert.AreEqual(new byte[] { 0x7F, (byte)'E', (byte)'L', (byte)'F', 2 }, bytes.Take(5).ToArray());
                    Assert.AreEqual(3, BitConverter.ToUInt16(bytes, 16), "a shared object (ET_DYN)");
                    Assert.AreEqual(machine, BitConverter.ToUInt16(bytes, 18));
                }
                else
                {
                    Assert.AreEqual((byte)'M', bytes[0]);
                    int pe = BitConverter.ToInt32(bytes, 0x3C);
                    Assert.AreEqual(0x00004550, BitConverter.ToInt32(bytes, pe), "PE signature");
                    Assert.AreEqual(machine, BitConverter.ToUInt16(bytes, pe + 4));
                    Assert.AreNotEqual(0, BitConverter.ToUInt16(bytes, pe + 22) & 0x2000, "a DLL");
                }
            }
        }
    }
}
