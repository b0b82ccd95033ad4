#include "Helper.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Exception.h"
#include "Platform.h"
#include "Utf8.h"

namespace Quellon::Utilities {
namespace {

// The raise sites of this file, as the product's messages name them.
constexpr wchar_t kSource[] = L"Source\\Helper";
constexpr std::uint32_t kEmptyNameLine = 78;
constexpr std::uint32_t kOwnPathLine = 97;

}  // namespace

std::wstring WidenModuleName(const std::string& name) {
    // Not UTF-8: every byte stays visible, so that the failure to open it names it.
    return Quellon::Text::Utf8ToWideLenient(name.c_str());
}

void ResolveModulePath(std::wstring& name) {
    if (name.empty()) throw Exception(L"Module name is empty", {kSource, kEmptyNameLine});
    const bool hasDriveLetter = name.size() > 1 && name[1] == L':';
    const bool isRooted = name.front() == L'/';
    if (!hasDriveLetter && !isRooted) {
        const std::wstring ownPath = Platform::OwnModulePath();
        if (ownPath.empty()) {
            const std::uint64_t error = Platform::LastError();
            throw Exception(L"Cannot convert from relative to absolute path", error,
                            {kSource, kOwnPathLine});
        }
        const auto lastSeparator = ownPath.find_last_of(L"\\/");
        name.insert(0,
                    ownPath.substr(0, lastSeparator == std::wstring::npos ? 0 : lastSeparator + 1));
    }
    std::replace(name.begin(), name.end(), L'\\', L'/');
}

}  // namespace Quellon::Utilities
