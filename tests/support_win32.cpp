// Test support on Windows: throwaway directories and files for the layer tests, by the
// wide-character calls. Programs are run by the program tests, which stay on the build machine.
#include "support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace test {

// Gives the tests a throwaway directory and small file helpers on top of the wide-character
// Windows calls. Paths arrive as UTF-8 and are widened for each call, and names that come back
// from the system are narrowed again, so callers handle plain strings. A TempDir makes its
// directory on construction and deletes the whole tree on destruction. The read-only attribute
// links the helpers: write_file sets it, mode_of reports it, and both write_file and remove_tree
// clear it before they touch an existing file.
std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // The length -1 makes the count include the closing NUL: "abc" gives 4, and the resize below
    // leaves 3. A failed count of 0 becomes 1, so size() - 1 cannot wrap and the result is empty.
    std::wstring result(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), n);
    result.resize(result.size() - 1);
    return result;
}

std::string narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), n, nullptr, nullptr);
    result.resize(result.size() - 1);
    return result;
}

namespace {

void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring entry = path + L"\\" + name;
            // Windows refuses to delete a read-only entry. The attributes in found were read
            // earlier, so the directory test below still works.
            SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(entry);
            else
                DeleteFileW(entry.c_str());
        } while (FindNextFileW(search, &found));
        // An open search handle would keep the directory in use and make its removal fail.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) std::abort();
    // The serial is shared by all TempDirs of the process and also grows after a failed attempt,
    // so each try has a new name; the process id separates parallel runs.
    static unsigned s_serial = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        wchar_t name[64];
        wsprintfW(name, L"vel-%lu-%u", GetCurrentProcessId(), ++s_serial);
        // GetTempPathW ends its result with a backslash, so none is added here.
        std::wstring path = std::wstring(base) + name;
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            m_path = narrow(path);
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() { remove_tree(wide(m_path)); }

std::string read_file(const std::string& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes;
    // A file that cannot be opened reads the same as an empty one; use exists to tell them apart.
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

// The read-only attribute stands for a mode without write bits.
void write_file(const std::string& path, std::string_view bytes, unsigned mode) {
    std::wstring name = wide(path);
    // CREATE_ALWAYS fails on a read-only file. For a new file this call fails, which does not
    // matter.
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) std::abort();
    DWORD wrote = 0;
    if (!bytes.empty() &&
        (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) ||
         wrote != bytes.size()))
        std::abort();
    CloseHandle(file);
    // 0444 has no write bit and becomes read-only; 0640 keeps 0200 and stays writable.
    if ((mode & 0222) == 0) SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY);
}

bool exists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

unsigned mode_of(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // No existing file yields this value, since the line below gives 0444 or 0666.
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0xFFFF;
    return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
}

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wide(directory) + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(narrow(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // The order of a directory search depends on the file system, so sorting lets tests compare
    // whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void make_directory(const std::string& path) { CreateDirectoryW(wide(path).c_str(), nullptr); }

} // namespace test
