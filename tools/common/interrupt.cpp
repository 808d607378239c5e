/*
 * Windows runs the handler on its own thread, which raises one flag for loops to poll; nothing
 * here lowers it.
 */
#include "interrupt.h"

#include <windows.h>

namespace {
volatile LONG interrupted = 0;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&interrupted, 1);
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool Interrupted() { return interrupted != 0; }
