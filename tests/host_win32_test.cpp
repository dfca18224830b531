// The Windows host's own rules: its error numbers, names in any case and in UTF-8, "\" paths and
// drive letters, the read-only attribute, sharing, renaming that never replaces, new files'
// attributes.
#include "common/error.h"
#include "common/host.h"
#include "support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vel::host {
int failure_of(unsigned long error);
}

namespace {

using namespace vel;

// The DOS number a host result stands for.
int number_of(long result, IoSide side = IoSide::read) {
    return error_number(static_cast<int>(-result), side, Directory::exists);
}

DWORD attributes_of(const std::string& path) {
    return GetFileAttributesW(test::wide(path).c_str());
}

class HostWin32 : public ::testing::Test {
  protected:
    test::TempDir dir;
};

// Windows error numbers become the DOS numbers
TEST(HostWin32Errors, EveryRowBecomesItsDosNumber) {
    struct Row {
        unsigned long error;
        IoSide side;
        int number;
    };
    // Written from the DOS error list, not from the host's table.
    const Row rows[] = {
        {2, IoSide::read, 2},       // file not found
        {1921, IoSide::read, 2},    // a link loop
        {3, IoSide::read, 3},       // path not found
        {15, IoSide::read, 3},      // invalid drive
        {53, IoSide::read, 3},      // network path not found
        {161, IoSide::read, 3},     // bad path name
        {123, IoSide::read, 3},     // invalid name
        {206, IoSide::read, 3},     // name too long
        {267, IoSide::read, 3},     // not a directory
        {4, IoSide::read, 4},       // too many open files
        {5, IoSide::write, 5},      // access denied
        {32, IoSide::read, 5},      // sharing violation
        {33, IoSide::read, 5},      // lock violation
        {80, IoSide::write, 5},     // file exists
        {183, IoSide::write, 5},    // already exists
        {82, IoSide::write, 5},     // cannot make
        {170, IoSide::write, 5},    // busy
        {303, IoSide::write, 5},    // delete pending
        {1920, IoSide::read, 5},    // file cannot be accessed
        {8, IoSide::read, 8},       // not enough memory
        {14, IoSide::read, 8},      // out of memory
        {39, IoSide::write, 101},   // disk full
        {112, IoSide::write, 101},  // disk full
        {223, IoSide::write, 101},  // file too large
        {1295, IoSide::write, 101}, // quota exceeded
        {19, IoSide::write, 150},   // write-protected
        {20, IoSide::read, 151},    // unknown unit
        {21, IoSide::read, 152},    // drive not ready
        {22, IoSide::read, 153},    // unknown command
        {23, IoSide::read, 154},    // data error
        {24, IoSide::read, 155},    // bad request length
        {25, IoSide::read, 156},    // seek error
        {26, IoSide::read, 157},    // unknown media type
        {27, IoSide::read, 158},    // sector not found
        {28, IoSide::write, 159},   // printer out of paper
        {29, IoSide::write, 160},   // write fault
        {30, IoSide::read, 161},    // read fault
        {31, IoSide::read, 162},    // general failure
        {55, IoSide::read, 152},    // device gone
        {1112, IoSide::read, 152},  // no medium
        {1117, IoSide::write, 160}, // device I/O error, writing
        {1117, IoSide::read, 161},  // device I/O error, reading
        {1, IoSide::read, 162},     // anything else
        {6, IoSide::write, 162},    //
        {232, IoSide::write, 162},  //
    };
    for (const Row& row : rows)
        EXPECT_EQ(number_of(-host::failure_of(row.error), row.side), row.number)
            << "Windows error " << row.error;
}

// A name is found whatever its case, with "\" or "/" between directories, and with a drive
TEST_F(HostWin32, NamesInAnyCaseWithBackslashesAndDrives) {
    test::make_directory(dir / "Sub");
    test::write_file(dir / "Sub/MiXeD.VEL", "x\r\n");
    std::string windows_path = dir.path();
    for (char& c : windows_path)
        if (c == '/') c = '\\';
    ASSERT_EQ(windows_path[1], ':') << "the temporary directory has a drive: " << windows_path;
    for (std::string name : {dir / "sub/mixed.vel", dir / "SUB/MIXED.VEL",
                             windows_path + "\\sUb\\mIxEd.vEl", windows_path + "/Sub\\MiXeD.VEL"}) {
        int handle = host::open(name.c_str(), host::Access::read, nullptr);
        EXPECT_GE(handle, 0) << name;
        if (handle >= 0) host::close(handle);
    }
    EXPECT_TRUE(host::directory_of_exists((windows_path + "\\SUB\\none").c_str()));
    EXPECT_FALSE(host::directory_of_exists((windows_path + "\\none\\none").c_str()));
    EXPECT_TRUE(host::directory_of_exists((windows_path.substr(0, 2) + "none").c_str()));
    EXPECT_TRUE(host::directory_of_exists((windows_path.substr(0, 3) + "none").c_str()));
    EXPECT_TRUE(host::directory_of_exists("none"));
    EXPECT_EQ(
        number_of(host::open((windows_path + "\\none\\x").c_str(), host::Access::read, nullptr)),
        3);
    EXPECT_EQ(number_of(host::open((dir / "none").c_str(), host::Access::read, nullptr)), 2);
}

// A UTF-8 name reaches the file system as its letters, not as the bytes of a code page
TEST_F(HostWin32, Utf8NamesAreTheirLetters) {
    std::string name = dir / "Grüße αβ.VEL";
    int handle = host::create(name.c_str(), -1, nullptr);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(host::write(handle, "ok", 2), 2);
    EXPECT_EQ(host::close(handle), 0);
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"Grüße αβ.VEL"});
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(test::wide(dir / "Gr*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::wstring(found.cFileName), L"Gr\u00FC\u00DFe \u03B1\u03B2.VEL");
    FindClose(search);
    // Upper case of the same letters names the same file.
    std::string upper = dir / "GRÜßE ΑΒ.vel";
    EXPECT_EQ(test::read_file(upper), "ok");
    // A name cut inside a letter names no file.
    std::string cut = dir / "Gr\xC3";
    EXPECT_EQ(number_of(host::open(cut.c_str(), host::Access::read, nullptr)), 2);
}

// The read-only attribute refuses writing, for every user; renaming stays allowed
TEST_F(HostWin32, ReadOnlyAttributeRefusesWriting) {
    test::write_file(dir / "R.VEL", "kept\r\n", 0444);
    ASSERT_TRUE(attributes_of(dir / "R.VEL") & FILE_ATTRIBUTE_READONLY);
    int reading = host::open((dir / "R.VEL").c_str(), host::Access::read, nullptr);
    EXPECT_GE(reading, 0);
    if (reading >= 0) host::close(reading);
    EXPECT_EQ(number_of(host::open((dir / "R.VEL").c_str(), host::Access::read_write, nullptr)), 5);
    EXPECT_EQ(number_of(host::create((dir / "R.VEL").c_str(), -1, nullptr), IoSide::write), 5);
    EXPECT_EQ(test::read_file(dir / "R.VEL"), "kept\r\n") << "the create emptied it";
    EXPECT_EQ(host::rename((dir / "R.VEL").c_str(), (dir / "R.bak").c_str(), -1), 0);
}

// A file held open without sharing is refused with error 5, and left as it was
TEST_F(HostWin32, SharingViolationIsAccessDenied) {
    test::write_file(dir / "HELD.VEL", "held\r\n");
    HANDLE held = CreateFileW(test::wide(dir / "HELD.VEL").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(number_of(host::open((dir / "HELD.VEL").c_str(), host::Access::read, nullptr)), 5);
    EXPECT_EQ(number_of(host::open((dir / "HELD.VEL").c_str(), host::Access::read_write, nullptr)),
              5);
    EXPECT_EQ(number_of(host::create((dir / "HELD.VEL").c_str(), -1, nullptr), IoSide::write), 5);
    CloseHandle(held);
    EXPECT_EQ(test::read_file(dir / "HELD.VEL"), "held\r\n");
}

// Renaming never replaces: a name that is taken gives error 5 and both files stay
TEST_F(HostWin32, RenameNeverReplaces) {
    test::write_file(dir / "A.VEL", "a");
    test::write_file(dir / "A.bak", "b");
    EXPECT_EQ(number_of(host::rename((dir / "A.VEL").c_str(), (dir / "a.BAK").c_str(), -1),
                        IoSide::write),
              5);
    EXPECT_EQ(test::read_file(dir / "A.VEL"), "a");
    EXPECT_EQ(test::read_file(dir / "A.bak"), "b");
}

// The input is held while it is renamed: no one else renames or deletes it meanwhile, the
// rename goes through the handle and never replaces, and the existence test still opens it
TEST_F(HostWin32, HeldInputIsRenamedThroughItsHandle) {
    test::write_file(dir / "H.VEL", "held\r\n");
    test::write_file(dir / "T.bak", "taken");
    int held = host::open_input((dir / "H.VEL").c_str());
    ASSERT_GE(held, 0);
    EXPECT_FALSE(
        MoveFileExW(test::wide(dir / "H.VEL").c_str(), test::wide(dir / "OTHER.VEL").c_str(), 0))
        << "another rename while it is held";
    EXPECT_FALSE(DeleteFileW(test::wide(dir / "H.VEL").c_str())) << "a deletion while it is held";
    EXPECT_EQ(number_of(host::rename((dir / "H.VEL").c_str(), (dir / "T.bak").c_str(), held),
                        IoSide::write),
              5);
    EXPECT_EQ(host::rename((dir / "H.VEL").c_str(), (dir / "H.bak").c_str(), held), 0);
    int tested = host::open((dir / "H.bak").c_str(), host::Access::read_write, nullptr);
    EXPECT_GE(tested, 0) << "the existence test opens the held file";
    if (tested >= 0) host::close(tested);
    char bytes[16] = {};
    EXPECT_EQ(host::read(held, bytes, sizeof bytes), 6);
    EXPECT_EQ(host::close(held), 0);
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"H.bak", "T.bak"}));
    EXPECT_EQ(test::read_file(dir / "T.bak"), "taken");
    EXPECT_EQ(number_of(host::open_input(dir.path().c_str())), 5) << "a directory";
}

// A new file gets its model's attributes (read-only and hidden included), but never a
// directory's or a link's; a directory is refused where a file is asked for
TEST_F(HostWin32, NewFilesTakeTheModelsAttributes) {
    test::write_file(dir / "M.bak", "m");
    SetFileAttributesW(test::wide(dir / "M.bak").c_str(),
                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    int model = host::open_input((dir / "M.bak").c_str());
    ASSERT_GE(model, 0);
    int handle = host::create((dir / "M.VEL").c_str(), model, nullptr);
    host::close(model);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(host::write(handle, "written", 7), 7) << "the new file's own handle writes";
    EXPECT_EQ(host::close(handle), 0);
    DWORD made = attributes_of(dir / "M.VEL");
    EXPECT_TRUE(made & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(made & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(test::read_file(dir / "M.VEL"), "written");

    test::write_file(dir / "P.bak", "p");
    model = host::open_input((dir / "P.bak").c_str());
    ASSERT_GE(model, 0);
    handle = host::create((dir / "P.VEL").c_str(), model, nullptr);
    ASSERT_GE(handle, 0);
    host::close(handle);
    // After a model the file is made new: a name that is taken is refused and kept.
    EXPECT_EQ(number_of(host::create((dir / "P.VEL").c_str(), model, nullptr), IoSide::write), 5);
    host::close(model);
    EXPECT_FALSE(attributes_of(dir / "P.VEL") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

    test::make_directory(dir / "D.VEL");
    EXPECT_EQ(number_of(host::open((dir / "D.VEL").c_str(), host::Access::read, nullptr)), 5);
    EXPECT_EQ(number_of(host::create((dir / "D.VEL").c_str(), -1, nullptr), IoSide::write), 5);
}

// An existing file is emptied by the create; a device is written as it is
TEST_F(HostWin32, CreateEmptiesAFileAndKnowsADevice) {
    test::write_file(dir / "E.VEL", "old text");
    host::FileInfo info;
    int handle = host::create((dir / "E.VEL").c_str(), -1, &info);
    ASSERT_GE(handle, 0);
    EXPECT_FALSE(info.device);
    host::close(handle);
    EXPECT_EQ(test::read_file(dir / "E.VEL"), "");
    handle = host::create("NUL", -1, &info);
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(info.device);
    EXPECT_EQ(host::write(handle, "x", 1), 1);
    host::close(handle);
}

// Only a name that holds no disk file may wait in its open or its reads
TEST_F(HostWin32, DevicesMayWait) {
    test::write_file(dir / "F.VEL", "text");
    test::make_directory(dir / "SUB");
    struct Row {
        std::string name;
        bool may_wait;
    } rows[] = {{dir / "F.VEL", false},     {dir / "SUB", false}, {dir / "none", false},
                {dir / "none/none", false}, {"CON", true},        {"NUL", true},
                {"\\\\.\\pipe\\none", true}};
    for (const Row& row : rows)
        EXPECT_EQ(host::name_may_wait(row.name.c_str()), row.may_wait) << row.name;
}

// The file is never written through a link the program did not make
TEST_F(HostWin32, CreateRefusesALink) {
    test::write_file(dir / "target.txt", "target");
    if (!CreateSymbolicLinkW(test::wide(dir / "Quarle.KEY").c_str(),
                             test::wide(dir / "target.txt").c_str(), 0))
        GTEST_SKIP() << "this system makes no symbolic links here (error " << GetLastError() << ")";
    DWORD attributes = attributes_of(dir / "Quarle.KEY");
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "the link was not made as a reparse point (wine reports success and "
                        "makes none)";
    EXPECT_EQ(number_of(host::create((dir / "Quarle.KEY").c_str(), -1, nullptr), IoSide::write), 5);
    EXPECT_EQ(test::read_file(dir / "target.txt"), "target");
}

// Argument 0 is the running executable's absolute path
TEST(HostWin32Paths, OwnPathIsTheExecutable) {
    char path[4096];
    std::size_t length = host::own_path(path, sizeof path);
    ASSERT_GT(length, 3u);
    EXPECT_EQ(path[1], ':');
    EXPECT_EQ(std::string(path).substr(length - 4), ".exe");
    int handle = host::open(path, host::Access::read, nullptr);
    EXPECT_GE(handle, 0);
    if (handle >= 0) host::close(handle);
}

// A console's output code page is the one it had once a program has ended: the program sets
// UTF-8 while it runs and gives the console's own back at the exit. Only a console shows it;
// wine gives a program one on a terminal, so the build runs this case under a pseudo-terminal
// too, with VEL_TEST_CONSOLE set, and then a missing console fails it.
TEST(HostWin32Console, CodePageGivenBackAtTheExit) {
    UINT found = GetConsoleOutputCP();
    if (found == 0) {
        if (std::getenv("VEL_TEST_CONSOLE"))
            FAIL() << "no console, though one was asked for (error " << GetLastError() << ")";
        GTEST_SKIP() << "no console here: wine gives a program one only on a terminal";
    }
    UINT before = found == 437 ? 850 : 437;
    ASSERT_TRUE(SetConsoleOutputCP(before));
    std::wstring program = test::wide(test::veltally_path());
    for (wchar_t& c : program)
        if (c == L'/') c = L'\\';
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process);
    // No status is taken for one: a wait or a look at the status that fails fails the case.
    DWORD exit_code = ~DWORD{0};
    bool waited = false;
    if (started) {
        waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(process.hProcess, &exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    UINT after = GetConsoleOutputCP();
    SetConsoleOutputCP(found);
    ASSERT_TRUE(started) << "error " << GetLastError();
    ASSERT_TRUE(waited) << "no exit status: error " << GetLastError();
    EXPECT_EQ(exit_code, 1u) << "without a name: the banner and the usage text";
    std::printf("output code page %u before the run, %u after\n", before, after);
    EXPECT_EQ(after, before);
}

// The threads' calls: reads at offsets from several threads, each through a handle of its own,
// give the file's bytes; a wait has no time limit of its own and ends at its wake.
struct ReadAt {
    int handle;
    std::uint64_t offset;
    char bytes[4096];
    long got;
};

TEST_F(HostWin32, ThreadsReadAtOffsetsThroughHandlesOfTheirOwn) {
    std::string bytes;
    for (int i = 0; bytes.size() < 5 * 4096; ++i) bytes += std::to_string(i) + ",";
    test::write_file(dir / "R.VEL", bytes);
    int handle = host::open((dir / "R.VEL").c_str(), host::Access::read, nullptr);
    ASSERT_GE(handle, 0);
    ReadAt reads[4];
    int threads[4];
    for (int i = 0; i < 4; ++i) {
        reads[i] = {handle, static_cast<std::uint64_t>(i) * 4096 + 7, {}, -1};
        threads[i] = host::thread_start(
            [](void* context) {
                auto* read = static_cast<ReadAt*>(context);
                read->got = host::read_at(read->handle, read->bytes, sizeof read->bytes,
                                          read->offset);
            },
            &reads[i]);
        ASSERT_GE(threads[i], 0);
    }
    for (int i = 0; i < 4; ++i) {
        host::thread_join(threads[i]);
        ASSERT_EQ(reads[i].got, 4096);
        EXPECT_BYTES(std::string(reads[i].bytes, 4096), bytes.substr(reads[i].offset, 4096));
    }
    EXPECT_EQ(host::close(handle), 0);
}

TEST(HostWin32Threads, AWaitEndsAtItsWakeAndNotBefore) {
    static std::atomic<std::uint32_t> word{0};
    static std::atomic<int> returned{0};
    int thread = host::thread_start(
        [](void*) {
            host::wait_while(word, 0);
            returned.store(word.load() == 1 ? 1 : 2);
        },
        nullptr);
    ASSERT_GE(thread, 0);
    Sleep(300);
    EXPECT_EQ(returned.load(), 0) << "the wait ended without its wake";
    word.store(1);
    host::wake(word);
    host::thread_join(thread);
    EXPECT_EQ(returned.load(), 1);
}

} // namespace
