// SPDX-License-Identifier: MIT
// The nullable annotations of C# 8, applied by hand: the Mono compiler that
// builds this assembly speaks C# 7, which has no "string?". A C# 8 or later
// compiler reads these two attributes from the metadata of any assembly, by
// their names, exactly as if its own nullable context had written them:
// NullableContext(1) on a type makes every reference in its members'
// signatures not null; Nullable(2) marks one that may be null.
namespace System.Runtime.CompilerServices
{
    /// <summary>The nullability of one reference type in a signature (compiler metadata).</summary>
    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Event | AttributeTargets.Field |
                    AttributeTargets.GenericParameter | AttributeTargets.Parameter | AttributeTargets.Property |
                    AttributeTargets.ReturnValue, AllowMultiple = false, Inherited = false)]
    internal sealed class NullableAttribute : Attribute
    {
        /// <summary>0 oblivious, 1 not null, 2 may be null; one for each reference type in the signature.</summary>
        public readonly byte[] NullableFlags;

        /// <summary>One flag for the whole signature.</summary>
        public NullableAttribute(byte flag) { NullableFlags = new[] { flag }; }

        /// <summary>A flag for each reference type in the signature.</summary>
        public NullableAttribute(byte[] flags) { NullableFlags = flags; }
    }

    /// <summary>The nullability of every signature inside a type or method that says none of its own.</summary>
    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Delegate | AttributeTargets.Interface |
                    AttributeTargets.Method | AttributeTargets.Struct, AllowMultiple = false, Inherited = false)]
    internal sealed class NullableContextAttribute : Attribute
    {
        /// <summary>1 not null, 2 may be null.</summary>
        public readonly byte Flag;

        /// <summary>The context's flag.</summary>
        public NullableContextAttribute(byte flag) { Flag = flag; }
    }
}
