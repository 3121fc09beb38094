#include "win32_layer.h"

// ----- Interruptions of a training -------------------------------------------

static BOOL WINAPI win_on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    ::InterlockedCompareExchange(&win_interruption, (LONG)event + 1, 0);
    if (win_job != NULL) {
        ::TerminateJobObject(win_job, STATUS_CONTROL_C_EXIT);
    }
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the launcher when this returns: the main thread
        // cleans up and exits first (within the system's five seconds).
        ::Sleep(4000);
    }
    return TRUE;
}

void platform_catch_interrupts(int on) {
    static int caught;
    if (on && !caught) {
        caught = ::SetConsoleCtrlHandler(win_on_console_event, TRUE) != 0;
    } else if (!on && caught) {
        ::SetConsoleCtrlHandler(win_on_console_event, FALSE);
        caught = 0;
    }
}

int platform_interruption(void) {
    return (int)win_interruption;
}

void platform_end_as_interrupted(int interruption) {
    (void)interruption;
    ::ExitProcess((UINT)STATUS_CONTROL_C_EXIT);
}
