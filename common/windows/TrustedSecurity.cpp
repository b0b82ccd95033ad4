/*
 * Decides whether a file system object can be changed by a principal other than the system, the
 * administrators, the system's installer or the current user. The handle's owner and access list
 * are fetched into one descriptor, which is then judged entry by entry. An empty optional means
 * that nothing was found; otherwise the text names the first finding, and a failure to read is a
 * finding too. Pointers to SIDs and entries lead into the descriptor, so it must outlive the
 * check.
 */
#include "TrustedSecurity.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace Quellon::Windows {
namespace {

// What lets a principal change an object or what its path leads to.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;
// On a directory the write and append bits mean creating files and subfolders. They are left out
// here, so a volume root where others may add entries passes, while deleting children or taking
// over permissions still counts.
constexpr ACCESS_MASK kVolumeRootChangeRights =
    FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// NT SERVICE\TrustedInstaller, which owns the system's own files.
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// Gives a placeholder instead of failing, because the text only serves messages. The returned
// string is built before `owned` frees the system's buffer.
std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || ::ConvertSidToStringSidW(sid, &text) == 0) return L"an unreadable SID";
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
    return text;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return ::IsWellKnownSid(sid, type) != 0;
}

// The SID, and for the groups that a place is most often opened to by mistake, their name too:
// "S-1-5-11 (Authenticated Users)". Names come from a table, not from a lookup, which could ask
// a domain controller for an unknown SID and wait on the network.
std::wstring PrincipalText(PSID sid) {
    static const struct {
        WELL_KNOWN_SID_TYPE type;
        const wchar_t* name;
    } kNames[] = {
        {WinWorldSid, L"Everyone"},
        {WinAuthenticatedUserSid, L"Authenticated Users"},
        {WinBuiltinUsersSid, L"Users"},
        {WinInteractiveSid, L"Interactive"},
        {WinBuiltinGuestsSid, L"Guests"},
        {WinAnonymousSid, L"Anonymous"},
        {WinCreatorOwnerSid, L"Creator Owner"},
        {WinBuiltinPowerUsersSid, L"Power Users"},
    };
    std::wstring text = SidText(sid);
    for (const auto& known : kNames) {
        if (sid != nullptr && IsWellKnown(sid, known.type)) return text + L" (" + known.name + L")";
    }
    return text;
}

// Needs a valid `sid`, whereas `user` may be null and then matches nothing. If the installer's SID
// cannot be converted, the answer is false.
bool IsTrusted(PSID sid, PSID user) {
    if (IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid)) {
        return true;
    }
    if (user != nullptr && ::EqualSid(sid, user) != 0) return true;
    PSID installer = nullptr;
    if (::ConvertStringSidToSidW(kTrustedInstaller, &installer) == 0) return false;
    const std::unique_ptr<void, LocalFreeDeleter> owned(installer);
    return ::EqualSid(sid, installer) != 0;
}

std::wstring Hex(ACCESS_MASK mask) {
    wchar_t text[16];
    std::swprintf(text, sizeof text / sizeof text[0], L"0x%08lx", static_cast<unsigned long>(mask));
    return text;
}

// The current user's SID, owned by the returned buffer.
std::vector<unsigned char> CurrentUser() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
    // The first call has no buffer and is expected to fail; it only reports the size needed. If
    // that stays 0, the second call is skipped and the result is empty.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const BOOL read =
        size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (read == 0) return {};
    // The TOKEN_USER at the start holds a pointer to a SID further on in this same buffer. Moving
    // the vector keeps that address valid, but a copy would still point into the original.
    return buffer;
}

}  // namespace

// The owner is judged before the list, since an owner can rewrite the list whatever it says now.
std::optional<std::wstring> UntrustedSecurity(PSECURITY_DESCRIPTOR descriptor, PSID user,
                                              const std::wstring& what, bool volumeRoot) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) == 0) {
        return what + L": its security descriptor cannot be read";
    }
    if (owner == nullptr) return what + L" has no owner";
    if (!IsTrusted(owner, user)) {
        return what + L" is owned by " + PrincipalText(owner) +
               L", who may change its permissions at any time";
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) == 0) {
        return what + L": its security descriptor cannot be read";
    }
    // A missing list grants everything, unlike a list with no entries, which grants nothing and
    // passes the loop below.
    if (present == 0 || dacl == nullptr) {
        return what + L" has no access control list (a NULL DACL): everyone may change it";
    }
    // For example, an entry giving Users mask 0x4 (append) is reported for an ordinary folder, but
    // passes on a volume root.
    const ACCESS_MASK rights = volumeRoot ? kVolumeRootChangeRights : kChangeRights;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (::GetAce(dacl, index, &entry) == 0) {
            return what + L": its access control list cannot be read";
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // An inherit-only entry is a template for what is created below, not a right here.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            // A callback entry's condition is not evaluated, so it counts as granted. Likewise an
            // earlier deny entry does not cancel an allowing one.
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                // Both kinds start with the mask and the SID.
                const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
                // The SID is stored inside the entry itself, starting at this field.
                const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
                if ((allowed->Mask & rights) != 0 && !IsTrusted(sid, user)) {
                    return what + L" lets " + PrincipalText(sid) +
                           L" write, delete or change its permissions (access " +
                           Hex(allowed->Mask) + L")";
                }
                break;
            }
            // These may hold GUIDs between the mask and the SID, so the cast used above would read
            // the SID from the wrong place.
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                return what + L" has an object-specific access entry, which files do not use";
            default:
                // Deny and audit entries grant nothing.
                break;
        }
    }
    return std::nullopt;
}

std::optional<std::wstring> UntrustedObject(HANDLE handle, const std::wstring& what,
                                            bool volumeRoot) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The handle needs READ_CONTROL access. The system allocates the descriptor, and `owned`
    // releases it after the judgement.
    const DWORD error = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        return what + L": its permissions cannot be read (error " + std::to_wstring(error) + L")";
    }
    const std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
    // Looked up once per process and then shared by later calls; an empty result is kept as well.
    static const std::vector<unsigned char> user = CurrentUser();
    if (user.empty()) return std::wstring(L"the current user cannot be told");
    return UntrustedSecurity(descriptor, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid,
                             what, volumeRoot);
}

// Wine's ntdll exports this function and the one in Windows does not, so finding it gives false.
// Without a module handle the answer is true.
bool AccessControlEnforced() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

}  // namespace Quellon::Windows
