#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EProfileType.h"

namespace Quellon::Utilities {

// One scan profile as the product stores it. The scanner plug-in reads `name`, `description`,
// `file`, `type` and `excluded`; the other fields belong to the product and are carried along.
struct ScanProfile {
    std::wstring name;
    std::wstring description;
    std::wstring file;
    EProfileType type{};
    std::int32_t reserved1 = 0;
    std::int32_t reserved2 = 0;
    std::int32_t reserved3 = 0;
    std::int32_t excluded = 0;
    std::int32_t reserved4 = 0;
    std::int32_t reserved5 = 0;
    std::vector<std::wstring> items;
    std::int32_t reserved6 = 0;
    std::int32_t reserved7 = 0;
};

}  // namespace Quellon::Utilities
