#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace Quellon::Windows {

// Whether the object that `descriptor` protects can be changed by anyone but SYSTEM,
// Administrators, TrustedInstaller or `user`: by an owner outside them (who may always rewrite
// the permissions), a missing (NULL) DACL, or an ACE that applies to the object itself and lets
// another principal write or append to it, delete it or its children, or change its permissions
// or owner. Deny ACEs are not credited: they could only narrow what is refused. On a volume's
// root, which cannot be renamed or removed, adding entries cannot change an existing path, so
// only deleting children and changing permissions or owner count there.
//
// Returns nothing when only those principals can change it, else the reason, naming `what`.
std::optional<std::wstring> UntrustedSecurity(PSECURITY_DESCRIPTOR descriptor, PSID user,
                                              const std::wstring& what, bool volumeRoot);

// The same for the object open as `handle` (opened with READ_CONTROL), for the current user.
std::optional<std::wstring> UntrustedObject(HANDLE handle, const std::wstring& what,
                                            bool volumeRoot);

// Whether the system enforces the access rights that security descriptors grant. Wine does not:
// it makes each descriptor up from the Unix owner and mode (without the sticky bit, so that
// /tmp reads as everyone's to change) and leaves access to the Unix permissions, so a rule over
// descriptors would judge a picture rather than the protection.
bool AccessControlEnforced();

}  // namespace Quellon::Windows
