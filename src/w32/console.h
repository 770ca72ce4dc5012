// The console's code pages while the program runs.
#ifndef VORN_W32_CONSOLE_H
#define VORN_W32_CONSOLE_H

namespace vorn {

// Show our UTF-8 messages as such: switch the console's code pages to
// UTF-8 until the process exits.  Paths that end the process without the
// exit handlers call console_restore themselves.
void console_use_utf8();
// Give the console its code pages back now.
void console_restore();

}  // namespace vorn

#endif  // VORN_W32_CONSOLE_H
