// What the fuzz targets share: a private mount namespace for the targets that touch the tool's
// fixed paths (/etc and /var/log become overlays whose writable layer is in memory, so the
// host stays untouched), and a way to explain a failed check although the runs discard the
// tool's own standard output and error.
#pragma once

#include <cstddef>
#include <string>

namespace fuzz {

// Enters the sandbox (once, from LLVMFuzzerInitialize) and creates /etc/quellon/lang.
// Ends the process with a message when the namespace cannot be set up.
void EnterSandbox();

// Replaces the file at `path` inside the sandbox with `size` bytes of `data`.
void WriteFile(const std::string& path, const void* data, size_t size);

// Reads a file of the repository (for seeding the catalogues), or "" when it is missing.
std::string ReadSourceFile(const std::string& relativePath);

// Prints a printf-style message on the standard error the process started with, then aborts.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fuzz
