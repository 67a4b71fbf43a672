// The C runtime DLL's own printf and vprintf, as C code built without mingw-w64's
// formatting calls them (capture_test.cpp, Windows only).
#define __USE_MINGW_ANSI_STDIO 0
#include <stdarg.h>
#include <stdio.h>

int runtime_dll_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vprintf(format, args);
  va_end(args);
  return result;
}

int runtime_dll_printf_text(const char* text) { return printf("%s", text); }
