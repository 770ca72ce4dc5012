// The console's output code page while the program runs.
#ifndef VORN_W32_CONSOLE_H
#define VORN_W32_CONSOLE_H

namespace vorn {

// Show our UTF-8 messages as such: switch the console's output code page
// to UTF-8 until the process ends (however it ends, short of being
// terminated from outside).
void console_use_utf8();
// Give the console its code page back now.
void console_restore();

}  // namespace vorn

#endif  // VORN_W32_CONSOLE_H
