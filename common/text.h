// Bounded strings: at most M bytes (M from 1 to 255) held with their length.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

inline constexpr std::size_t k_text_limit = 255;

// The bytes of text from from on, at most count of them: as string_view::substr, but one that
// starts past the end is empty rather than a throw, so the programs link no exception support,
// which would grow every program and every self-check's read (docs/performance.md).
constexpr std::string_view part(std::string_view text, std::size_t from,
                                std::size_t count = std::string_view::npos) {
    if (from > text.size()) return {};
    return {text.data() + from, std::min(count, text.size() - from)};
}

template <std::size_t M> class Text {
    static_assert(M >= 1 && M <= k_text_limit, "a bounded string holds 1 to 255 bytes");

  public:
    static constexpr std::size_t maximum = M;

    constexpr Text() = default;
    // Storing keeps the first characters up to the maximum.
    constexpr Text(std::string_view text) { store(text); }
    template <std::size_t N> constexpr Text(const Text<N>& text) { store(text.view()); }

    constexpr void store(std::string_view text) {
        m_length = static_cast<std::uint8_t>(std::min(text.size(), M));
        std::copy_n(text.data(), m_length, m_chars.begin());
    }

    constexpr std::size_t length() const { return m_length; }
    constexpr bool empty() const { return m_length == 0; }
    constexpr std::string_view view() const { return {m_chars.data(), m_length}; }
    constexpr const char* data() const { return m_chars.data(); }

    // The character at index 1 to length.
    constexpr char char_at(std::size_t index) const { return m_chars[index - 1]; }

    // For readers that fill the text in place: room for M bytes, then the length.
    constexpr char* buffer() { return m_chars.data(); }
    constexpr void set_length(std::size_t length) { m_length = static_cast<std::uint8_t>(length); }

  private:
    std::uint8_t m_length = 0;
    std::array<char, M> m_chars{};
};

// Joining cuts the result at 255 characters.
template <std::size_t A, std::size_t B>
constexpr Text<k_text_limit> join(const Text<A>& first, const Text<B>& second) {
    Text<k_text_limit> result;
    std::size_t length = first.length();
    std::size_t taken = std::min(second.length(), k_text_limit - length);
    std::copy_n(first.data(), length, result.buffer());
    std::copy_n(second.data(), taken, result.buffer() + length);
    result.set_length(length + taken);
    return result;
}

template <std::size_t A, std::size_t B>
constexpr bool equal(const Text<A>& first, const Text<B>& second) {
    return first.view() == second.view();
}

// The 1-based index of the first occurrence; 0 when absent, empty or longer than the text.
template <std::size_t A, std::size_t B>
constexpr std::size_t position(const Text<A>& pattern, const Text<B>& text) {
    if (pattern.empty() || pattern.length() > text.length()) return 0;
    std::size_t at = text.view().find(pattern.view());
    return at == std::string_view::npos ? 0 : at + 1;
}

constexpr Text<1> one_char(char c) { return Text<1>(std::string_view(&c, 1)); }

// Only 'a' to 'z' change; accented letters and all codes from 128 up stay as they are.
constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

} // namespace vel
