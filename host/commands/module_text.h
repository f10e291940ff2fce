// Text between the command line and a module's records. The host holds
// arguments as UTF-8; a module's records, property list and dialogs hold
// bytes of the system's ANSI code page (the process's, which the module's
// ANSI calls use too). Texts typed for a record are converted into that code
// page, and limits count its bytes; a character the code page cannot hold is
// refused. Record texts go back to UTF-8 for the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// The code page of the module's texts: the process's ANSI code page.
uint32_t ModuleCodePage();

// A text given for a record, in the module's code page (allocated for the
// life of the process), or null after printing why it cannot be: `what`
// names it in the message ("-r", "make: the title"). Control characters
// are refused too unless allowControls.
const char* ModuleTextOf(const char* what, const char* utf8, bool allowControls);

// A record's text for the terminal, cut to fit: characters of the code page
// as UTF-8; control bytes escaped as a settings file writes them, and so are
// bytes that are no printable character of the code page.
void TerminalText(const char* moduleText, char* out, size_t outSize);
// A formula's excerpt under which carets mark byte columns: each byte as one
// column, a byte that is a printable character of a one-byte code page as
// that character, any other outside ASCII as '?'.
void ExcerptText(const char* moduleText, size_t length, char* out, size_t outSize);
// A formula for the terminal as a settings file holds it, control bytes,
// backslashes and quotes escaped, but characters of the code page as UTF-8.
void SettingsShownText(const char* moduleText, char* out, size_t outSize);
