#include <stdexcept>
#include <utility>

#include "CScannerProfile.h"
#include "DiContainer.h"
#include "Exception.h"
#include "File.h"
#include "IMasterTextReader.h"
#include "IProductDirectories.h"
#include "Loader.h"
#include "ModuleConstants.h"
#include "Path.h"
#include "Tolvane.h"
#include "Tools.h"
#include "Utf8.h"

using Quellon::Utilities::DiContainer;

namespace {

// The level of the log line that tells why a scan could not be started, below the level of the
// product's own line about it.
constexpr int kCauseLogLevel = 2;

// The product's fixed message about the scanner program, with the program's path beside it
// for the log's line about the cause.
class ScannerFileError : public std::runtime_error {
  public:
    ScannerFileError(const char* message, std::wstring path)
        : std::runtime_error(message), path_(std::move(path)) {}
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// What a failure says, for a person reading the log: the secure loader's full message and
// where it was raised, or the exception's own text (with the scanner's path where there is
// one).
std::wstring DescribeFailure(const std::exception& failure) {
    if (const auto* loading = dynamic_cast<const Quellon::Utilities::Exception*>(&failure)) {
        return loading->GetFullMessage() + L" [" + loading->GetSourceLocation() + L"]";
    }
    std::wstring text = Quellon::Text::Utf8ToWideLenient(failure.what());
    if (const auto* scanner = dynamic_cast<const ScannerFileError*>(&failure)) {
        text += L" File: " + scanner->Path();
    }
    return text;
}

// The scanner's command line wraps both paths in double quotes without escaping; a quote
// inside either would end the quoted part early and let the rest become switches of its own.
void RefuseEmbeddedQuote(const std::wstring& path, const char* what) {
    if (path.find(L'"') != std::wstring::npos) {
        throw std::runtime_error(std::string("The ") + what + " contains a double quote.");
    }
}

// The text of one double-quoted argument. Backslashes escape a quote that follows them, so a
// path that ends in backslashes would escape the closing quote and take the rest of the line
// into its own argument; that final run is doubled, and the argument reads back as the path.
std::wstring QuotedArgument(const std::wstring& text) {
    const auto lastOther = text.find_last_not_of(L'\\');
    const std::size_t trailing =
        lastOther == std::wstring::npos ? text.size() : text.size() - lastOther - 1;
    return L"\"" + text + std::wstring(trailing, L'\\') + L"\"";
}

}  // namespace

void Tolvane::StartScan(std::shared_ptr<IMessage> request) {
    const std::wstring productDirectory =
        DiContainer::Resolve<Quellon::Utilities::IProductDirectories>()->GetProductDirectory();
    const std::wstring scannerPath =
        Quellon::Utilities::Path::Combine(productDirectory, GetScannerFileName());

    if (!Quellon::Utilities::File::Exists(scannerPath)) {
        throw ScannerFileError("The AV scanner file could not be found.", scannerPath);
    }
    Quellon::Utilities::Loader loader;
    if (!loader.VerifyBinary(scannerPath)) {
        throw ScannerFileError("The AV scanner file is corrupted.", scannerPath);
    }
    // Like the checks above, before the request is read.
    RefuseEmbeddedQuote(scannerPath, "AV scanner path");

    std::wstring profileFile = GetRequestedProfileFile(request);
    if (!Quellon::Utilities::Path::IsAbsolutePath(profileFile)) {
        profileFile = Quellon::Utilities::Path::Combine(productDirectory, profileFile);
    }
    RefuseEmbeddedQuote(profileFile, "scan profile file");

    const std::wstring program = L"\"" + scannerPath + L"\"";
    const std::wstring arguments = profileSwitch + QuotedArgument(profileFile) + modeSwitch;
    // A scanner that never started must not be reported as a started scan.
    if (Quellon::Utilities::Tools::Run(program, arguments) == 0) {
        throw ScannerFileError("The AV scanner could not be started.", scannerPath);
    }
}

std::wstring Tolvane::GetScannerFileName() {
    return DiContainer::Resolve<Quellon::Utilities::IMasterTextReader>()->ReadText(scannerFileKey);
}

std::wstring Tolvane::GetRequestedProfileFile(std::shared_ptr<IMessage> request) {
    const std::wstring profileName = request->GetValue(L"payload.profile");
    std::wstring profileFile;
    {
        std::lock_guard lock(catalogueMutex);
        EnsureProfileCatalogue();
        profileFile = profileCatalogue->GetProfileFile(profileName);
    }
    return profileFile.empty() ? defaultProfileFile : profileFile;
}

void Tolvane::OnStartScan(std::shared_ptr<IMessage> request) {
    std::wstring errorText;
    try {
        StartScan(request);
    } catch (const std::exception& failure) {
        errorText = L"Cannot start scanner";
        auto connector = GetCallbackConnector();
        connector->Log(4, L"Cannot start scanner. Message: " + request->ToString());
        connector->Log(kCauseLogLevel, L"Cause: " + DescribeFailure(failure));
    }

    auto reply = GetMessageBus()->CreateReply(request, errorText.empty());
    if (!errorText.empty()) {
        reply->SetValue(L"payload.exceptionid", L"statusArea.scanner.cannotLaunchScanException");
        reply->SetValue(L"payload.errormsg", errorText.c_str());
    }
    GetMessageBus()->Send(reply);
}
