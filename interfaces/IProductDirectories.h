#pragma once

#include <string>

namespace Quellon::Utilities {

// A service of the product, found through the registry.
class IProductDirectories {
  public:
    virtual ~IProductDirectories() = default;
    // The directory that holds the scanner program and the product's data.
    virtual std::wstring GetProductDirectory() = 0;
};

}  // namespace Quellon::Utilities
