#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// Where the secure loader writes what a person should know about a load that went ahead, such as
// a check that could not be made: the host's log, set by the plug-in's entry point before its
// first call into a companion library; the standard error until then. Header-only so that the
// entry point and the loader of one module share it without a library between them.
namespace Quellon::Utilities {

using LoadLogSink = std::function<void(int level, const std::wstring& text)>;

namespace LoadLogDetail {
struct State {
    std::mutex mutex;
    LoadLogSink sink;
};
inline State& Get() {
    static State state;
    return state;
}
}  // namespace LoadLogDetail

// Replaces the sink; the latest host connector is the one that hears.
inline void SetLoadLog(LoadLogSink sink) {
    auto& state = LoadLogDetail::Get();
    std::lock_guard lock(state.mutex);
    state.sink = std::move(sink);
}

// Called without any lock of the loader held: the sink may take locks of its own.
inline void WriteLoadLog(int level, const std::wstring& text) {
    auto& state = LoadLogDetail::Get();
    LoadLogSink sink;
    {
        std::lock_guard lock(state.mutex);
        sink = state.sink;
    }
    if (sink) {
        sink(level, text);
    } else {
        // Without the host's log only the standard error is left; plain ASCII needs no locale.
        std::string narrow;
        for (const wchar_t c : text) narrow += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
        std::fprintf(stderr, "%s\n", narrow.c_str());
    }
}

}  // namespace Quellon::Utilities
