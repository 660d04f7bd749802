#pragma once
/* TovrinWindow (libTovrinWindow.so): a small message-window layer. A window is an object owned by
 * the thread that created it, with a procedure; each thread has one queue of posted messages, of
 * messages sent to it from other threads, of timers and of a quit request. The caller's loop, the
 * sockets library and the mail library all reach the same windows through this one library.
 *
 * Messages below TV_WM_USER belong to the layer. A procedure returns the message's answer. */
#include "TovrinBase.h"

#define TV_WM_NULL 0x0000u
#define TV_WM_DESTROY 0x0002u
#define TV_WM_QUIT 0x0012u
#define TV_WM_NCDESTROY 0x0082u
#define TV_WM_TIMER 0x0113u
#define TV_WM_USER 0x0400u

typedef intptr_t (*TV_WNDPROC)(TV_HWND hWnd, unsigned uMsg, uintptr_t wParam, intptr_t lParam);
typedef void (*TV_TIMERPROC)(TV_HWND hWnd, unsigned uMsg, uintptr_t idEvent, uint32_t dwTime);

typedef struct TV_MSG {
    TV_HWND hwnd;
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t time; /* tick count (ms) when the message was queued */
} TV_MSG;

TV_EXTERN_C_BEGIN

/* A window of the calling thread; proc NULL answers every message with 0. */
TV_EXPORT TV_HWND TvCreateWindow(TV_WNDPROC lpfnWndProc, void* lpData);
/* Owner thread only: the procedure hears TV_WM_DESTROY and then TV_WM_NCDESTROY, then the window,
 * its timers and its queued messages go. */
TV_EXPORT TV_BOOL TvDestroyWindow(TV_HWND hWnd);
TV_EXPORT TV_BOOL TvIsWindow(TV_HWND hWnd);
TV_EXPORT uint32_t TvGetWindowThreadId(TV_HWND hWnd);
TV_EXPORT void* TvGetWindowData(TV_HWND hWnd);
TV_EXPORT void* TvSetWindowData(TV_HWND hWnd, void* lpData);
/* Procedure swap (subclassing): returns the previous procedure, NULL for an unknown window. */
TV_EXPORT TV_WNDPROC TvSetWindowProc(TV_HWND hWnd, TV_WNDPROC lpfnWndProc);
TV_EXPORT TV_WNDPROC TvGetWindowProc(TV_HWND hWnd);
TV_EXPORT intptr_t TvCallWindowProc(TV_WNDPROC lpfnWndProc, TV_HWND hWnd, unsigned uMsg, uintptr_t wParam,
                                    intptr_t lParam);
TV_EXPORT intptr_t TvDefWindowProc(TV_HWND hWnd, unsigned uMsg, uintptr_t wParam, intptr_t lParam);

/* Queues a message for the window's thread; FALSE for a window that does not exist. */
TV_EXPORT TV_BOOL TvPostMessage(TV_HWND hWnd, unsigned uMsg, uintptr_t wParam, intptr_t lParam);
TV_EXPORT void TvPostQuitMessage(int nExitCode);
/* Calls the window's procedure on its own thread and waits for the answer; from the owner thread
 * it is a direct call. A sender that waits still answers messages sent to its own thread. */
TV_EXPORT intptr_t TvSendMessage(TV_HWND hWnd, unsigned uMsg, uintptr_t wParam, intptr_t lParam);
/* As TvSendMessage, waiting at most dwTimeout ms. FALSE on time-out: a message its window has not
 * started on is withdrawn and never runs; one already running is waited for. */
TV_EXPORT TV_BOOL TvSendMessageTimeout(TV_HWND hWnd, unsigned uMsg, uintptr_t wParam, intptr_t lParam,
                                       uint32_t dwTimeout, intptr_t* lpdwResult);

/* Waits for the calling thread's next posted message (sent messages are answered meanwhile);
 * hWnd and the range filter it (NULL and 0, 0: any). >0 a message, 0 TV_WM_QUIT, -1 bad window. */
TV_EXPORT int TvGetMessage(TV_MSG* lpMsg, TV_HWND hWnd, unsigned uMsgFilterMin, unsigned uMsgFilterMax);
TV_EXPORT TV_BOOL TvPeekMessage(TV_MSG* lpMsg, TV_HWND hWnd, unsigned uMsgFilterMin, unsigned uMsgFilterMax,
                                TV_BOOL bRemove);
TV_EXPORT intptr_t TvDispatchMessage(const TV_MSG* lpMsg);
/* Answers and dispatches the calling thread's messages for up to dwMilliseconds; FALSE when a
 * quit request was seen (it stays queued for the caller's loop). */
TV_EXPORT TV_BOOL TvPumpMessages(uint32_t dwMilliseconds);

/* A timer of the window (TV_WM_TIMER with wParam = id, lParam = the timer procedure) every
 * uElapse ms; with hWnd NULL the id is chosen and the procedure runs on dispatch. 0 on failure. */
TV_EXPORT uintptr_t TvSetTimer(TV_HWND hWnd, uintptr_t nIDEvent, uint32_t uElapse, TV_TIMERPROC lpTimerFunc);
TV_EXPORT TV_BOOL TvKillTimer(TV_HWND hWnd, uintptr_t uIDEvent);

TV_EXTERN_C_END
