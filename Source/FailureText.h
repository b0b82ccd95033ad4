#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace Quellon::Platform {

// A platform layer's explanation of a thread's last failure, kept per thread in a plain array:
// a thread-local object with a destructor would have the thread call into this module at its
// exit, after the module may have been unloaded. Longer texts are cut.
template <class Char, std::size_t N>
struct FailureText {
    Char text[N];
    void Set(std::basic_string_view<Char> value) {
        const std::size_t length = std::min(value.size(), N - 1);
        std::copy_n(value.data(), length, text);
        text[length] = Char{};
    }
};

}  // namespace Quellon::Platform
