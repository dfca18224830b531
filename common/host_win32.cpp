// The host seam on Windows: the wide-character calls, with names and arguments in UTF-8 above.
#include "host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

// A test build compiles this file into another namespace and puts a fault-injecting host in
// front of it.
#ifndef VEL_HOST_NAMESPACE
#define VEL_HOST_NAMESPACE host
#endif

namespace vel::VEL_HOST_NAMESPACE {

// The seam's failure for a Windows error number (also walked row by row by the tests).
int failure_of(unsigned long error);

namespace {

// Set by the console handler's thread, looked at by the main thread: a lock-free atomic.
std::atomic<int> g_break{0};
static_assert(std::atomic<int>::is_always_lock_free);
HANDLE g_main_thread = nullptr;
DWORD g_main_thread_id = 0;
// The word the main thread waits on, while it waits: the handler wakes it.
std::atomic<const std::atomic<std::uint32_t>*> g_main_waits_on{nullptr};
UINT g_console_code_page = 0; // the console's own code page, given back at the exit

constexpr int dos(int number) { return ::vel::host::k_dos_error + number; }

// Windows error numbers are DOS's for the classic cases; 19 to 31 are the critical device
// errors, which DOS reported as 150 plus the device's code. The rest as their POSIX peers.
struct ErrorRow {
    DWORD error;
    int failure;
};
// clang-format off
constexpr ErrorRow k_error_table[] = {
    {ERROR_FILE_NOT_FOUND, dos(2)},         // file not found
    {ERROR_CANT_RESOLVE_FILENAME, dos(2)},  // a link loop, as ELOOP
    {ERROR_PATH_NOT_FOUND, dos(3)},         // path not found
    {ERROR_INVALID_DRIVE, dos(3)},          //
    {ERROR_BAD_NETPATH, dos(3)},            //
    {ERROR_BAD_PATHNAME, dos(3)},           //
    {ERROR_INVALID_NAME, dos(3)},           //
    {ERROR_FILENAME_EXCED_RANGE, dos(3)},   //
    {ERROR_DIRECTORY, dos(3)},              //
    {ERROR_TOO_MANY_OPEN_FILES, dos(4)},    // too many open files
    {ERROR_ACCESS_DENIED, dos(5)},          // file access denied
    {ERROR_SHARING_VIOLATION, dos(5)},      //
    {ERROR_LOCK_VIOLATION, dos(5)},         //
    {ERROR_FILE_EXISTS, dos(5)},            //
    {ERROR_ALREADY_EXISTS, dos(5)},         //
    {ERROR_CANNOT_MAKE, dos(5)},            //
    {ERROR_BUSY, dos(5)},                   //
    {ERROR_DELETE_PENDING, dos(5)},         //
    {ERROR_CANT_ACCESS_FILE, dos(5)},       //
    {ERROR_NOT_ENOUGH_MEMORY, dos(8)},      // not enough memory
    {ERROR_OUTOFMEMORY, dos(8)},            //
    {ERROR_HANDLE_DISK_FULL, dos(101)},     // disk write error
    {ERROR_DISK_FULL, dos(101)},            //
    {ERROR_FILE_TOO_LARGE, dos(101)},       //
    {1295, dos(101)},                       // ERROR_DISK_QUOTA_EXCEEDED
    {ERROR_WRITE_PROTECT, dos(150)},        // write-protected
    {ERROR_BAD_UNIT, dos(151)},             // unknown unit
    {ERROR_NOT_READY, dos(152)},            // drive not ready
    {ERROR_BAD_COMMAND, dos(153)},          // unknown command
    {ERROR_CRC, dos(154)},                  // data error
    {ERROR_BAD_LENGTH, dos(155)},           // bad request length
    {ERROR_SEEK, dos(156)},                 // seek error
    {ERROR_NOT_DOS_DISK, dos(157)},         // unknown media type
    {ERROR_SECTOR_NOT_FOUND, dos(158)},     // sector not found
    {ERROR_OUT_OF_PAPER, dos(159)},         // printer out of paper
    {ERROR_WRITE_FAULT, dos(160)},          // write fault
    {ERROR_READ_FAULT, dos(161)},           // read fault
    {ERROR_GEN_FAILURE, dos(162)},          // general failure
    {ERROR_DEV_NOT_EXIST, dos(152)},        // not ready, as ENODEV
    {ERROR_NO_MEDIA_IN_DRIVE, dos(152)},    // not ready, as ENOMEDIUM
    {ERROR_IO_DEVICE, EIO},                 // 160 on a write, 161 on a read, as EIO
};
// clang-format on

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

// Handles of files are 32-bit values on 64-bit Windows too, so they pass through the seam as int.
int to_int(HANDLE handle) { return static_cast<int>(reinterpret_cast<INT_PTR>(handle)); }
HANDLE to_handle(int handle) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle)); }

// A UTF-8 name as UTF-16, in room for any name the layers above can hold. The rooms are static,
// as every buffer of a run, and only the main thread names files; a call that needs two names
// at once gives the second a room of its own.
struct WideName {
    wchar_t text[4096];
    bool valid;
};
WideName g_wide_names[2];

WideName& wide(const char* name, int room = 0) {
    WideName& result = g_wide_names[room];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, result.text,
                                static_cast<int>(sizeof result.text / sizeof result.text[0]));
    result.valid = n > 0;
    if (!result.valid) result.text[0] = L'\0';
    return result;
}

// A name that is not well-formed UTF-8 (cut inside a letter, say) names no file.
int bad_name() { return -dos(2); }

// Checks what was opened: a directory or a reparse point is refused where a file is asked for,
// and so is writing into a file with the read-only attribute, whoever runs the program.
enum class Check { reading, writing };

int check_opened(HANDLE handle, Check check, ::vel::host::FileInfo* info,
                 BY_HANDLE_FILE_INFORMATION* seen = nullptr) {
    DWORD type = GetFileType(handle);
    if (info) {
        info->device = type == FILE_TYPE_CHAR;
        info->may_wait = type != FILE_TYPE_DISK;
    }
    if (type != FILE_TYPE_DISK) return to_int(handle);
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(handle, &about)) {
        int failure = -failure_of(GetLastError());
        CloseHandle(handle);
        return failure;
    }
    DWORD refused = FILE_ATTRIBUTE_DIRECTORY;
    if (check == Check::writing) refused |= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (about.dwFileAttributes & refused) {
        CloseHandle(handle);
        return -dos(5);
    }
    if (seen) *seen = about;
    return to_int(handle);
}

} // namespace

int failure_of(unsigned long error) {
    for (const ErrorRow& row : k_error_table)
        if (row.error == error) return row.failure;
    return dos(162);
}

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

int open(const char* name, ::vel::host::Access access, ::vel::host::FileInfo* info) {
    WideName& path = wide(name);
    if (!path.valid) return bad_name();
    bool writing = access == ::vel::host::Access::read_write;
    DWORD wanted = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // The existence test's open shares deletion too: the file VELTAB holds for its rename
    // (open_input) is tested again after it.
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | (writing ? FILE_SHARE_DELETE : 0);
    HANDLE handle = CreateFileW(path.text, wanted, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -failure_of(GetLastError());
    return check_opened(handle, writing ? Check::writing : Check::reading, info);
}

bool name_may_wait(const char* name) {
    WideName& path = wide(name);
    if (!path.valid) return false;
    // A device (CON, COM1, NUL) or a pipe lies in the device space: its full path starts \\.\.
    static WideName full;
    constexpr DWORD room = sizeof full.text / sizeof full.text[0];
    DWORD n = GetFullPathNameW(path.text, room, full.text, nullptr);
    return n >= 4 && n < room && full.text[0] == L'\\' && full.text[1] == L'\\' &&
           full.text[2] == L'.' && full.text[3] == L'\\';
}

int create(const char* name, int model, ::vel::host::FileInfo* info) {
    WideName& path = wide(name);
    if (!path.valid) return bad_name();
    // A new file gets the model's attributes, read-only included, but never archive: the
    // system marks every new file for the next backup itself.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (model >= 0) {
        BY_HANDLE_FILE_INFORMATION about{};
        constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (GetFileInformationByHandle(to_handle(model), &about) &&
            (about.dwFileAttributes & kept) != 0)
            attributes = about.dwFileAttributes & kept;
    }
    // Opened without truncating, and not through a link, so that the read-only attribute and
    // a planted link are seen before anything is lost. A file made after a model takes the
    // name the model's rename freed: whatever holds it now was put there by someone else.
    DWORD disposition = model >= 0 ? CREATE_NEW : OPEN_ALWAYS;
    HANDLE handle = CreateFileW(path.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -failure_of(GetLastError());
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        if (info) *info = {};
        return to_int(handle);
    }
    BY_HANDLE_FILE_INFORMATION seen{};
    int checked = check_opened(handle, Check::writing, info, &seen);
    if (checked < 0) return checked;
    // Never into a file that another name also reaches.
    if (GetFileType(handle) == FILE_TYPE_DISK && seen.nNumberOfLinks > 1) {
        CloseHandle(handle);
        return -dos(5);
    }
    if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) {
        int failure = -failure_of(GetLastError());
        CloseHandle(handle);
        return failure;
    }
    return checked;
}

int open_input(const char* name) {
    WideName& path = wide(name);
    if (!path.valid) return bad_name();
    // Held without sharing deletion: while it is open no one else can rename or delete it, and
    // the rename is made through this very handle. A directory does not open without backup
    // semantics: access denied, as wanted.
    HANDLE handle =
        CreateFileW(path.text, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -failure_of(GetLastError());
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return -dos(5);
    }
    return to_int(handle);
}

long read(int handle, void* buffer, std::size_t size) {
    DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(to_handle(handle), buffer, part, &got, nullptr)) return static_cast<long>(got);
    DWORD error = GetLastError();
    // The writer of a pipe went away: that is the end of the data.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return -failure_of(error);
}

// Files are read here, never mapped: a run on Windows reads its own executable.
int map_file(int, const unsigned char**, std::uint64_t*) { return -dos(1); }
void unmap_file(const unsigned char*, std::uint64_t) {}

namespace {

long write_all(HANDLE handle, const void* buffer, std::size_t size) {
    auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        std::size_t left = size - done;
        DWORD part = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes + done, part, &wrote, nullptr))
            return -failure_of(GetLastError());
        if (wrote == 0) return -dos(101);
        done += wrote;
    }
    return static_cast<long>(done);
}

} // namespace

long write(int handle, const void* buffer, std::size_t size) {
    return write_all(to_handle(handle), buffer, size);
}

long write_disk(int handle, const void* buffer, std::size_t size) {
    return write_all(to_handle(handle), buffer, size);
}

int close(int handle) { return CloseHandle(to_handle(handle)) ? 0 : -failure_of(GetLastError()); }

namespace {

// The file of the handle renamed to the name, never replacing: the name goes as a full path in
// the system's own form (\??\C:\..., \??\UNC\server\...).
int rename_held(HANDLE held, const wchar_t* to) {
    constexpr DWORD room = 4096;
    static wchar_t full[room];
    DWORD n = GetFullPathNameW(to, room, full, nullptr);
    if (n == 0) return -failure_of(GetLastError());
    if (n >= room) return -dos(3);
    const wchar_t* prefix = L"\\??\\";
    const wchar_t* rest = full;
    if (full[0] == L'\\' && full[1] == L'\\') {
        bool local = (full[2] == L'?' || full[2] == L'.') && full[3] == L'\\';
        prefix = local ? L"\\??\\" : L"\\??\\UNC\\";
        rest = full + (local ? 4 : 2);
    }
    // The request's name runs past the structure's end.
    alignas(FILE_RENAME_INFO) static unsigned char
        request[sizeof(FILE_RENAME_INFO) + (room + 16) * sizeof(wchar_t)];
    std::memset(request, 0, sizeof request);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(request);
    auto* name = reinterpret_cast<wchar_t*>(request + offsetof(FILE_RENAME_INFO, FileName));
    std::size_t length = 0;
    for (const wchar_t* c = prefix; *c; ++c) name[length++] = *c;
    for (const wchar_t* c = rest; *c; ++c) name[length++] = *c;
    name[length] = L'\0';
    info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    if (SetFileInformationByHandle(held, FileRenameInfo, request, sizeof request)) return 0;
    return -failure_of(GetLastError());
}

} // namespace

int rename(const char* from, const char* to, int held) {
    WideName& old_path = wide(from, 0);
    WideName& new_path = wide(to, 1);
    if (!old_path.valid || !new_path.valid) return bad_name();
    // A held file is renamed through its handle, so the file renamed is the one held.
    if (held >= 0) return rename_held(to_handle(held), new_path.text);
    // No MOVEFILE_REPLACE_EXISTING: a name that is taken stays as it is.
    if (MoveFileExW(old_path.text, new_path.text, 0)) return 0;
    return -failure_of(GetLastError());
}

bool directory_of_exists(const char* name) {
    WideName& path = wide(name);
    if (!path.valid) return false;
    std::size_t end = 0;
    for (std::size_t i = 0; path.text[i] != L'\0'; ++i)
        if (path.text[i] == L'\\' || path.text[i] == L'/' || (i == 1 && path.text[i] == L':'))
            end = i + 1;
    if (end == 0) return true;
    // "X:" and "\" name a directory themselves; "X:\DIR\" is looked up without its separator.
    bool root =
        end == 1 || (end == 2 && path.text[1] == L':') || (end == 3 && path.text[1] == L':');
    path.text[root ? end : end - 1] = L'\0';
    DWORD attributes = GetFileAttributesW(path.text);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::size_t own_path(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    buffer[0] = '\0';
    static wchar_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0]) return 0;
    int length = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), buffer,
                                     static_cast<int>(size - 1), nullptr, nullptr);
    if (length <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return static_cast<std::size_t>(length);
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

namespace vel::VEL_HOST_NAMESPACE {

std::int64_t file_size(int handle) {
    HANDLE file = to_handle(handle);
    if (GetFileType(file) != FILE_TYPE_DISK) return -dos(5);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return -failure_of(GetLastError());
    return static_cast<std::int64_t>(size.QuadPart);
}

namespace {

// Reads of one handle opened for synchronous use go one at a time, whichever thread makes them:
// each thread of the program's that reads at an offset opens the file once more for itself (its
// own file object, same sharing), so that the readers' reads overlap; the handle lasts as long
// as the thread. Where that cannot be done, and on the
// main thread, it reads through the handle it was given.
struct OwnReading {
    HANDLE from = nullptr;
    HANDLE handle = nullptr;
};
thread_local OwnReading t_own_reading;

HANDLE reading_handle(HANDLE from) {
    if (GetCurrentThreadId() == g_main_thread_id) return from;
    OwnReading& own = t_own_reading;
    if (own.from != from) {
        if (own.handle && own.handle != INVALID_HANDLE_VALUE) CloseHandle(own.handle);
        own.from = from;
        own.handle = ReOpenFile(from, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    }
    return own.handle && own.handle != INVALID_HANDLE_VALUE ? own.handle : from;
}

} // namespace

long read_at(int handle, void* buffer, std::size_t size, std::uint64_t offset) {
    DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(reading_handle(to_handle(handle)), buffer, part, &got, &at))
        return static_cast<long>(got);
    DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    return -failure_of(error);
}

// The processors the run may use; what runs on them now this host does not ask (Windows keeps
// no count of running threads that one call gives).
int processors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    return 1;
}

namespace {

constexpr int k_most_threads = 16;
constexpr SIZE_T k_thread_stack = 256 * 1024;

struct ThreadStart {
    void (*run)(void*);
    void* context;
};

HANDLE g_threads[k_most_threads];
ThreadStart g_thread_starts[k_most_threads];

DWORD WINAPI run_thread(LPVOID start) {
    auto* what = static_cast<ThreadStart*>(start);
    what->run(what->context);
    OwnReading& own = t_own_reading;
    if (own.handle && own.handle != INVALID_HANDLE_VALUE) CloseHandle(own.handle);
    own = {};
    return 0;
}

} // namespace

int thread_start(void (*run)(void*), void* context) {
    int number = 0;
    while (number < k_most_threads && g_threads[number]) ++number;
    if (number == k_most_threads) return -dos(8);
    g_thread_starts[number] = {run, context};
    HANDLE thread = CreateThread(nullptr, k_thread_stack, run_thread, &g_thread_starts[number],
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return -failure_of(GetLastError());
    g_threads[number] = thread;
    return number;
}

void thread_join(int thread) {
    if (thread < 0 || thread >= k_most_threads || !g_threads[thread]) return;
    WaitForSingleObject(g_threads[thread], INFINITE);
    CloseHandle(g_threads[thread]);
    g_threads[thread] = nullptr;
}

// A wait ends at the wake. The main thread's ends at a break too: the console handler wakes the
// word it names, and a break that came before it was named is seen here.
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    auto* address = const_cast<std::atomic<std::uint32_t>*>(&word);
    if (GetCurrentThreadId() != g_main_thread_id) {
        WaitOnAddress(address, &value, sizeof value, INFINITE);
        return;
    }
    g_main_waits_on.store(&word);
    if (g_break.load() == 0) WaitOnAddress(address, &value, sizeof value, INFINITE);
    g_main_waits_on.store(nullptr);
}

void wake(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }

} // namespace vel::VEL_HOST_NAMESPACE
