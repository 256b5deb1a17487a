#pragma once

// A function built for the baseline processor and for x86-64-v3, the loader choosing one through
// an ifunc resolver. ThreadSanitizer instruments that resolver too, and the loader runs it while
// relocating the library, before the sanitizer's runtime is set up: the process would die at
// load. Its builds keep the baseline form alone.
#if defined(__SANITIZE_THREAD__)
#define VZ_BASELINE_AND_X86_64_V3
#else
#define VZ_BASELINE_AND_X86_64_V3 __attribute__((target_clones("default", "arch=x86-64-v3")))
#endif

// The same holds for a function overloaded by target attribute ("default" and "arch=x86-64-v3").
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define VZ_TARGET_VERSIONS 1
#else
#define VZ_TARGET_VERSIONS 0
#endif

