// The Windows host's files: the failures' DOS numbers, names in UTF-16, open, create, the held
// input, reads, writes, close, the rename that never replaces, and a name's directory.
#include "host_win32.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vel::VEL_HOST_NAMESPACE {

namespace {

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

WideName g_wide_names[2];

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

WideName& wide(const char* name, int which) {
    WideName& result = g_wide_names[which];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, result.text,
                                static_cast<int>(sizeof result.text / sizeof result.text[0]));
    result.valid = n > 0;
    if (!result.valid) result.text[0] = L'\0';
    return result;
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

} // namespace vel::VEL_HOST_NAMESPACE
