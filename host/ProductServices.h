#pragma once

#include <string>

#include "IMasterTextReader.h"
#include "IProductDirectories.h"

namespace Host {

class ProductDirectories final : public Quellon::Utilities::IProductDirectories {
  public:
    explicit ProductDirectories(std::wstring directory) : directory(std::move(directory)) {}
    std::wstring GetProductDirectory() override { return directory; }

  private:
    const std::wstring directory;
};

// Texts from `<product directory>/texts.json`, a UTF-8 JSON object of key to text, read anew
// on every call. A missing file, a missing key or a malformed file throws std::runtime_error
// naming the file and the key.
class MasterTextReader final : public Quellon::Utilities::IMasterTextReader {
  public:
    explicit MasterTextReader(std::wstring productDirectory);
    std::wstring ReadText(const std::wstring& key) override;

  private:
    const std::string path;
};

// Replaces the registry's contents with factories for the two product services of the product
// in `productDirectory`.
void RegisterProductServices(const std::wstring& productDirectory);

}  // namespace Host
