// The plug-in's own definitions of the companion functions that it calls: each one calls
// through its library's import table, so neither library is loaded with the plug-in and the
// first call into either one loads it through the secure sequence.

#include <tuple>

#include "CompanionImportNames.h"
#include "DelayImport.h"
#include "DiContainer.h"
#include "File.h"
#include "Loader.h"
#include "MessageBusConnectorBasePlugin.h"
#include "Path.h"
#include "ScanProfiles.h"
#include "Tools.h"

namespace Quellon::Utilities {
namespace {

// The comma leads each row so that the list can follow the 0 in ImportList: two rows expand to "0
// , &A , &B", and ImportList drops the 0.
#define QUELLON_IMPORT_FUNCTION(function, exported) , &function
// The name macro expands the same rows as the pointer macro, so name and function share an index.
// The helper relies on this: it looks up slot i's function under kNames[i].
#define QUELLON_IMPORT_NAME(function, exported) exported,

// Derived from DiContainer only to name its protected registry functions, which are among the
// library's imports.
struct ProductUtilities : DiContainer {
    static constexpr char kName[] = QUELLON_PRODUCT_UTILITIES_LIBRARY;
    // The order here is the slot order. Each entry has to be a static member function, since
    // LazyEntry is specialised only for plain function pointers.
    static constexpr auto kFunctions =
        DelayLoad::ImportList(0 QUELLON_PRODUCT_UTILITIES_IMPORTS(QUELLON_IMPORT_FUNCTION));
    // The rows end in a comma, so the closing nullptr completes the initialiser and ends the name
    // table.
    static constexpr const char* kNames[] = {
        QUELLON_PRODUCT_UTILITIES_IMPORTS(QUELLON_IMPORT_NAME) nullptr};
};

// A separate type gives this library its own address table and module handle, so binding a
// function here leaves the other library's slots alone.
struct SystemUtilities {
    static constexpr char kName[] = QUELLON_SYSTEM_UTILITIES_LIBRARY;
    static constexpr auto kFunctions =
        DelayLoad::ImportList(0 QUELLON_SYSTEM_UTILITIES_IMPORTS(QUELLON_IMPORT_FUNCTION));
    static constexpr const char* kNames[] = {
        QUELLON_SYSTEM_UTILITIES_IMPORTS(QUELLON_IMPORT_NAME) nullptr};
};

using Product = DelayLoad::DelayImport<ProductUtilities>;
using System = DelayLoad::DelayImport<SystemUtilities>;

}  // namespace

void MessageBusConnectorBasePlugin::Attach(MessageBusConnectorBasePlugin& self,
                                           std::shared_ptr<IMessageBusCallbackConnector> connector,
                                           const std::wstring& pluginId) {
    // This does not recurse: the function's address only selects its slot at compile time, and the
    // call goes to whatever that slot holds. On the first call that is the lazy entry, which binds
    // the library's Attach and passes these arguments on. A failed load or lookup leaves here as
    // an exception.
    Product::Call<&MessageBusConnectorBasePlugin::Attach>(self, std::move(connector), pluginId);
}

std::shared_ptr<IMessageHandler> MessageBusConnectorBasePlugin::FindHandler(
    MessageBusConnectorBasePlugin& self, std::shared_ptr<IMessage> message) {
    return Product::Call<&MessageBusConnectorBasePlugin::FindHandler>(self, std::move(message));
}

std::shared_ptr<IMessageBus> MessageBusConnectorBasePlugin::BusOf(
    MessageBusConnectorBasePlugin& self) {
    return Product::Call<&MessageBusConnectorBasePlugin::BusOf>(self);
}

std::future<MessageBusConnectorBasePlugin::EventReplyFuture>
MessageBusConnectorBasePlugin::PostEvent(
    MessageBusConnectorBasePlugin& self, std::shared_ptr<IMessage> event,
    std::function<EventReplyFuture(std::shared_ptr<IMessage>)> onReply) {
    // Both by-value parameters are moved on, which spares a copy of the callback and a reference
    // count change on the event.
    return Product::Call<&MessageBusConnectorBasePlugin::PostEvent>(self, std::move(event),
                                                                    std::move(onReply));
}

void MessageBusConnectorBasePlugin::StopEvents(MessageBusConnectorBasePlugin& self) {
    // If nothing has called this before, even stopping goes through the lazy entry and can raise a
    // binding failure.
    Product::Call<&MessageBusConnectorBasePlugin::StopEvents>(self);
}

void MessageBusConnectorBasePlugin::Detach(MessageBusConnectorBasePlugin& self) {
    Product::Call<&MessageBusConnectorBasePlugin::Detach>(self);
}

void MessageBusConnectorBasePlugin::Release(MessageBusConnectorBasePlugin* self) {
    // The pointer is passed on unread, null included.
    Product::Call<&MessageBusConnectorBasePlugin::Release>(self);
}

void MessageBusConnectorBasePlugin::RegisterCommand(MessageBusConnectorBasePlugin& self,
                                                    const std::wstring& command,
                                                    std::vector<unsigned int> protectedLevels,
                                                    CommandHandler handler,
                                                    PasswordProtectionFactory protection,
                                                    bool serialised) {
    Product::Call<&MessageBusConnectorBasePlugin::RegisterCommand>(
        self, command, std::move(protectedLevels), std::move(handler), std::move(protection),
        serialised);
}

DiContainer::InstanceMap& DiContainer::GetInstanceMap() {
    // Call returns decltype(auto), which keeps the reference: callers work on the very map that
    // the library's function returned, not on a copy.
    return Product::Call<&DiContainer::GetInstanceMap>();
}

DiContainer::FactoryMap& DiContainer::GetFactoryMap() {
    return Product::Call<&DiContainer::GetFactoryMap>();
}

std::vector<ScanProfile> ScanProfiles::ReadProductProfiles() {
    return Product::Call<&ScanProfiles::ReadProductProfiles>();
}

std::wstring ScanProfiles::AddProductProfile(const ScanProfile& profile) {
    return Product::Call<&ScanProfiles::AddProductProfile>(profile);
}

bool Loader::VerifySignedFile(const std::wstring& path) {
    // A library that cannot be loaded raises an exception instead of giving false, so false is the
    // library's own answer.
    return Product::Call<&Loader::VerifySignedFile>(path);
}

std::wstring Path::Combine(const std::wstring& first, const std::wstring& second) {
    // From here on the calls use the System tables.
    return System::Call<&Path::Combine>(first, second);
}

bool Path::IsAbsolutePath(const std::wstring& path) {
    return System::Call<&Path::IsAbsolutePath>(path);
}

bool File::Exists(const std::wstring& path) {
    return System::Call<&File::Exists>(path);
}

unsigned long Tools::Run(const std::wstring& program, const std::wstring& arguments) {
    return System::Call<&Tools::Run>(program, arguments);
}

}  // namespace Quellon::Utilities
