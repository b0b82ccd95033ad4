#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "DelayImp.h"

// First-call binding of one library's functions, for platforms whose linker makes no
// delay-import tables. `Library` names the library and lists its functions:
//
//   struct Library {
//       static constexpr char kName[] = "libX.so";
//       static constexpr auto kFunctions = std::make_tuple(&X::F, &X::G);   // by slot
//       static constexpr const char* kNames[] = {"_ZN1X1FEv", "_ZN1X1GEv", nullptr};
//   };
//
// Each function slot starts on a lazy entry of the function's own type, which runs the
// delay-load helper and then continues into the bound function with the caller's arguments;
// the plug-in's stand-in for X::F calls through the slot with DelayImport<Library>::Call<&X::F>.
namespace Quellon::DelayLoad {

// The functions of a library's list, in slot order; the leading 0 lets the list be written
// as a sequence of ", &function".
template <class... Functions>
constexpr auto ImportList(int, Functions... functions) {
    return std::make_tuple(functions...);
}

template <class Library>
inline constexpr std::size_t kFunctionCount = std::tuple_size_v<decltype(Library::kFunctions)>;

template <class Library, auto function, std::size_t index>
constexpr bool IsFunctionAt() {
    using Listed = std::remove_cvref_t<decltype(std::get<index>(Library::kFunctions))>;
    if constexpr (std::is_same_v<Listed, decltype(function)>) {
        return std::get<index>(Library::kFunctions) == function;
    } else {
        return false;
    }
}

// The slot of `function` in Library's tables; a function that is not listed fails to compile.
template <class Library, auto function>
constexpr std::size_t SlotOf() {
    constexpr std::size_t slot = []<std::size_t... index>(std::index_sequence<index...>) {
        std::size_t found = kFunctionCount<Library>;
        ((found = (found == kFunctionCount<Library> && IsFunctionAt<Library, function, index>())
                      ? index
                      : found),
         ...);
        return found;
    }
    (std::make_index_sequence<kFunctionCount<Library>>{});
    static_assert(slot != kFunctionCount<Library>, "the function is not imported from Library");
    return slot;
}

template <class Library, std::size_t slot, class Function>
struct LazyEntry;

template <class Library, class Indices = std::make_index_sequence<kFunctionCount<Library>>>
struct DelayImportTables;

template <class Library, std::size_t... slots>
struct DelayImportTables<Library, std::index_sequence<slots...>> {
    template <std::size_t slot>
    using FunctionAt = std::remove_cvref_t<decltype(std::get<slot>(Library::kFunctions))>;

    static inline Platform::ModuleHandle moduleHandle = nullptr;
    static inline ImportSlot addressTable[] = {
        reinterpret_cast<void*>(&LazyEntry<Library, slots, FunctionAt<slots>>::Enter)..., nullptr};
    static inline const ImportSlot unloadTable[] = {
        reinterpret_cast<void*>(&LazyEntry<Library, slots, FunctionAt<slots>>::Enter)..., nullptr};
    static inline const ImgDelayDescr descriptor{
        0, Library::kName, &moduleHandle, addressTable, Library::kNames, nullptr, unloadTable, 0};
};

template <class Library, std::size_t slot, class Result, class... Parameters>
struct LazyEntry<Library, slot, Result (*)(Parameters...)> {
    static Result Enter(Parameters... arguments) {
        using Tables = DelayImportTables<Library>;
        void* bound = __delayLoadHelper2(&Tables::descriptor, &Tables::addressTable[slot]);
        return reinterpret_cast<Result (*)(Parameters...)>(bound)(
            std::forward<Parameters>(arguments)...);
    }
};

template <class Library>
struct DelayImport {
    using Tables = DelayImportTables<Library>;

    // Calls the library's `function` through its slot: the lazy entry before the first call,
    // the function itself afterwards.
    template <auto function, class... Arguments>
    static decltype(auto) Call(Arguments&&... arguments) {
        constexpr std::size_t slot = SlotOf<Library, function>();
        const auto target = reinterpret_cast<decltype(function)>(
            Slot(Tables::addressTable[slot]).load(std::memory_order_acquire));
        return target(std::forward<Arguments>(arguments)...);
    }

    static const ImgDelayDescr& Descriptor() { return Tables::descriptor; }
};

}  // namespace Quellon::DelayLoad
