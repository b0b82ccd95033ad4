#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "IMessage.h"
#include "IMessageBusCallbackConnector.h"
#include "IScanProfiles.h"
#include "MessageBusConnectorBasePlugin.h"

class CScannerProfile;

// The scanner plug-in object: answers "scanner.startscan" and "scanner.getprofilelist".
class Tolvane : public Quellon::Utilities::MessageBusConnectorBasePlugin {
  public:
    explicit Tolvane(std::shared_ptr<Quellon::Utilities::IMessageBusCallbackConnector> connector);
    ~Tolvane() override;

    bool FirstHostHook() override;
    bool SecondHostHook() override;

    // Command handlers; the host reaches them through the registered commands.
    void OnStartScan(std::shared_ptr<IMessage> request);
    void OnGetProfileList(std::shared_ptr<IMessage> request);

    // Start-scan command.
    void StartScan(std::shared_ptr<IMessage> request);
    std::wstring GetScannerFileName();
    std::wstring GetRequestedProfileFile(std::shared_ptr<IMessage> request);

    // Profile catalogue and the profile-list reply.
    bool EnsureProfileCatalogue();
    void FillProfileListReply(std::shared_ptr<IMessage> reply);
    std::wstring BuildProfileListJson();

  protected:
    std::shared_ptr<CScannerProfile> profileCatalogue;
    std::shared_ptr<Quellon::Utilities::IMessageBusCallbackConnector> callbackConnector;
    std::shared_ptr<Quellon::Utilities::IScanProfiles> catalogueSource;

    // The host may deliver both commands on several threads at once, while the catalogue
    // rebuilds its maps in place on every load: every use of it, and its creation, holds this.
    std::mutex catalogueMutex;
};
