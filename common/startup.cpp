// The start-up unit: /PGP switch, key file, self-check, existence test.
#include "startup.h"

#include "console.h"
#include "host.h"
#include "runtime.h"
#include "scan.h"
#include "seal/image.h"
#include "textfile.h"

#include <array>
#include <cstring>

namespace vel {

namespace {

constexpr std::size_t k_joined_limit = 128;
constexpr Text<4> k_switch_text("/PGP");
constexpr std::string_view k_key_file_name = "Quarle.KEY";
constexpr std::string_view k_writing_key = "Writting Tovan Quarle's PGP Public Key as QUARLE.KEY";
constexpr std::string_view k_done = "Done, exiting.";
constexpr std::string_view k_not_found_before = ">>> Requested file \"";
constexpr std::string_view k_not_found_after = "\" was not found <<<";

constexpr std::size_t k_key_size = 322;
// The key file's buffer takes the whole key: it goes out in one write, at the close.
constexpr std::size_t k_key_buffer_size = 512;
static_assert(k_key_size < k_key_buffer_size);
constexpr unsigned char k_key_scramble = 0xA7;

template <std::size_t N>
consteval std::array<unsigned char, N - 1> scrambled(const char (&plain)[N]) {
    std::array<unsigned char, N - 1> result{};
    for (std::size_t i = 0; i + 1 < N; ++i)
        result[i] =
            static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^ k_key_scramble);
    return result;
}

// Tovan Quarle's public key, kept only scrambled in the executable.
constexpr auto k_key =
    scrambled("-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n"
              "Version: VELT 1.0\r\n"
              "\r\n"
              "mI0EL0ocAAEEANbdesGgCyST0lCyi8BAy7JIceWHwseax0gFXz9L6+crCjKoyAIn\r\n"
              "IMEG3OyVUCpUTEER2SDRoBr8EzobnWR/wK9iZYP5tRa8n+EHQa4tW5R8WNC4eLT9\r\n"
              "VgCpyrLTy1fHpRmWKUr1UjgTs3EW6lvEer7WK1qKW3aRWF0EYAqoch87ABEBAAG0\r\n"
              "DFRvdmFuIFF1YXJsZQ==\r\n"
              "=Ja8r\r\n"
              "-----END PGP PUBLIC KEY BLOCK-----\r\n");
static_assert(k_key.size() == k_key_size);

template <std::size_t N> consteval Text<N - 1> complemented(const char (&plain)[N]) {
    Text<N - 1> text(std::string_view(plain, N - 1));
    return complement_copy(text);
}

// The self-check's message, kept inverted until the moment it is written.
constexpr auto k_self_check_message =
    complemented("Program file is damaged or has been altered; aborting.");

// Stored texts are read through volatile, so that the optimiser cannot fold turning them back
// into a plain copy of the text in the executable.
template <std::size_t M> Text<M> stored_copy(const Text<M>& stored) {
    Text<M> copy;
    const volatile char* from = stored.data();
    for (std::size_t i = 0; i < stored.length(); ++i) copy.buffer()[i] = from[i];
    copy.set_length(stored.length());
    return copy;
}

void write_key_file() {
    static TextFile key;
    key.capacity = k_key_buffer_size;
    assign(key, k_key_file_name);
    create_for_writing(key);
    io_check();
    const volatile unsigned char* stored = k_key.data();
    for (std::size_t i = 0; i < k_key.size(); ++i) {
        write_char(key, static_cast<char>(stored[i] ^ k_key_scramble));
        io_check();
    }
    close(key);
    io_check();
}

struct SealRecord {
    unsigned char bytes[seal::k_record_size];
};

consteval SealRecord unsealed_record() {
    SealRecord record{};
    for (std::size_t i = 0; i < sizeof seal::k_magic; ++i) record.bytes[i] = seal::k_magic[i];
    return record;
}

// The seal step writes the record's own file offset and the checksum into the linked file.
// Read-only data, read through volatile: the optimiser must not take the unsealed zeros for it.
[[gnu::used]] const volatile SealRecord g_seal_record = unsealed_record();

// The file in place, mapped: no copy of it is made.
bool sum_mapped(seal::Image& image, const unsigned char* bytes, std::uint64_t size,
                std::uint64_t record_place) {
    std::size_t head =
        size < seal::k_head_size ? static_cast<std::size_t>(size) : seal::k_head_size;
    if (!image.parse(bytes, head)) return false;
    image.zero_in_stream(record_place + seal::k_record_checksum_at, 8);
    image.feed(bytes, static_cast<std::size_t>(size));
    return true;
}

// The file read through a buffer, where the host does not map it.
bool sum_read(seal::Image& image, int handle, std::uint64_t record_place) {
    static unsigned char buffer[seal::k_head_size];
    std::size_t held = 0;
    bool readable = true, started = false;
    for (;;) {
        long n = host::read(handle, buffer + held, sizeof buffer - held);
        break_check_after_file_operation();
        if (n < 0) readable = false;
        if (n > 0) held += static_cast<std::size_t>(n);
        // The headers are read from the first full buffer, or the whole file when it is shorter.
        if (n > 0 && held < sizeof buffer) continue;
        if (!started && readable) {
            started = true;
            if (!image.parse(buffer, held)) readable = false;
            image.zero_in_stream(record_place + seal::k_record_checksum_at, 8);
        }
        if (!readable) break;
        image.feed(buffer, held);
        held = 0;
        if (n <= 0) break;
    }
    return readable;
}

// Whether the executable file is what the build sealed: the checksum of what the system loads,
// and a file that ends where its own headers say.
bool self_check() {
    const char* path = own_path();
    if (path[0] == '\0') return false;
    int handle = host::open(path, host::Access::read, nullptr);
    break_check_after_file_operation();
    if (handle < 0) return false;

    unsigned char record[seal::k_record_size];
    for (std::size_t i = 0; i < sizeof record; ++i) record[i] = g_seal_record.bytes[i];
    std::uint64_t record_place = seal::Checksum::load(record + seal::k_record_offset_at);
    std::uint64_t sealed = seal::Checksum::load(record + seal::k_record_checksum_at);

#if defined(VEL_SEAL_AVX2)
    // The checksum's wide loop wherever the scans take theirs: the same value, sooner.
    seal::Checksum::use_avx2(scan::has_avx2(scan::chosen_path()));
#endif
    static seal::Image image;
    bool readable;
    const unsigned char* mapped = nullptr;
    std::uint64_t size = 0;
    if (host::map_file(handle, &mapped, &size) == 0) {
        break_check_after_file_operation();
        readable = sum_mapped(image, mapped, size, record_place);
        host::unmap_file(mapped, size);
    } else {
        readable = sum_read(image, handle, record_place);
    }
    // A file whose reading did not end cleanly, its close included, cannot be vouched for.
    if (host::close(handle) < 0) readable = false;
    break_check_after_file_operation();
    return readable && sealed != 0 && image.ends_at_layout() && image.checksum() == sealed;
}

} // namespace

void startup_switch() {
    Text<k_joined_limit> joined;
    for (std::size_t n = 0; n <= argument_count() && joined.length() < k_joined_limit; ++n)
        joined = join(joined, upper_copy(argument(n)));
    if (position(k_switch_text, joined) == 0) return;

    console_write(k_writing_key);
    console_line_end();
    io_check();
    write_key_file();
    console_write(k_done);
    console_line_end();
    io_check();
    stop(0);
}

void self_check_step() {
    if (self_check()) return;
    console_write(complement_copy(stored_copy(k_self_check_message)));
    console_line_end();
    io_check();
    stop(1);
}

bool existence_test(std::string_view name) {
    BlockFile file;
    assign(file, name);
    open_existing(file);
    if (file.open) close(file);
    // The test's own failure is taken here and never reaches the caller's next check.
    return error_code_query() == 0 && !file.name.empty();
}

void write_not_found(std::string_view name) {
    console_write(k_not_found_before);
    console_write(name);
    console_write(k_not_found_after);
    console_line_end();
    io_check();
}

void write_lines(std::span<const std::string_view> lines) {
    for (std::string_view line : lines) {
        console_write(line);
        console_line_end();
        io_check();
    }
}

} // namespace vel
