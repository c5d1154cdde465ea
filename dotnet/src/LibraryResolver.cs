// SPDX-License-Identifier: MIT
using System;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Tavex.Msr
{
    /// <summary>
    /// On .NET Core 3.0 and later, where a DllImport of "tavexmsr" on Linux
    /// looks for libtavexmsr.so but an installed library's runtime package
    /// holds libtavexmsr.so.1 alone: a resolver that tries the default search
    /// first and then the versioned name.
    /// </summary>
    /// <remarks>
    /// .NET Standard 2.0 has no NativeLibrary, so the resolver is found and
    /// registered by reflection: on Mono and .NET Framework the type does not
    /// exist and nothing happens (Mono maps the name in Tavex.Msr.dll.config;
    /// Windows finds tavexmsr.dll). Any failure leaves the default search alone.
    /// </remarks>
    internal static class LibraryResolver
    {
        private const string Versioned = "libtavexmsr.so.1";
        private static MethodInfo tryLoad;

        internal static void Install()
        {
            if (Results.IsWindows) return;
            try
            {
                Type nativeLibrary = Type.GetType("System.Runtime.InteropServices.NativeLibrary", false);
                Type resolverType = Type.GetType("System.Runtime.InteropServices.DllImportResolver", false);
                if (nativeLibrary == null || resolverType == null) return;
                tryLoad = nativeLibrary.GetMethod("TryLoad",
                    new[] { typeof(string), typeof(Assembly), typeof(DllImportSearchPath?), typeof(IntPtr).MakeByRefType() });
                MethodInfo register = nativeLibrary.GetMethod("SetDllImportResolver",
                    new[] { typeof(Assembly), resolverType });
                if (tryLoad == null || register == null) return;
                Delegate resolver = Delegate.CreateDelegate(resolverType,
                    typeof(LibraryResolver).GetMethod(nameof(Resolve), BindingFlags.NonPublic | BindingFlags.Static));
                register.Invoke(null, new object[] { typeof(LibraryResolver).Assembly, resolver });
            }
            catch (Exception)
            {
                // A resolver set already, or a runtime that lacks one: the default search stays.
            }
        }

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != NativeMethods.Library) return IntPtr.Zero;
            foreach (string candidate in new[] { name, Versioned })
            {
                var arguments = new object[] { candidate, assembly, searchPath, IntPtr.Zero };
                if ((bool)tryLoad.Invoke(null, arguments)) return (IntPtr)arguments[3];
            }
            return IntPtr.Zero;  // the runtime's own search and its error
        }
    }
}
