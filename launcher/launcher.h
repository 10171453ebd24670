// The launcher: finds a ROM of the supported revision (remembered in
// launcher.ini), starts runtime/FerlRuntime beside it with the ROM path first
// and the launcher's other arguments behind, sends the runtime's output to
// beta.log and returns the runtime's exit code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// SHA-256 of a byte block.
void sha256(const uint8_t* data, size_t size, uint8_t out[32]);
// The 64 lower-case hexadecimal digits of a digest.
std::string sha256_hex(const uint8_t digest[32]);

// True when the file is the supported ROM revision: 16..8 MiB bytes, the
// "NES\x1A" magic, and the SHA-256 of everything after the header (and the
// trainer when present) equal to the expected digest.
bool compatible(const std::string& path, const char* expected_digest);

// One argument quoted for CommandLineToArgvW: always in double quotes,
// backslashes before a quote and at the end doubled, quotes escaped.
std::string quoted(const std::string& text);

// The value of `key` in `[section]` of an INI text ("" when missing).
std::string ini_value(const std::string& text, const char* section, const char* key);
// The INI text with `key` of `[section]` set to value; every other line kept.
std::string ini_with_value(const std::string& text, const char* section, const char* key,
                           const std::string& value);

// The whole launcher: args are the arguments after the program name. Returns
// the process exit code.
int launcher_run(const std::vector<std::string>& args, const char* expected_digest);
