/*
 * Hands the registry factories for one product directory's services and looks up texts by key.
 * Registering reads no file, since a service is built on its first Resolve. The texts file is
 * opened only inside ReadText, which returns a text or throws.
 */
#include "ProductServices.h"

#include <stdexcept>

#include "DiContainer.h"
#include "JsonFile.h"
#include "Utf8.h"

namespace Host {

namespace {

// Both "/opt/p" and "/opt/p/" give "/opt/p/texts.json"; an empty directory gives the relative
// "texts.json".
std::string TextsPath(const std::wstring& productDirectory) {
    std::string directory = Quellon::Text::WideToUtf8(productDirectory);
    if (!directory.empty() && directory.back() != '/') directory.push_back('/');
    return directory + "texts.json";
}

}  // namespace

MasterTextReader::MasterTextReader(std::wstring productDirectory)
    : path(TextsPath(productDirectory)) {}

std::wstring MasterTextReader::ReadText(const std::wstring& key) {
    const std::string narrowKey = Quellon::Text::WideToUtf8Lenient(key);
    auto tree = Quellon::Text::ReadJsonFileIfExists(path);
    if (!tree) throw std::runtime_error(path + ": no such file");
    // An empty tree without data passes this check and ends in the missing-key error below.
    if (!tree->data().empty() || (!tree->empty() && Quellon::Text::IsJsonArray(*tree))) {
        throw std::runtime_error(path + ": not a JSON object of texts");
    }
    // Whole names of direct children are compared, so a dot in a key is not a path separator; the
    // first of duplicate names wins.
    for (const auto& [name, value] : *tree) {
        if (name != narrowKey) continue;
        if (!Quellon::Text::IsJsonScalar(value)) {
            throw std::runtime_error(path + ": text \"" + narrowKey + "\" is not a string");
        }
        try {
            return Quellon::Text::Utf8ToWide(value.data());
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(path + ": text \"" + narrowKey + "\": " + error.what());
        }
    }
    throw std::runtime_error(path + ": no text for key \"" + narrowKey + "\"");
}

void RegisterProductServices(const std::wstring& productDirectory) {
    using Quellon::Utilities::DiContainer;
    // RegisterFactory keeps an existing factory and Resolve prefers an existing instance, so
    // without clearing first an earlier product's services would stay in use.
    DiContainer::Clear();
    DiContainer::RegisterFactory<Quellon::Utilities::IProductDirectories>(
        [productDirectory]() -> std::shared_ptr<Quellon::Utilities::IProductDirectories> {
            return std::make_shared<ProductDirectories>(productDirectory);
        });
    DiContainer::RegisterFactory<Quellon::Utilities::IMasterTextReader>(
        [productDirectory]() -> std::shared_ptr<Quellon::Utilities::IMasterTextReader> {
            return std::make_shared<MasterTextReader>(productDirectory);
        });
}

}  // namespace Host
