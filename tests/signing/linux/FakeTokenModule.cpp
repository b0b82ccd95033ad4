// A PKCS#11 module of one token labelled "fake", for the PIN diagnosis: what a token reports
// that SoftHSM2 never does (one try left, locked). QLSIGN_FAKE_TOKEN_FLAGS gives the token's
// flags in decimal, QLSIGN_FAKE_TOKEN_LOGGED_IN=1 makes its sessions logged in as the user.
// Every call it answers is counted in QLSIGN_FAKE_TOKEN_CALLS, a file, one name per line.
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Opening in append mode and closing again on each call puts every name in the file at once and
// lets the counts of several processes add up. With the variable unset or the file unopenable,
// nothing is recorded and the call's answer stays the same.
void Count(const char* name) {
    if (const char* file = std::getenv("QLSIGN_FAKE_TOKEN_CALLS")) {
        if (std::FILE* calls = std::fopen(file, "a")) {
            std::fprintf(calls, "%s\n", name);
            std::fclose(calls);
        }
    }
}

// The variable can only add bits to the two fixed ones: 131072 adds CKF_USER_PIN_FINAL_TRY, 262144
// adds CKF_USER_PIN_LOCKED, and text that is no number adds 0.
CK_FLAGS Flags() {
    const char* flags = std::getenv("QLSIGN_FAKE_TOKEN_FLAGS");
    return CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED |
           (flags != nullptr ? std::strtoul(flags, nullptr, 10) : 0);
}

CK_RV Initialize(void*) {
    Count("C_Initialize");
    return CKR_OK;
}
CK_RV Finalize(void*) {
    Count("C_Finalize");
    return CKR_OK;
}
CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID* slots, CK_ULONG* count) {
    Count("C_GetSlotList");
    // A caller may first pass null to learn the count, then an array, which must have room for one
    // ID.
    if (slots != nullptr) slots[0] = 1;
    *count = 1;
    return CKR_OK;
}
CK_RV GetTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO* info) {
    Count("C_GetTokenInfo");
    std::memset(info, 0, sizeof *info);
    // PKCS#11 labels are padded with blanks and have no terminating null, so the blanks go in
    // before the four letters.
    std::memset(info->label, ' ', sizeof info->label);
    std::memcpy(info->label, "fake", 4);
    info->flags = Flags();
    return CKR_OK;
}
CK_RV OpenSession(CK_SLOT_ID, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE* session) {
    Count("C_OpenSession");
    *session = 7;
    return CKR_OK;
}
CK_RV CloseSession(CK_SESSION_HANDLE) {
    Count("C_CloseSession");
    return CKR_OK;
}
CK_RV GetSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO* info) {
    Count("C_GetSessionInfo");
    std::memset(info, 0, sizeof *info);
    const char* in = std::getenv("QLSIGN_FAKE_TOKEN_LOGGED_IN");
    // The state comes from the environment alone; no earlier Login or OpenSession changes it.
    info->state =
        in != nullptr && std::strcmp(in, "1") == 0 ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    return CKR_OK;
}
CK_RV Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR*, CK_ULONG) {
    Count("C_Login");
    // Every PIN is refused, whatever the flags say.
    return CKR_PIN_INCORRECT;
}
CK_RV FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG) {
    Count("C_FindObjectsInit");
    return CKR_OK;
}
CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE*, CK_ULONG, CK_ULONG* count) {
    Count("C_FindObjects");
    *count = 0;
    return CKR_OK;
}
CK_RV FindObjectsFinal(CK_SESSION_HANDLE) {
    Count("C_FindObjectsFinal");
    return CKR_OK;
}

// Entries not assigned here stay null, so a function that a caller starts to need must be added to
// this table.
CK_FUNCTION_LIST functions = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = Initialize;
    list.C_Finalize = Finalize;
    list.C_GetSlotList = GetSlotList;
    list.C_GetTokenInfo = GetTokenInfo;
    list.C_OpenSession = OpenSession;
    list.C_CloseSession = CloseSession;
    list.C_GetSessionInfo = GetSessionInfo;
    list.C_Login = Login;
    list.C_FindObjectsInit = FindObjectsInit;
    list.C_FindObjects = FindObjects;
    list.C_FindObjectsFinal = FindObjectsFinal;
    return list;
}();

}  // namespace

// Loaders look this name up, hence the C linkage and the default visibility. The table is static,
// and callers must not free it.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    *list = &functions;
    return CKR_OK;
}
