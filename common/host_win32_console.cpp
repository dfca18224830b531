// The Windows host's console: the start (the break's handler, the console's code page), the
// arguments from the UTF-16 command line, the window's size, the clock, the console's and
// standard output's writes, and the exit.
#include "host_win32.h"

#include <iterator>

namespace vel::VEL_HOST_NAMESPACE {

// Set by the console handler's thread, looked at by the main thread: a lock-free atomic.
std::atomic<int> g_break{0};
static_assert(std::atomic<int>::is_always_lock_free);
DWORD g_main_thread_id = 0;
// The word the main thread waits on, while it waits: the handler wakes it.
std::atomic<const std::atomic<std::uint32_t>*> g_main_waits_on{nullptr};

namespace {

HANDLE g_main_thread = nullptr;
UINT g_console_code_page = 0; // the console's own code page, given back at the exit

volatile LONG g_cancelling = 0;

BOOL WINAPI on_break(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_break.store(1);
    if (!g_main_thread) return TRUE;
    // A console write or a read that waits (a full pipe, a terminal) returns at once. So does
    // one that begins after this: the break may come while the program computes, and the stop
    // then writes out a console whose reader stopped reading. The first handler goes on ending
    // the main thread's waits until the process exits; the handler of a later Ctrl-C returns.
    if (InterlockedExchange(&g_cancelling, 1) != 0) return TRUE;
    // So does a wait of the main thread's for a thread of the program's: a wake that comes
    // before that wait begins is not kept, so it is given again until the exit.
    for (;;) {
        CancelSynchronousIo(g_main_thread);
        if (const auto* word = g_main_waits_on.load())
            WakeByAddressAll(const_cast<std::atomic<std::uint32_t>*>(word));
        Sleep(5);
    }
}

bool broken() { return g_break.load(std::memory_order_relaxed) != 0; }

} // namespace

int start() {
    // Files are never given a standard handle here, so a closed stream needs no filling.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_main_thread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    g_main_thread_id = GetCurrentThreadId();
    SetConsoleCtrlHandler(on_break, TRUE);
    // The console takes UTF-8, the bytes the console layer renders; its own code page comes
    // back at the exit, so the window is left as it was found.
    g_console_code_page = GetConsoleOutputCP();
    if (g_console_code_page != 0 && g_console_code_page != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
    // Critical device errors come back as errors, never as a dialogue box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    return 0;
}

namespace {

// The command line is at most 32767 UTF-16 units; in UTF-8 each unit takes at most three bytes,
// each argument one more for its NUL. Static, so that reading the arguments needs no memory.
constexpr std::size_t k_command_line_limit = 32767;
wchar_t g_wide_argument[k_command_line_limit + 1];
char g_argument_text[4 * k_command_line_limit + 1];
char* g_argument_values[k_command_line_limit / 2 + 2];

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Splits the command line as the C runtime does for main: blanks and TABs between arguments,
// quotes around blanks, "" inside quotes and \" for a quote; backslashes elsewhere are kept.
// Argument 0 runs to the next blank, or between its quotes, as the system reads it.
int split_command_line(const wchar_t* line) {
    char* out = g_argument_text;
    char* const end = g_argument_text + sizeof g_argument_text;
    int count = 0;
    std::size_t at = 0;
    while (count + 1 < static_cast<int>(std::size(g_argument_values)) && end - out > 1) {
        if (count > 0)
            while (blank(line[at])) ++at;
        if (count > 0 && !line[at]) break;
        std::size_t length = 0;
        auto put = [&](wchar_t c) {
            if (length < k_command_line_limit) g_wide_argument[length++] = c;
        };
        bool quoted = false;
        if (count == 0) {
            quoted = line[at] == L'"';
            if (quoted) ++at;
            while (line[at] && (quoted ? line[at] != L'"' : !blank(line[at]))) put(line[at++]);
            if (quoted && line[at]) ++at;
        } else {
            while (line[at] && (quoted || !blank(line[at]))) {
                std::size_t backslashes = 0;
                while (line[at] == L'\\') ++backslashes, ++at;
                if (line[at] != L'"') {
                    for (; backslashes > 0; --backslashes) put(L'\\');
                    if (line[at] && (quoted || !blank(line[at]))) put(line[at++]);
                    continue;
                }
                for (; backslashes > 1; backslashes -= 2) put(L'\\');
                if (backslashes == 1 || (quoted && line[at + 1] == L'"')) {
                    put(L'"');
                    if (backslashes == 0) ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            }
        }
        g_argument_values[count++] = out;
        int n = length == 0
                    ? 0
                    : WideCharToMultiByte(CP_UTF8, 0, g_wide_argument, static_cast<int>(length),
                                          out, static_cast<int>(end - out - 1), nullptr, nullptr);
        out += n > 0 ? n : 0;
        *out++ = '\0';
    }
    g_argument_values[count] = nullptr;
    return count;
}

} // namespace

void arguments(int* count, char*** values) {
    *count = split_command_line(GetCommandLineW());
    *values = g_argument_values;
}

void window_size(int* columns, int* rows) {
    *columns = 80;
    *rows = 25;
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen)) {
        int width = screen.srWindow.Right - screen.srWindow.Left + 1;
        int height = screen.srWindow.Bottom - screen.srWindow.Top + 1;
        if (width > 0 && height > 0) {
            *columns = width;
            *rows = height;
        }
    }
}

bool break_flag() { return broken(); }

std::int64_t clock_ms() { return static_cast<std::int64_t>(GetTickCount64()); }

// Standard streams are written as bytes, never through a text mode: CR LF stays CR LF.
long console_write(const void* bytes, std::size_t size) {
    return write_all(GetStdHandle(STD_ERROR_HANDLE), bytes, size);
}

long output_write(const void* bytes, std::size_t size) {
    return write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes, size);
}

void exit(int code) {
    if (g_console_code_page != 0 && g_console_code_page != CP_UTF8)
        SetConsoleOutputCP(g_console_code_page);
    ExitProcess(static_cast<UINT>(code & 0xFF));
}

} // namespace vel::VEL_HOST_NAMESPACE
