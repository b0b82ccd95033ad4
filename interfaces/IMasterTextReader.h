#pragma once

#include <string>

namespace Quellon::Utilities {

// A service of the product, found through the registry: the product's table of texts.
class IMasterTextReader {
  public:
    virtual ~IMasterTextReader() = default;
    virtual std::wstring ReadText(const std::wstring& key) = 0;
};

}  // namespace Quellon::Utilities
